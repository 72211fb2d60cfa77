/*
 * Implements the commands behind run_cli. Most of them load the source table, pick the source
 * given by --source, call the sources layer and print either a table or JSON. Failures are turned
 * into exit statuses through each Outcome's kind. The search command either asks one source, or
 * spreads over every runnable source with time limits, streaming rows as sources answer when asked
 * to. Shared helpers rank exit statuses, check source numbers and report failures, so every
 * command handles a missing source and a site failure the same way.
 */
#include "cli/commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "cli/cli.h"
#include "cli/table.h"
#include "script/script_engine_factory.h"
#include "sources/book_details.h"
#include "sources/chapter_list.h"
#include "sources/chapter_text.h"
#include "sources/legado_runtime.h"
#include "sources/search.h"
#include "sources/search_all.h"
#include "text/encoding.h"
#include "text/safe_text.h"

namespace tovani::cli {

using nlohmann::json;

// Fixed JSON keys for one hit. Searches that span several sources add a "source" key to each row.
json search_row_json(const SearchHit& h) {
    return {{"number", h.number}, {"name", h.name},           {"author", h.author},
            {"link", h.link},     {"kind", h.kind},           {"last_chapter", h.last_chapter},
            {"intro", h.intro},   {"cover_url", h.cover_url}, {"word_count", h.word_count}};
}

namespace {

// One JSON line per row of a source, as soon as it answers.
void stream_rows(std::ostream& out, const std::vector<SearchHit>& hits, int source) {
    for (const SearchHit& h : hits) {
        json row = search_row_json(h);
        row["source"] = source;
        out << row.dump() << "\n";
    }
    // Flushing after each source lets a reader of piped output see rows as soon as a source
    // answers, instead of when the buffer fills.
    out.flush();
}

int search_one(const CommandOptions& o, Io io, const std::string& keyword) {
    const SourceTable table = load_sources(io);
    const BookSource* source = pick_source(table, o, io);
    if (!source) {
        return exit_usage;
    }
    const SearchOutcome found = search_source(*source, keyword);
    if (!found.outcome.ok()) {
        // In JSON mode a search with no hits still prints an empty array, so consumers get valid
        // JSON. Stream mode prints nothing for it.
        if (found.outcome.kind == OutcomeKind::no_match) {
            io.err << (found.pattern_error ? "正则创建失败，请检查正则表达式语句是否有误！"
                                           : "搜索不到！")
                   << "\n";
            if (o.json && !o.stream) {
                io.out << "[]\n";
            }
            return exit_no_match;
        }
        return report_failure(io, *source, found.outcome);
    }
    // A capped pager is only a warning; the rows already gathered are still printed and the status
    // is exit_ok.
    if (found.pages_capped) {
        io.err << "tovani: the site lists more result pages than the rule follows ("
               << source->rule.search.pager->max_pages << "); showing the rows so far\n";
    }
    if (o.stream) {
        stream_rows(io.out, found.hits, source->id());
        return exit_ok;
    }
    if (o.json) {
        json rows = json::array();
        for (const SearchHit& h : found.hits) {
            rows.push_back(search_row_json(h));
        }
        io.out << rows.dump(2) << "\n";
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const SearchHit& h : found.hits) {
        rows.push_back({std::to_string(h.number), h.name, h.author, h.link});
    }
    print_table(io.out, {"序号", "书名", "作者", "链接"}, rows);
    return exit_ok;
}

int search_all(const CommandOptions& o, Io io, const std::string& keyword) {
    const SourceTable table = load_sources(io);
    int failed = 0;
    // Only real failures are counted and printed. A source that simply found nothing is not a
    // failure.
    auto report = [&](const SourceSearch& s) {
        const Outcome& outcome = s.result.outcome;
        if (!outcome.ok() && outcome.kind != OutcomeKind::no_match) {
            ++failed;
            io.err << "tovani: " << terminal_text(failure_text(*table.find(s.source), outcome))
                   << "\n";
        }
    };
    // Hundreds of sources: a bounded number in flight, none waited for longer than Legado's
    // own search waits for one.
    SearchAllOptions options{.time_limit = std::chrono::seconds(20),
                             .source_time_limit = std::chrono::seconds(15),
                             .max_in_flight = 64};
    // In stream mode each source's failure and rows are written as it answers. Otherwise every
    // source is reported after all of them finish.
    if (o.stream) {
        options.on_source = [&](const SourceSearch& s) {
            report(s);
            stream_rows(io.out, s.result.hits, s.source);
        };
    }
    // A Legado source that cannot run here is known to fail without asking its site.
    std::vector<const BookSource*> sources;
    std::size_t left_out = 0;
    // Scripts count as available only when the table has a Legado runtime and that runtime says
    // so.
    const bool scripts = table.legado() && table.legado()->scripts_available();
    for (const BookSource& s : table.sources()) {
        // Legado sources that cannot run here are counted and skipped, so their sites are never
        // asked.
        if (s.legado && !s.legado->entry.runnable(scripts)) {
            ++left_out;
        } else {
            sources.push_back(&s);
        }
    }
    if (left_out > 0) {
        io.err << "tovani: " << left_out
               << " Legado sources that cannot run here are left out ('tovani sources' says "
                  "why)\n";
    }
    const AllSearchOutcome found = search_all_sources(sources, keyword, options);
    if (!o.stream) {
        for (const SourceSearch& s : found.per_source) {
            report(s);
        }
    }
    // Stream mode has already printed its rows, so the combined JSON array is only for --json
    // without --stream.
    if (o.json && !o.stream) {
        json rows = json::array();
        for (const SourceHit& h : found.hits) {
            json row = search_row_json(h.hit);
            row["source"] = h.source;
            rows.push_back(std::move(row));
        }
        io.out << rows.dump(2) << "\n";
    } else if (!o.stream && found.any_rows()) {
        std::vector<std::vector<std::string>> rows;
        for (const SourceHit& h : found.hits) {
            rows.push_back({std::to_string(h.hit.number), source_label(*table.find(h.source)),
                            h.hit.name, h.hit.author, h.hit.link});
        }
        print_table(io.out, {"序号", "书源", "书名", "作者", "链接"}, rows);
    }
    if (failed > 0) {
        io.err << "tovani: " << failed << " of " << found.per_source.size()
               << " sources failed; the rows of the others are shown\n";
    }
    // Any row means exit_ok, even if some sources failed. exit_site_failed comes only when every
    // source failed. Otherwise the result is no match: with 3 sources, 1 failed and 2 empty,
    // failed is 1, not 3, so the exit is exit_no_match.
    if (found.any_rows()) {
        return exit_ok;
    }
    if (failed > 0 && failed == static_cast<int>(found.per_source.size())) {
        return exit_site_failed;
    }
    io.err << "搜索不到！\n";
    return exit_no_match;
}

} // namespace

// Ranks ok < no_match < layout_changed < site_failed < anything else, such as usage or
// interrupted. b wins only when it is strictly worse, so worse_status(4, 3) is 3 and ties keep a.
int worse_status(int a, int b) {
    const auto weight = [](int status) {
        switch (status) {
        case exit_ok:
            return 0;
        case exit_no_match:
            return 1;
        case exit_layout_changed:
            return 2;
        case exit_site_failed:
            return 3;
        default:
            return 4;
        }
    };
    return weight(b) > weight(a) ? b : a;
}

// A kind not listed falls out of the switch to exit_no_match.
int exit_status(const Outcome& outcome) {
    switch (outcome.kind) {
    case OutcomeKind::ok:
        return exit_ok;
    case OutcomeKind::no_match:
    case OutcomeKind::unsupported:
    case OutcomeKind::not_runnable:
    case OutcomeKind::file_failed:
    case OutcomeKind::shelf_failed:
        return exit_no_match;
    case OutcomeKind::cancelled:
        return exit_interrupted;
    case OutcomeKind::unreachable:
    case OutcomeKind::certificate:
    case OutcomeKind::bad_response:
    case OutcomeKind::http_error:
    case OutcomeKind::blocked:
        return exit_site_failed;
    case OutcomeKind::layout_changed:
    case OutcomeKind::script_failed:
        return exit_layout_changed;
    }
    return exit_no_match;
}

std::string parse_source_number(std::string_view text, int& id) {
    int value = 0;
    // from_chars skips no whitespace and accepts no '+', so " 3", "+3" and "12a", which does not
    // reach the end, are all rejected. An overflow sets ec, and empty text is refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return "must be the number of a book source, not '" + std::string(text) + "'";
    }
    // Valid numbers are 1 to max_source_id, or first_legado_id and up. On any error, id is left
    // untouched.
    if (value < 1 || (value > max_source_id && value < first_legado_id)) {
        return "must be from 1 to " + std::to_string(max_source_id) + " (rule files) or from " +
               std::to_string(first_legado_id) + " up (imported Legado sources), not " +
               std::string(text);
    }
    id = value;
    return {};
}

