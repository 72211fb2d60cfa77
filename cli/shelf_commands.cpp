// `tovani shelf` and `tovani update`: the books downloaded so far, and bringing them up to date.

#include <nlohmann/json.hpp>

#include <ctime>
#include <memory>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/table.h"
#include "shelf/shelf.h"
#include "text/encoding.h"
#include "text/safe_text.h"
#include "workflow/book_update.h"

namespace tovani::cli {
namespace {

// The reason goes to stderr here, so callers only have to turn a null shelf into exit_no_match.
std::unique_ptr<Shelf> open_shelf(Io io) {
    Outcome error;
    std::unique_ptr<Shelf> shelf = Shelf::open(Shelf::default_path(), &error);
    if (!shelf) {
        io.err << "tovani: " << error.reason << "\n";
    }
    return shelf;
}

// The shelf's books; false (said on stderr) when the shelf cannot be read whole.
bool read_books(const Shelf& shelf, Io io, std::vector<ShelfBook>& books) {
    Result<std::vector<ShelfBook>> read = shelf.books();
    if (!read.ok()) {
        io.err << "tovani: the shelf cannot be read: " << read.outcome.reason
               << "; tovani shelf --check tells more\n";
        return false;
    }
    // `books` is replaced only on success; on failure the caller's vector is left as it was.
    books = std::move(read.value);
    return true;
}

std::string date_of(std::time_t t) {
    // A zero time means the event never happened and shows as "-".
    if (t == 0) {
        return "-";
    }
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    // The formatted text is sixteen characters, well within the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

} // namespace

int shelf_command(const CommandOptions& o, Io io) {
    const std::unique_ptr<Shelf> shelf = open_shelf(io);
    if (!shelf) {
        return exit_no_match;
    }
    // --check takes precedence over listing: each problem goes to stderr, the verdict to stdout,
    // and the exit status is exit_ok only when no problem was found.
    if (o.shelf_check) {
        const Result<std::vector<std::string>> problems = shelf->check();
        if (!problems.ok()) {
            io.err << "tovani: the shelf cannot be checked: " << problems.outcome.reason << "\n";
            return exit_no_match;
        }
        for (const std::string& problem : problems.value) {
            io.err << problem << "\n";
        }
        io.out << (problems.value.empty() ? "the shelf is sound\n" : "the shelf is damaged\n");
        return problems.value.empty() ? exit_ok : exit_no_match;
    }
    std::vector<ShelfBook> books;
    if (!read_books(*shelf, io, books)) {
        return exit_no_match;
    }
    // The JSON rows carry every field with the raw time values; the table shows only a subset,
    // with the times formatted by date_of.
    if (o.json) {
        nlohmann::json rows = nlohmann::json::array();
        for (const ShelfBook& b : books) {
            rows.push_back({{"name", b.name},
                            {"author", b.author},
                            {"source", b.source},
                            {"link", b.link},
                            {"downloaded", b.chapters_downloaded},
                            {"known", b.chapters_known},
                            {"formats", b.formats},
                            {"last_check", b.last_check},
                            {"last_update", b.last_update}});
        }
        io.out << rows.dump(2) << "\n";
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const ShelfBook& b : books) {
        rows.push_back(
            {b.name, b.author, std::to_string(b.source),
             std::to_string(b.chapters_downloaded) + "/" + std::to_string(b.chapters_known),
             date_of(b.last_update)});
    }
    print_table(io.out, {"书名", "作者", "书源", "已下载/章节", "最近更新"}, rows);
    return exit_ok;
}

int update_command(const CommandOptions& o, Io io) {
    const std::unique_ptr<Shelf> shelf = open_shelf(io);
    if (!shelf) {
        return exit_no_match;
    }
    const SourceTable table = load_sources(io);
    std::vector<ShelfBook> chosen;
    int status = exit_ok;
    std::vector<ShelfBook> books;
    if (!read_books(*shelf, io, books)) {
        return exit_no_match;
    }
    // With --all every book is chosen. Otherwise each name is compared exactly with every book, so
    // two books sharing a name are both chosen. A name that matches none sets exit_no_match but
    // does not stop the other books from being updated.
    if (o.update_all) {
        chosen = books;
    } else {
        for (const std::string& name : o.names) {
            bool found = false;
            for (const ShelfBook& b : books) {
                if (b.name == name) {
                    chosen.push_back(b);
                    found = true;
                }
            }
            if (!found) {
                io.err << "tovani update: no book named " << name << " on the shelf\n";
                status = exit_no_match;
            }
        }
    }
    // update_books also runs when nothing was chosen; it then gives no reports and only the status
    // set above is returned.
    const std::vector<UpdateReport> reports = update_books(table, chosen);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const UpdateReport& r = reports[i];
        const std::string book = one_line_text(r.name + "  " + r.author);
        // A machine failure prints its raw reason and raises the status to at least exit_no_match.
        if (r.outcome.machine_failed()) {
            io.err << book << ": " << r.outcome.reason << "\n";
            status = worse_status(status, exit_no_match);
            continue;
        }
        if (!r.outcome.ok()) {
            // The reports come in the order of the books asked for.
            const BookSource* source = table.find(chosen[i].source);
            io.err << book << ": "
                   << terminal_text(source ? failure_text(*source, r.outcome) : r.outcome.reason)
                   << "\n";
            // worse_status keeps the most severe status across all books, so one failure is not
            // hidden by later successes.
            status = worse_status(status, exit_status(r.outcome));
            continue;
        }
        io.out << book << ": " << r.new_chapters << " new chapters";
        // Chapters that could not be fetched leave the book's report counted as a success; they
        // are only mentioned.
        if (r.failed_chapters > 0) {
            io.out << ", " << r.failed_chapters << " could not be fetched (run update again)";
        }
        io.out << "\n";
        for (const std::string& file : r.files) {
            io.out << "  " << file << "\n";
        }
    }
    return status;
}

} // namespace tovani::cli
