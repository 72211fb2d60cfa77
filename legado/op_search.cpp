// Search and explore (§3.1, §3.2): a book-list page read into rows.

#include <algorithm>

#include "legado/engine_context.h"
#include "legado/json_lenient.h"
#include "legado/script_hosts.h"
#include "legado/script_objects.h"
#include "legado/script_steps.h"
#include "legado/text_format.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"

namespace tovani::legado {

namespace {

// A page that is a book page rather than a list: one row from its book info, when named.
Outcome<std::vector<SearchRow>> book_page_row(const Engine::Context& context,
                                              std::shared_ptr<const Page> page,
                                              std::string book_url, const VariableStore& scratch) {
    // The Book is shared so the row can carry it, and it starts with the caller's scratch
    // variables. A page whose book name comes out blank yields no row, and callers turn that into
    // nothing_found.
    auto book = std::make_shared<Book>();
    book->url = std::move(book_url);
    book->variables = scratch;
    auto details = read_book_page(context, page, *book);
    if (!details.ok()) {
        return details.failure();
    }
    std::vector<SearchRow> rows;
    if (!is_blank(book->name)) {
        rows.push_back(SearchRow{.name = book->name,
                                 .author = book->author,
                                 .link = book->url,
                                 .kind = book->kind,
                                 .last_chapter = book->last_chapter,
                                 .intro = book->intro,
                                 .cover_url = book->cover_url,
                                 .word_count = book->word_count,
                                 .book = book});
    }
    return rows;
}

// A non-2xx status becomes http_error, so an error page is not reported as a plain empty result.
// For example, a 404 reads "HTTP 404 from <url> and no book on it". Any 2xx status gives no_match.
Failure nothing_found(const Engine::Context& context, std::string_view field, const Page& page) {
    if (page.status() < 200 || page.status() > 299) {
        return context.fail(FailureKind::http_error, field,
                            "HTTP " + std::to_string(page.status()) + " from " + page.url() +
                                " and no book on it",
                            page.status());
    }
    return context.fail(FailureKind::no_match, field, "no book found on " + page.url(),
                        page.status());
}

} // namespace

// Turns a fetched list page into rows along one of three paths. When pattern checking is on and
// the page URL fully matches bookUrlPattern, the page is read as a single book page. When bookList
// finds no items and no pattern is set, the page is also read as a book page. Otherwise each item
// becomes a row. Rows with blank names are dropped, duplicate links keep their first row, and the
// order is reversed when the list rule asks.
Outcome<std::vector<SearchRow>>
read_book_list(const Engine::Context& context, const ListPrograms& programs,
               std::string_view section, std::shared_ptr<const Page> page,
               std::string_view evaluated_url, const VariableStore& scratch,
               bool check_book_url_pattern) {
    const std::string list_field = std::string(section) + ".bookList";
    const std::optional<Regex>& pattern = context.source.compiled().book_url_pattern;
    // The match is tried only when the source field is non-blank and a compiled pattern exists as
    // well.
    const bool has_pattern =
        check_book_url_pattern && !is_blank(context.source.fields.book_url_pattern);
    if (has_pattern && pattern) {
        bool limit = false;
        if (pattern->full_match(page->url(), limit)) {
            context.trace(TraceEvent{.kind = TraceEvent::Kind::note,
                                     .field = "bookUrlPattern",
                                     .detail = "the answer is a book page: " + page->url()});
            auto rows = book_page_row(context, page, page->url(), scratch);
            // A matching page whose book name is blank counts as nothing found, reported on
            // ruleBookInfo.name.
            if (rows.ok() && rows.value().empty()) {
                return nothing_found(context, "ruleBookInfo.name", *page);
            }
            return rows;
        }
    }

    // Variables put while reading the page go to this copy, so `scratch` stays as URL evaluation
    // left it. Each book's variables start from the copy as it stands when that item's turn comes.
    VariableStore page_scratch = scratch;
    RuleEvaluator evaluator(page, context.services(VariableScope{.scratch = &page_scratch}));
    auto items = evaluator.get_elements(*programs.book_list, list_field);
    if (!items.ok()) {
        return items.failure();
    }
    context.trace(TraceEvent{
        .kind = TraceEvent::Kind::list, .field = list_field, .count = items.value().size()});
    // With a pattern configured, an empty list is only ever "nothing found", never a book page.
    if (items.value().empty()) {
        if (has_pattern) {
            return nothing_found(context, list_field, *page);
        }
        // The empty-list fallback: the page is read as a book page.
        std::string book_url = page->url();
        // The evaluated URL is resolved against the source URL so that it can be compared with the
        // page's final URL.
        const std::string requested = resolve_url(context.source.fields.url, evaluated_url);
        if (split_url_options(requested).first == page->url()) {
            book_url = requested; // no redirect: the search URL, options included
        }
        auto rows = book_page_row(context, page, book_url, page_scratch);
        if (!rows.ok()) {
            return rows;
        }
        if (rows.value().empty()) {
            return nothing_found(context, list_field, *page);
        }
        return rows;
    }

    std::vector<SearchRow> rows;
    // JSON mode is decided once from the list parse and applied to every item.
    const bool json_page = evaluator.json_mode();
    for (Item& item : items.value()) {
        auto book = std::make_shared<Book>();
        book->variables = page_scratch;
        // Scripts get a fresh scope for each item: this book's variables, the shared page scratch
        // and the source's variables.
        evaluator.services().variables = VariableScope{.book = &book->variables,
                                                       .scratch = &page_scratch,
                                                       .source = &context.state->variables};
        evaluator.use_item(std::move(item), json_page);
        // Scripts see the result being built as `book`.
        BookRecord record(*book, context.source.fields.url, true);
        evaluator.services().book = &record;
        // Clears the evaluator's pointer to `record` when the iteration ends, by continue or by
        // early return too, because `record` dies then.
        struct Unbind {
            RuleEvaluator& e;
            ~Unbind() { e.services().book = nullptr; }
        } unbind{evaluator};
        auto field = [&](const char* name) { return std::string(section) + "." + name; };

        auto name = evaluator.get_string(*programs.name, field("name"));
        if (!name.ok()) {
            return name.failure();
        }
        SearchRow row;
        row.name = clean_name(name.value());
        // A blank name skips the item before any other rule runs for it.
        if (row.name.empty()) {
            continue;
        }
        auto author = decorative_string(context, evaluator, *programs.author, field("author"));
        if (!author.ok()) {
            return author.failure();
        }
        row.author = clean_author(author.value());
        auto kind = evaluator.get_string_list(*programs.kind, field("kind"));
        if (kind.ok()) {
            for (const std::string& k : kind.value()) {
                if (!is_blank(k)) {
                    row.kind += (row.kind.empty() ? "" : ",") + std::string(trim_unicode(k));
                }
            }
        } else if (kind.failure().kind != FailureKind::not_runnable) {
            return kind.failure();
        }
        auto words =
            decorative_string(context, evaluator, *programs.word_count, field("wordCount"));
        auto last =
            decorative_string(context, evaluator, *programs.last_chapter, field("lastChapter"));
        auto intro = decorative_string(context, evaluator, *programs.intro, field("intro"));
        auto cover = decorative_string(context, evaluator, *programs.cover_url, field("coverUrl"));
        for (auto* value : {&words, &last, &intro, &cover}) {
            if (!value->ok()) {
                return value->failure();
            }
        }
        // Unlike book info, row values are taken as they come, blanks included.
        row.word_count = format_word_count(words.value());
        row.last_chapter = last.value();
        row.intro = html_to_text(intro.value());
        if (!is_blank(cover.value())) {
            // The cover is resolved against the evaluator's base URL rather than the page URL.
            row.cover_url = resolve_url(evaluator.base_url(), cover.value());
        }
        auto link = evaluator.get_string(*programs.book_url, field("bookUrl"), {.url = true});
        if (!link.ok()) {
            return link.failure();
        }
        row.link = link.value();
        book->url = row.link;
        // With no bookUrl rule, or a link equal to the page URL, the list page serves as the book
        // page, so book info needs no fetch.
        if (programs.book_url->empty() || row.link == page->url()) {
            book->info_page = page; // the list page is the book's page
        }
        // The row's values are copied onto the book so that later operations start with them.
        book->name = row.name;
        book->author = row.author;
        book->kind = row.kind;
        book->intro = row.intro;
        book->cover_url = row.cover_url;
        book->word_count = row.word_count;
        book->last_chapter = row.last_chapter;
        row.book = std::move(book);
        rows.push_back(std::move(row));
    }
    // The first row of each book URL stays.
    std::vector<SearchRow> unique;
    // For example, links [a, b, a] leave the rows for a and b, in that order.
    for (SearchRow& row : rows) {
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const SearchRow& u) { return u.link == row.link; })) {
            unique.push_back(std::move(row));
        }
    }
    // Reversal comes after deduplication, so the row kept for a duplicate link is the first in
    // page order.
    if (programs.book_list->reverse) {
        std::reverse(unique.begin(), unique.end());
    }
    if (!unique.empty()) {
        context.trace(TraceEvent{
            .kind = TraceEvent::Kind::value,
            .field = std::string(section) + ".name",
            .count = unique.size(),
            .values = {unique.front().name, unique.front().author, unique.front().link}});
    }
    if (unique.empty()) {
        return nothing_found(context, std::string(section) + ".name", *page);
    }
    return unique;
}

