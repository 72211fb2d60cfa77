// `tovani debug`: one source's search, book info, chapter list and first chapter, step by step
// as its engine takes them (each request, answer, list and value), the way source authors
// check a source in Legado.

#include <algorithm>
#include <mutex>

#include "cli/cli.h"
#include "cli/commands.h"
#include "legado/trace.h"
#include "sources/book_details.h"
#include "sources/chapter_list.h"
#include "sources/chapter_text.h"
#include "sources/search.h"
#include "text/safe_text.h"

namespace tovani::cli {
namespace {

using legado::TraceEvent;

// At most `limit` bytes of `text` on one line, cut at a whole UTF-8 character.
std::string one_line(std::string_view text, std::size_t limit = 160) {
    // Flattens the text with one_line_text first, so only the flattened form is measured and cut.
    // When cut, the result can run three bytes past `limit`, because the appended "…" takes three
    // bytes in UTF-8.
    std::string out = one_line_text(text);
    if (out.size() > limit) {
        std::size_t cut = limit;
        // Steps back while out[cut] is a UTF-8 continuation byte (10xxxxxx), so resize keeps only
        // whole characters. For example, with limit 160 and a three-byte character at bytes 159 to
        // 161, cut stops at 159 and that character is dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.resize(cut);
        out += "…";
    }
    return out;
}

// Shows at most the first three values, each cut at 80 bytes and separated by " | ". An empty
// vector gives an empty string, so a value event then prints only "field = ".
std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size() && i < 3; ++i) {
        out += (i ? " | " : "") + one_line(values[i], 80);
    }
    return out;
}

// Prints every event as it happens; parallel pages report from several threads.
class TracePrinter : public legado::TraceObserver {
public:
    explicit TracePrinter(std::ostream& out) : out_(out) {}

    // Holds the lock for the whole event, so a request's headers and body lines stay together even
    // when pages report from several threads. Each event is flushed at once, so the trace appears
    // as the steps happen.
    void on_event(const TraceEvent& e) override {
        std::lock_guard lock(mutex_);
        const std::string at = "  [" + e.step + "] ";
        switch (e.kind) {
        case TraceEvent::Kind::request:
            out_ << at << "→ " << e.method << " " << e.url << "\n";
            for (const auto& [name, value] : e.headers) {
                out_ << "      " << name << ": " << one_line(value) << "\n";
            }
            if (!e.body.empty()) {
                out_ << "      body: " << one_line(e.body) << "\n";
            }
            break;
        case TraceEvent::Kind::response:
            out_ << at << "← " << e.status << " " << e.url
                 << (e.detail.empty() ? "" : " (" + e.detail + ")") << "\n";
            break;
        case TraceEvent::Kind::list:
            out_ << at << e.field << ": " << e.count << " items"
                 << (e.values.empty() ? "" : ": " + joined(e.values)) << "\n";
            break;
        case TraceEvent::Kind::value:
            out_ << at << e.field << " = " << joined(e.values) << "\n";
            break;
        // For a script event, values[0] is what the script got and values[1] what it gave. Either
        // line is left out when that value is absent.
        case TraceEvent::Kind::script:
            out_ << at << e.field << " script " << one_line(e.detail, 80) << "\n";
            if (!e.values.empty()) {
                out_ << "      in:  " << one_line(e.values[0]) << "\n";
            }
            if (e.values.size() > 1) {
                out_ << "      out: " << one_line(e.values[1]) << "\n";
            }
            break;
        case TraceEvent::Kind::note:
            out_ << at << one_line(e.detail, 240) << "\n";
            break;
        case TraceEvent::Kind::failure:
            out_ << at << "✗ " << one_line(e.detail, 240) << "\n";
            break;
        }
        out_.flush();
    }

    // A heading between the operations.
    void heading(std::string_view text) {
        std::lock_guard lock(mutex_);
        out_ << "== " << text << "\n";
        out_.flush();
    }

private:
    std::mutex mutex_;
    std::ostream& out_;
};

} // namespace

// Runs the steps in a fixed order, each feeding the next: search, then the book info of the first
// hit, then the chapter list at that hit's link, then the first chapter that is not a volume
// heading. The first failing step ends the command with its own exit status. The engine's events
// reach the printer because it is handed to load_sources as the observer.
int debug_command(const CommandOptions& o, Io io) {
    TracePrinter printer(io.out);
    const SourceTable table = load_sources(io, &printer);
    const BookSource* source = pick_source(table, o, io);
    if (!source) {
        return exit_usage;
    }
    printer.heading("search " + o.keyword + " · " + source_label(*source));
    const SearchOutcome found = search_source(*source, o.keyword);
    if (!found.outcome.ok()) {
        return report_failure(io, *source, found.outcome);
    }
    if (found.hits.empty()) {
        io.err << "搜索不到！\n";
        return exit_no_match;
    }
    // Only the first hit is followed; the others are counted in the heading but never examined.
    const SearchHit& hit = found.hits.front();
    printer.heading(std::to_string(found.hits.size()) + " books; the first: " + hit.name + " · " +
                    hit.author + " · " + hit.link);

    printer.heading("book info " + hit.link);
    const DetailsOutcome details = request_book_details(*source, hit);
    if (!details.details) {
        return report_failure(io, *source, details.outcome);
    }
    printer.heading("title " + details.details->title + " · author " + details.details->author +
                    " · toc " + details.details->toc_url);

    printer.heading("chapter list");
    const ChapterListResult list = list_chapters(*source, hit.link);
    if (list.status != ChapterListStatus::ok) {
        return report_failure(io, *source, list.outcome);
    }
    // Volume headings carry no text to read, so the first real chapter is the first entry whose
    // `volume` flag is false.
    const auto first = std::find_if(list.chapters.begin(), list.chapters.end(),
                                    [](const ChapterEntry& c) { return !c.volume; });
    // A list made only of volume headings is treated as a page that no longer fits its rule, not
    // as an empty search.
    if (first == list.chapters.end()) {
        io.err << "tovani debug: the chapter list holds only volume headings\n";
        return exit_layout_changed;
    }
    printer.heading(std::to_string(list.chapters.size()) + " chapters; the first: " + first->name +
                    " · " + first->link);

    printer.heading("chapter " + first->name);
    // Reads with the network fetchers and the source rule's own page timeout, as a download would.
    const ChapterRead read =
        read_chapter(*source, *first, network_fetchers(), source->rule.politeness.page_timeout);
    if (!read.result.outcome.ok()) {
        return report_failure(io, *source, read.result.outcome);
    }
    // The count is in bytes, not characters; Chinese text takes three bytes a character in UTF-8.
    printer.heading(std::to_string(read.result.text.size()) +
                    " bytes of text: " + one_line(read.result.text, 200));
    return exit_ok;
}

} // namespace tovani::cli