SourceTable load_sources(Io io, legado::TraceObserver* observer) {
    // Made once, on the thread that runs the commands, before any source runs a script.
    static const std::shared_ptr<legado::ScriptEngineFactory> scripts =
        script::make_script_engine_factory();
    // Problems found while loading are printed, but the table is still returned with whatever
    // loaded.
    SourceTable table =
        load_source_table(SourceTableOptions{.scripts = scripts, .legado_observer = observer});
    for (const std::string& problem : table.problems()) {
        io.err << "tovani: " << problem << "\n";
    }
    return table;
}

const BookSource* pick_source(const SourceTable& table, const CommandOptions& o, Io io) {
    const BookSource* source = table.find(o.source);
    if (!source) {
        if (table.legado()) {
            // An id that the Legado store knows but the table lacks belongs to a source that is
            // switched off, which gets its own hint. Both cases return null, and callers turn that
            // into exit_usage.
            if (const auto entry = table.legado()->store().find(o.source); entry) {
                io.err << "tovani: book source " << o.source << " (" << entry->name
                       << ") is switched off ('tovani sources enable " << o.source
                       << "' switches it on)\n";
                return nullptr;
            }
        }
        io.err << "tovani: there is no book source " << o.source
               << " ('tovani sources' lists them)\n";
        return nullptr;
    }
    return source;
}

