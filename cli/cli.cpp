/*
 * Builds the tovani command line with CLI11, with one subcommand per command; every option writes
 * into a single CommandOptions. An unknown command name is caught before parsing so that the error
 * can list the real commands. After parsing, the rules CLI11 cannot express are checked by
 * throwing its own error types, so they come out as usage errors. The chosen subcommand's name
 * then picks the command function that gets the options and the output streams. Help, version and
 * parse errors become exit statuses here without any command running.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace tovani::cli {
namespace {

// TOVANI_VERSION has to be a string literal, because it is joined to "tovani " by literal
// concatenation at compile time.
constexpr const char* version_text = "tovani " TOVANI_VERSION;

// Shown as the help footer; the numbers match exit_ok, exit_no_match, exit_usage, exit_site_failed
// and exit_layout_changed in cli.h.
constexpr const char* exit_statuses = R"(Exit status:
  0  success
  1  nothing found (a search without results), or a failure on this machine
  2  usage error
  3  the site failed: unreachable, an HTTP error status, or it refused (blocked)
  4  the page came but does not fit the source's rule (its layout changed)
)";

// The number --source gives, or an explanation of why it is none.
std::string parse_source(CommandOptions& o) {
    // parse_source_number stores the number in o.source only on success and then returns an empty
    // string. A problem text gets the option name in front, as in "--source must be the number of
    // a book source, not 'x'".
    if (std::string problem = parse_source_number(o.source_text, o.source); !problem.empty()) {
        return "--source " + problem;
    }
    return {};
}

} // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"Tovani: search, list, read and download web novels from book sources", "tovani"};
    // Exactly one top-level subcommand must be given, so after a successful parse
    // get_subcommands().front() always exists.
    app.require_subcommand(1);
    app.set_version_flag("--version", version_text);
    app.footer(exit_statuses);

    CommandOptions o;
    // Every command writes the same o.source_text, which becomes a number only after parsing. The
    // Option is returned so that callers can chain required() or excludes().
    auto add_source = [&](CLI::App* cmd) {
        return cmd->add_option("--source,-s", o.source_text,
                               "book source number (tovani sources lists them)");
    };
    auto add_json = [&](CLI::App* cmd) {
        cmd->add_flag("--json", o.json, "print JSON instead of a table");
    };

    CLI::App* search = app.add_subcommand("search", "search one book source, or all of them");
    auto* one = add_source(search);
    auto* all = search->add_flag("--all", o.all, "search every source at once, ranked");
    // Passing both --source and --all is a parse error. Neither is required here because search
    // needs one or the other, and that is checked after parsing.
    one->excludes(all);
    add_json(search);
    search->add_flag("--stream", o.stream,
                     "print one JSON row per line as each source answers (implies --json)");
    search->add_option("keyword", o.keyword, "title or author, as typed")->required();

    CLI::App* chapters = app.add_subcommand("chapters", "list the chapters of a book");
    add_source(chapters)->required();
    add_json(chapters);
    chapters->add_option("book_link", o.link, "the book's link from a search")->required();

    CLI::App* details = app.add_subcommand("details", "show a book's details");
    add_source(details)->required();
    add_json(details);
    details->add_option("--name", o.name, "book name (a table source shows it from the search)");
    details->add_option("--author", o.author, "author (a table source shows it from the search)");
    details->add_option("book_link", o.link, "the book's link from a search")->required();

    CLI::App* read = app.add_subcommand("read", "print the text of one chapter");
    add_source(read)->required();
    read->add_flag("--nbsp-always", o.nbsp_always,
                   "accepted for old scripts; every &nbsp; is a space anyway");
    read->add_option("--book", o.book,
                     "the book's link: its chapters are listed first, so a chapter of a Legado "
                     "source that spans several pages stops where the next one begins");
    read->add_option("chapter_link", o.link, "the chapter's link from the chapter list")
        ->required();

    CLI::App* download = app.add_subcommand("download", "download a whole book");
    add_source(download)->required();
    // A value outside 1..200 fails the Range check during parsing and ends as exit_usage.
    download
        ->add_option("--threads,-t", o.threads,
                     "parallel workers (the site's limit of "
                     "connections applies whatever this says)")
        ->check(CLI::Range(1, 200));
    download->add_option("--name", o.name, "book name for the file names (default: the book's)");
    download->add_option("--author", o.author, "author for the file names (default: the book's)");
    auto* merge = download->add_flag("--merge", o.merge, "join the chapters into one book file");
    auto* no_merge = download->add_flag("--no-merge", o.no_merge, "keep the chapter files");
    // With excludes, giving both flags is a usage error, so at most one of o.merge and o.no_merge
    // is set.
    merge->excludes(no_merge);
    // With the ',' delimiter, "txt,epub" fills o.formats with two entries, and IsMember checks
    // each piece on its own.
    download
        ->add_option("--format", o.formats,
                     "book files to make: txt, epub or both (txt,epub); epub merges")
        ->delimiter(',')
        ->check(CLI::IsMember({"txt", "epub"}));
    download
        ->add_option("--encoding", o.encoding,
                     "the text book's encoding: gbk (CR LF, the default; a character GBK "
                     "lacks becomes ?), gb18030 (GBK that loses nothing) or utf-8 (LF)")
        ->check(CLI::IsMember({"gbk", "gb18030", "utf-8"}));
    download
        ->add_option("--convert", o.convert,
                     "Chinese script of the book files: t2s (to simplified) or s2t")
        ->check(CLI::IsMember({"t2s", "s2t"}));
    download->add_option("--out", o.out, "folder to put 小说下载 in, instead of the desktop");
    download->add_option("book_link", o.link, "the book's link from a search")->required();

    CLI::App* sites = app.add_subcommand("sites", "show where each book source lives");
    add_json(sites);

    CLI::App* sources = app.add_subcommand(
        "sources", "list the book sources; import and manage Legado book sources");
    add_json(sources);
    // This option belongs to sources itself, not to a nested subcommand, and its range accepts
    // only 1 to max_source_id.
    sources->add_option("--export", o.export_id, "print source N's rule file as loaded")
        ->check(CLI::Range(1, max_source_id));
    // The nested sources subcommands are told apart in the dispatch by parsed(); with none of
    // them, plain sources lists the sources.
    CLI::App* import =
        sources->add_subcommand("import", "import Legado book sources from a file or a URL");
    add_json(import);
    import
        ->add_option("input", o.input,
                     "a JSON collection, one source or a subscription ({\"sourceUrls\": …}): "
                     "a file, - for standard input, or an http(s) URL")
        ->required();
    CLI::App* export_ = sources->add_subcommand(
        "export", "print Legado sources as a collection (unknown keys kept), or a rule file");
    // Each id option is positional and collects one or more numbers into o.ids.
    export_->add_option("id", o.ids, "source numbers")->required();
    CLI::App* enable = sources->add_subcommand("enable", "switch imported Legado sources on");
    enable->add_option("id", o.ids, "source numbers")->required();
    CLI::App* disable = sources->add_subcommand("disable", "switch imported Legado sources off");
    disable->add_option("id", o.ids, "source numbers")->required();
    CLI::App* trust = sources->add_subcommand(
        "trust", "stop checking the certificate of imported Legado sources' sites");
    trust->add_option("id", o.ids, "source numbers")->required();
    CLI::App* distrust = sources->add_subcommand(
        "distrust", "check the certificate of imported Legado sources' sites again");
    distrust->add_option("id", o.ids, "source numbers")->required();
    CLI::App* remove = sources->add_subcommand("remove", "forget imported Legado sources");
    remove->add_option("id", o.ids, "source numbers")->required();

    CLI::App* explore =
        app.add_subcommand("explore", "browse a Legado source's 发现 categories and their books");
    add_source(explore)->required();
    add_json(explore);
    explore->add_option("entry", o.entry, "a category's number or title (none: list them)");
    // The range holds only when --page is given; a page without an entry is rejected after
    // parsing.
    explore->add_option("--page", o.page, "page of the category's books, from 1")
        ->check(CLI::Range(1, 100000));

    CLI::App* debug = app.add_subcommand(
        "debug", "search, open the first book and read its first chapter, showing every step");
    add_source(debug)->required();
    debug->add_option("keyword", o.keyword, "title or author to search")->required();

    CLI::App* login = app.add_subcommand(
        "login", "log in to a Legado source: asks for its login form's fields and keeps them");
    add_source(login)->required();
    login->add_flag("--logout", o.logout, "forget the source's login values and header");

    CLI::App* shelf = app.add_subcommand("shelf", "list the books on the bookshelf");
    add_json(shelf);
    shelf->add_flag("--check", o.shelf_check, "check the shelf database for damage");

    CLI::App* update = app.add_subcommand("update", "fetch the new chapters of shelf books");
    update->add_flag("--all", o.update_all, "every book on the shelf");
    // Either --all or names must be given, but not both; that rule is checked after parsing.
    update->add_option("name", o.names, "books by name (as on the shelf)");

    CLI::App* doctor = app.add_subcommand("doctor", "check that the book sources still work");
    // Unlike most commands, doctor leaves --source optional.
    add_source(doctor);
    doctor->add_option("--keyword", o.keyword, "search this instead of each rule's probe keyword");
    add_json(doctor);

    // Used only for the unknown-command message, so a new subcommand belongs in this list as well.
    const std::vector<std::string> names{"search", "chapters", "details", "read",  "download",
                                         "sites",  "sources",  "explore", "debug", "login",
                                         "doctor", "shelf",    "update"};
    // Only a first argument that does not start with '-' is taken as a command name; empty or
    // option-like arguments go straight to the parser. get_subcommand throws OptionNotFound for a
    // name it does not know, so "tovani serch x" prints the command list and exit_usage.
    if (args.size() > 1 && !args[1].empty() && args[1][0] != '-') {
        try {
            app.get_subcommand(args[1]);
        } catch (const CLI::OptionNotFound&) {
            std::string list;
            for (const std::string& n : names) {
                list += (list.empty() ? "" : ", ") + n;
            }
            err << "tovani: unknown command '" << args[1] << "' (commands: " << list << ")\n";
            return exit_usage;
        }
    }

    // CLI11 parses argc/argv. The pointers point into the strings of args, which outlive the
    // parse. args[0] stands for the program name.
    std::vector<const char*> argv;
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    CLI::App* chosen = nullptr;
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        chosen = app.get_subcommands().front();
        // Throwing CLI11 error types sends these checks to the ParseError handler below, so they
        // print like built-in errors and return exit_usage.
        if (chosen == search && o.source_text.empty() && !o.all) {
            throw CLI::RequiredError("--source N or --all");
        }
        if (chosen == explore && o.entry.empty() && explore->count("--page") > 0) {
            throw CLI::ValidationError("--page needs a category");
        }
        // True when both --all and names are given, or when neither is. For example, --all alone
        // gives true == false, which passes.
        if (chosen == update && o.update_all == !o.names.empty()) {
            throw CLI::ValidationError("name either --all or the books' names");
        }
        // --stream implies --json for every later check.
        o.json = o.json || o.stream;
        // Commands that require --source always reach this step. For optional ones, such as doctor
        // and search --all, an empty text is left unparsed and o.source stays as it was.
        if (!o.source_text.empty()) {
            if (const std::string problem = parse_source(o); !problem.empty()) {
                throw CLI::ValidationError(problem);
            }
        }
    } catch (const CLI::CallForHelp&) {
        // The help, all-help and version requests are subclasses of CLI11's ParseError, so they
        // have to be caught before the generic handler to end with exit_ok.
        out << app.help();
        return exit_ok;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return exit_ok;
    } catch (const CLI::CallForVersion&) {
        out << version_text << "\n";
        return exit_ok;
    } catch (const CLI::ParseError& e) {
        // The message names the parsed subcommand when there is one, as in "tovani download: ...",
        // and otherwise plain "tovani".
        CLI::App* sub = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
        const std::string command = sub ? "tovani " + sub->get_name() : "tovani";
        err << command << ": " << e.what() << "\n";
        err << "run '" << command << " --help' for the options\n";
        return exit_usage;
    }

    Io io{out, err};
    // chosen is set here, because every path where the parse failed has already returned.
    const std::string& name = chosen->get_name();
    if (name == "search") {
        return search_command(o, io);
    }
    if (name == "chapters") {
        return chapters_command(o, io);
    }
    if (name == "details") {
        return details_command(o, io);
    }
    if (name == "read") {
        return read_command(o, io);
    }
    if (name == "download") {
        return download_command(o, io);
    }
    if (name == "sources") {
        // The nested subcommands are checked before falling back to listing the sources.
        if (import->parsed()) {
            return sources_import_command(o, io);
        }
        if (export_->parsed()) {
            return sources_export_command(o, io);
        }
        if (enable->parsed() || disable->parsed()) {
            // One function handles both; the bool is true for enable and false for disable.
            return sources_enable_command(o, io, enable->parsed());
        }
        if (trust->parsed() || distrust->parsed()) {
            return sources_trust_command(o, io, trust->parsed());
        }
        if (remove->parsed()) {
            return sources_remove_command(o, io);
        }
        return sources_command(o, io);
    }
    if (name == "explore") {
        return explore_command(o, io);
    }
    if (name == "debug") {
        return debug_command(o, io);
    }
    if (name == "login") {
        return login_command(o, io);
    }
    if (name == "doctor") {
        return doctor_command(o, io);
    }
    if (name == "shelf") {
        return shelf_command(o, io);
    }
    if (name == "update") {
        return update_command(o, io);
    }
    // sites is the only top-level command not named above, so it is the one that reaches this
    // line.
    return sites_command(o, io);
}

} // namespace tovani::cli