// Evaluates searchUrl with the keyword and page, with scratch collecting what its scripts put. The
// URL is fetched relative to the source URL and the answer read with bookUrlPattern checking on. A
// blank evaluated URL fails as not_runnable.
Outcome<std::vector<SearchRow>> Engine::search(const Source& source, std::string_view keyword,
                                               int page) {
    Context context = make_context(source, "search");
    VariableStore scratch;
    auto url = context.evaluate_url(source.fields.search_url, "searchUrl", std::string(keyword),
                                    page, &scratch);
    if (!url.ok()) {
        return url.failure();
    }
    if (is_blank(url.value().url)) {
        return context.fail(FailureKind::not_runnable, "searchUrl", "the source has no searchUrl");
    }
    auto fetched = context.fetch_first(url.value(), source.fields.url, "searchUrl");
    if (!fetched.ok()) {
        return fetched.failure();
    }
    return read_book_list(context, source.compiled().search, "ruleSearch", fetched.value(),
                          url.value().text, scratch, true);
}

// Reads exploreUrl into category entries. The script form (@js: or <js>) runs once, and its output
// is cached under the script text. List and map results become JSON text, and other results become
// their text. A JSON array then gives entries from string title and url fields, and any other text
// is split into title::url pieces.
Outcome<std::vector<ExploreEntry>> Engine::explore_entries(const Source& source) {
    Context context = make_context(source, "explore");
    std::string_view text = trim(source.fields.explore_url);
    std::vector<ExploreEntry> entries;
    std::string made;
    if (istarts_with(text, "@js:") || istarts_with(text, "<js>")) {
        // The categories a script makes are kept: the script often fetches them.
        const std::string cache_key = "exploreUrl\n" + std::string(text);
        CacheHost& cache = context.hosts().cache;
        if (auto kept = cache.get(cache_key)) {
            made = std::move(*kept);
        } else {
            ScriptBindings bindings = context.script_bindings(JavaRole::source);
            bindings.base_url = source.fields.url;
            auto value = context.run_code(text, std::move(bindings), "exploreUrl");
            if (!value.ok()) {
                return value.failure();
            }
            const ScriptValue& v = value.value();
            if (v.list() || v.map()) {
                made = script_to_json(v).dump();
            } else {
                made = script_value_text(v);
            }
            cache.put(cache_key, made, 0);
        }
        text = trim(made);
    }
    // Non-object entries are skipped. An entry without a string url keeps an empty url, which
    // explore() treats as a section header.
    if (text.starts_with("[") && text.ends_with("]")) {
        auto parsed = parse_json_lenient(text);
        if (!parsed.ok() || !parsed.value.is_array()) {
            return context.fail(FailureKind::rule_failed, "exploreUrl",
                                "a JSON list that does not parse: " + parsed.error);
        }
        for (const auto& entry : parsed.value) {
            if (!entry.is_object()) {
                continue;
            }
            ExploreEntry e;
            if (auto t = entry.find("title"); t != entry.end() && t->is_string()) {
                e.title = t->get<std::string>();
            }
            if (auto u = entry.find("url"); u != entry.end() && u->is_string()) {
                e.url = std::string(trim(u->get<std::string>()));
            }
            entries.push_back(std::move(e));
        }
        return entries;
    }
    // "title::url" pieces separated by runs of "&&" or line breaks.
    std::string normalised = replace_all(text, "&&", "\n");
    for (std::string_view piece : split(normalised, "\n")) {
        piece = trim(piece);
        if (piece.empty()) {
            continue;
        }
        // Text after a second "::" is dropped: "Hot::/hot?p={{page}}::x" gives the url
        // "/hot?p={{page}}". A piece with no "::" becomes a title-only header.
        const auto first = piece.find("::");
        ExploreEntry e{.title = std::string(trim(piece.substr(0, first)))};
        if (first != std::string_view::npos) {
            std::string_view url = piece.substr(first + 2);
            url = url.substr(0, url.find("::"));
            e.url = std::string(trim(url));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The compiled explore programs are always used. Only the field prefix in traces and failures
// switches to ruleSearch when ruleExplore.bookList is blank. Unlike search, bookUrlPattern is not
// checked.
Outcome<std::vector<SearchRow>> Engine::explore(const Source& source, const ExploreEntry& entry,
                                                int page) {
    Context context = make_context(source, "explore");
    if (is_blank(entry.url)) {
        return context.fail(FailureKind::bad_url, "exploreUrl",
                            "\"" + entry.title + "\" is a section header, not a category");
    }
    VariableStore scratch;
    // Explore URLs get no keyword, only the page.
    auto url = context.evaluate_url(entry.url, "exploreUrl", std::nullopt, page, &scratch);
    if (!url.ok()) {
        return url.failure();
    }
    auto fetched = context.fetch_first(url.value(), source.fields.url, "exploreUrl");
    if (!fetched.ok()) {
        return fetched.failure();
    }
    const bool own_rules = !is_blank(source.fields.explore.book_list);
    return read_book_list(context, source.compiled().explore,
                          own_rules ? "ruleExplore" : "ruleSearch", fetched.value(),
                          url.value().text, scratch, false);
}

// Builds a script from the script parts of loginUrl, each followed by "\n;\n" so that parts cannot
// run together. When loginUrl is plain text that is neither an http(s) URL nor starts with "{",
// the whole text is used instead. Either the button's action or a call to login() is appended. The
// saved loginUi values are bound as `result`, and the script's value is returned as text.
Outcome<std::string> Engine::login(const Source& source, std::string_view action) {
    Context context = make_context(source, "login");
    // The loginUrl code defines login(); a button's action runs after it instead.
    std::string code;
    const std::string_view text = trim(source.fields.login_url);
    if (has_script_piece(text)) {
        for (const ScriptSplitPiece& piece : split_script_pieces(text)) {
            if (piece.script) {
                code += std::string(piece.text) + "\n;\n";
            }
        }
    } else if (!text.empty() && !istarts_with(text, "http://") && !istarts_with(text, "https://") &&
               !text.starts_with("{")) {
        code = std::string(text) + "\n;\n";
    }
    // With no login code and no action there is nothing to run; that kind of source logs in
    // through a web page.
    if (code.empty() && trim(action).empty()) {
        return context.fail(FailureKind::not_runnable, "loginUrl",
                            "the source logs in on a web page, not by script");
    }
    code += trim(action).empty() ? std::string("login()") : std::string(action);
    ScriptBindings bindings = context.script_bindings(JavaRole::source);
    bindings.base_url = source.fields.url;
    bindings.result = context.hosts().source.login_info_map();
    auto value = context.run_script(code, std::move(bindings), "loginUrl");
    if (!value.ok()) {
        return value.failure();
    }
    return script_value_text(value.value());
}

} // namespace tovani::legado