int report_failure(Io io, const BookSource& source, const Outcome& outcome) {
    io.err << "tovani: " << terminal_text(failure_text(source, outcome)) << "\n";
    return exit_status(outcome);
}

int search_command(const CommandOptions& o, Io io) {
    const std::string keyword = o.keyword;
    // A keyword that is rejected ends with exit_usage before any source is loaded.
    if (!is_searchable_keyword(keyword)) {
        io.err << "tovani search: the keyword is empty\n";
        return exit_usage;
    }
    return o.all ? search_all(o, io, keyword) : search_one(o, io, keyword);
}

int chapters_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    const BookSource* source = pick_source(table, o, io);
    if (!source) {
        return exit_usage;
    }
    const ChapterListResult list = list_chapters(*source, o.link);
    if (list.status != ChapterListStatus::ok) {
        // A page the source cannot handle and other local failures get an extra message. Site
        // failures get only the common report, which decides the exit status.
        if (list.status == ChapterListStatus::page_unsupported) {
            io.err << "怎么说呢，部分小说本身会有乱码的出现，我就不处理了，所以干脆不显示，换个书源"
                      "试试。\n";
        } else if (!list.outcome.site_failed()) {
            io.err << "拉取章节失败！\n";
        }
        return report_failure(io, *source, list.outcome);
    }
    if (o.json) {
        json rows = json::array();
        for (const ChapterEntry& c : list.chapters) {
            rows.push_back({{"number", c.number},
                            {"name", c.name},
                            {"link", c.link},
                            {"volume", c.volume},
                            {"vip", c.vip}});
        }
        io.out << rows.dump(2) << "\n";
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(list.chapters.size());
    for (const ChapterEntry& c : list.chapters) {
        rows.push_back({std::to_string(c.number), c.name, c.link});
    }
    print_table(io.out, {"序号", "章节名", "章节链接"}, rows);
    return exit_ok;
}

int details_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    const BookSource* source = pick_source(table, o, io);
    if (!source) {
        return exit_usage;
    }
    // The hit is built from the link alone, with number 1; name and author come from the options
    // and may be empty.
    SearchHit hit{1, o.name, o.author, o.link};
    const DetailsOutcome outcome = request_book_details(*source, hit);
    if (outcome.refused) {
        io.err << "暂不支持！\n";
        return exit_no_match;
    }
    if (!outcome.details) {
        return report_failure(io, *source, outcome.outcome);
    }
    const BookDetails& d = *outcome.details;
    // The pointers point into d, which lives as long as outcome. labels is paired with this list
    // by index, so the two must stay in the same order.
    const std::vector<std::pair<const char*, const std::string*>> fields{
        {"cover_url", &d.cover_url},
        {"author", &d.author},
        {"title", &d.title},
        {"update_time", &d.update_time},
        {"status", &d.status},
        {"latest_chapter", &d.latest_chapter},
        {"description", &d.description},
        {"kind", &d.kind},
        {"word_count", &d.word_count},
        {"toc_url", &d.toc_url},
    };
    if (o.json) {
        json obj = json::object();
        for (const auto& [key, value] : fields) {
            obj[key] = *value;
        }
        io.out << obj.dump(2) << "\n";
        return exit_ok;
    }
    const std::vector<const char*> labels{"封面",     "作者",     "书名", "更新", "状态",
                                          "最新章节", "内容简介", "分类", "字数", "目录"};
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        rows.push_back({labels[i], *fields[i].second});
    }
    print_table(io.out, {"项目", "内容"}, rows);
    return exit_ok;
}

int read_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    const BookSource* source = pick_source(table, o, io);
    if (!source) {
        return exit_usage;
    }
    ChapterTextResult chapter;
    // Without --book the chapter is fetched directly. With --book it must match a listed chapter's
    // link exactly.
    if (o.book.empty()) {
        chapter = fetch_chapter_text(*source, o.link);
    } else {
        // Listed first, a chapter is read knowing its neighbours (and its book's variables).
        const ChapterListResult list = list_chapters(*source, o.book);
        if (list.status != ChapterListStatus::ok) {
            return report_failure(io, *source, list.outcome);
        }
        const auto it = std::find_if(list.chapters.begin(), list.chapters.end(),
                                     [&](const ChapterEntry& c) { return c.link == o.link; });
        if (it == list.chapters.end()) {
            io.err << "tovani read: the book's chapter list has no chapter " << o.link << "\n";
            return exit_no_match;
        }
        // Read with the network fetchers and the page timeout from the rule's politeness settings;
        // only the text result is used.
        chapter =
            read_chapter(*source, *it, network_fetchers(), source->rule.politeness.page_timeout)
                .result;
    }
    if (!chapter.outcome.ok()) {
        return report_failure(io, *source, chapter.outcome);
    }
    io.out << terminal_text(chapter.text) << "\n";
    return exit_ok;
}

namespace {

// Prints one JSON object per source, made by row_of, with "error" added where the source's
// host cannot be used.
template <class RowOf> void print_source_json(const SourceTable& table, Io io, RowOf row_of) {
    json rows = json::array();
    for (const BookSource& s : table.sources()) {
        json row = row_of(s);
        // A source whose host cannot be used still gets a row, with the reason added under
        // "error".
        if (!s.usable()) {
            row["error"] = s.host_error;
        }
        rows.push_back(std::move(row));
    }
    io.out << rows.dump(2) << "\n";
}

} // namespace

int sites_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    if (o.json) {
        print_source_json(table, io, [](const BookSource& s) -> json {
            return {{"source", s.id()}, {"root", s.site_root()}, {"from", s.host_origin}};
        });
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const BookSource& s : table.sources()) {
        // For a source that cannot be used, the address column shows why in place of its root.
        rows.push_back(
            {std::to_string(s.id()), s.usable() ? s.site_root() : s.host_error, s.host_origin});
    }
    print_table(io.out, {"书源", "地址", "来源"}, rows);
    io.out << "sites file: " << sites_file_path() << "\n";
    return exit_ok;
}

} // namespace tovani::cli
