/*
 * Decides which parts of an imported source cannot run in this build or are malformed, and whether
 * the source as a whole is runnable. finish_source compiles the source's programs, which collects
 * compile problems, then walks each field through a Checker. The Checker records at most one
 * problem per kind and field and scans script text for features no engine here offers. A problem
 * blocks only when its field sits in search, book info, TOC or content and essential_field does
 * not call it decorative. Any blocking problem leaves the source not runnable.
 */
#include "legado/source_check.h"

#include <string_view>
#include <tuple>

#include "legado/json_lenient.h"
#include "legado/request.h"
#include "legado/script_steps.h"
#include "legado/source_programs.h"
#include "legado/text_util.h"
#include "legado/url_template.h"

namespace tovani::legado {

namespace {

// Appends to the caller's vector. scripts_available decides whether using a script is a problem in
// itself.
struct Checker {
    std::vector<Problem>& problems;
    bool scripts_available;

    // At most one problem per kind and field is kept. The first one added keeps its blocking flag
    // and detail, and any later one with the same kind and field is dropped.
    void add(ProblemKind kind, std::string field, bool blocking, std::string detail = {}) {
        for (const Problem& p : problems) {
            if (p.kind == kind && p.field == field) {
                return;
            }
        }
        problems.push_back(Problem{.kind = kind,
                                   .field = std::move(field),
                                   .detail = std::move(detail),
                                   .blocking = blocking});
    }

    // Features no script engine of ours offers, named in script text.
    void scan_features(std::string_view text, const std::string& field, bool blocking) {
        // Matching is by substring anywhere in the text.
        if (text.find("webView(") != std::string_view::npos) {
            add(ProblemKind::web_view, field, blocking, "java.webView");
        }
        if (text.find("startBrowser") != std::string_view::npos) {
            add(ProblemKind::browser, field, blocking, "java.startBrowser");
        }
        if (text.find("getVerificationCode") != std::string_view::npos) {
            add(ProblemKind::captcha, field, blocking, "java.getVerificationCode");
        }
        // The font functions share one kind, so the detail names the first one found in list
        // order.
        for (std::string_view font : {"queryTTF", "queryBase64TTF", "replaceFont"}) {
            if (text.find(font) != std::string_view::npos) {
                add(ProblemKind::font, field, blocking, "java." + std::string(font));
                break;
            }
        }
    }

    // Blank rules are skipped. Script use is reported only when the compiled program says it needs
    // a script; a null program is not scanned.
    void rule(std::string_view text, const ProgramPtr& program, const std::string& field,
              bool blocking) {
        if (trim(text).empty()) {
            return;
        }
        if (program && program->needs_script) {
            if (!scripts_available) {
                add(ProblemKind::javascript, field, blocking);
            }
            scan_features(text, field, blocking);
        }
    }

    // Unlike rule(), script use is decided from the URL text itself, not from a compiled program.
    void url_rule(std::string_view text, const std::string& field, bool blocking) {
        if (trim(text).empty()) {
            return;
        }
        if (url_rule_needs_script(text)) {
            if (!scripts_available) {
                add(ProblemKind::javascript, field, blocking);
            }
            scan_features(text, field, blocking);
        }
        const auto [url, options_text] = split_url_options(text);
        // Placeholders stand for values until the request is made; checked as a number.
        std::string checked(options_text);
        // Each {{...}} is replaced by 0 so the options can parse, and an unclosed {{ stops the
        // replacing. For example, {"page":{{page}}} becomes {"page":0}.
        for (auto open = checked.find("{{"); open != std::string::npos; open = checked.find("{{")) {
            const auto close = checked.find("}}", open + 2);
            if (close == std::string::npos) {
                break;
            }
            checked.replace(open, close + 2 - open, "0");
        }
        const UrlOptions options = parse_url_options(checked);
        // Parse errors are reported only for URL rules without scripts, and never as blocking.
        if (!options.error.empty() && !url_rule_needs_script(text)) {
            add(ProblemKind::bad_rule, field, false,
                "the options object does not parse (" + options.error + "); it is ignored");
        }
        // A webView option blocks when the field does, while a proxy header never blocks.
        if (options.web_view) {
            add(ProblemKind::web_view, field, blocking, "webView option");
        }
        if (options.has_proxy) {
            add(ProblemKind::proxy, field, false, "a proxy header is not used");
        }
    }

    // Code run as JavaScript whatever it looks like.
    void script(std::string_view text, const std::string& field, bool blocking) {
        // Unlike rule() and url_rule(), any non-blank text here counts as script.
        if (trim(text).empty()) {
            return;
        }
        if (!scripts_available) {
            add(ProblemKind::javascript, field, blocking);
        }
        scan_features(text, field, blocking);
    }
};

// loginUrl junk such as {"url":"null"} is no login at all.
bool real_login_url(std::string_view text) {
    // Any other non-blank text counts as a login, including text starting with "{" that does not
    // parse. A parsed object counts only when it has a url string that is non-blank and not
    // "null".
    text = trim(text);
    if (text.empty() || text == "null") {
        return false;
    }
    if (text.starts_with("{")) {
        auto parsed = parse_json_lenient(text);
        if (parsed.ok() && parsed.value.is_object()) {
            auto url = parsed.value.find("url");
            return url != parsed.value.end() && url->is_string() &&
                   !trim(url->get<std::string>()).empty() && url->get<std::string>() != "null";
        }
    }
    return true;
}

} // namespace

// Compares section + "." + field exactly against each listed name by length, prefix, dot and
// suffix. Anything not listed, including unknown sections, is essential. For example, ("ruleToc",
// "isVip") is not essential, while ("ruleToc", "chapterName") is.
bool essential_field(std::string_view section, std::string_view field) {
    static constexpr std::string_view decorative[] = {
        "ruleSearch.author",      "ruleSearch.intro",         "ruleSearch.kind",
        "ruleSearch.lastChapter", "ruleSearch.coverUrl",      "ruleSearch.wordCount",
        "ruleBookInfo.name",      "ruleBookInfo.author",      "ruleBookInfo.intro",
        "ruleBookInfo.kind",      "ruleBookInfo.lastChapter", "ruleBookInfo.coverUrl",
        "ruleBookInfo.wordCount", "ruleToc.isVolume",         "ruleToc.isVip",
        "ruleToc.isPay",          "ruleToc.updateTime",       "ruleContent.title"};
    for (std::string_view d : decorative) {
        if (d.size() == section.size() + 1 + field.size() && d.starts_with(section) &&
            d[section.size()] == '.' && d.ends_with(field)) {
            return false;
        }
    }
    return true;
}

// Problems passed in are kept and extended. Compile problems are added before any check, so they
// win the per-field de-duplication.
void finish_source(Source& source, std::vector<Problem> problems, bool scripts_available) {
    const BookSource& s = source.fields;
    const auto compiled = compile_source_programs(s, problems);
    Checker check{problems, scripts_available};

    // A non-text type, a blank search URL and a blank chapter list each block outright.
    if (s.type != 0) {
        check.add(ProblemKind::not_text, "bookSourceType", true,
                  "type " + std::to_string(s.type) + " is not a text source");
    }
    if (trim(s.search_url).empty()) {
        check.add(ProblemKind::missing, "searchUrl", true);
    }
    if (trim(s.toc.chapter_list).empty()) {
        check.add(ProblemKind::missing, "ruleToc.chapterList", true);
    }

    const std::string_view header = trim(s.header);
    // A header starting with a script marker is checked as script. Any other header must parse as
    // a JSON object, and a failure only marks it ignored.
    if (istarts_with(header, "@js:") || istarts_with(header, "<js>")) {
        check.script(header, "header", true);
    } else if (!header.empty()) {
        HeaderParse parsed = parse_header_json(header);
        if (!parsed.error.empty()) {
            check.add(ProblemKind::bad_field, "header", false, "not a JSON object; ignored");
        }
        if (parsed.had_proxy) {
            check.add(ProblemKind::proxy, "header", false, "a proxy header is not used");
        }
    }
    check.script(s.login_check_js, "loginCheckJs", true);
    // A login is noted but never blocks.
    if (real_login_url(s.login_url)) {
        check.add(ProblemKind::login, "loginUrl", false);
    }

    check.url_rule(s.search_url, "searchUrl", true);
    const SourcePrograms& p = *compiled;
    auto list_fields = [&](const ListRules& r, const ListPrograms& lp, const char* section,
                           bool blocking) {
        // Each tuple ties a rule's text to its compiled program and its JSON key.
        for (auto [text, program, name] : {std::tuple{&r.book_list, &lp.book_list, "bookList"},
                                           {&r.name, &lp.name, "name"},
                                           {&r.author, &lp.author, "author"},
                                           {&r.intro, &lp.intro, "intro"},
                                           {&r.kind, &lp.kind, "kind"},
                                           {&r.last_chapter, &lp.last_chapter, "lastChapter"},
                                           {&r.book_url, &lp.book_url, "bookUrl"},
                                           {&r.cover_url, &lp.cover_url, "coverUrl"},
                                           {&r.word_count, &lp.word_count, "wordCount"}}) {
            // A field blocks only when its section blocks and the field is essential.
            check.rule(*text, *program, std::string(section) + "." + name,
                       blocking && essential_field(section, name));
        }
    };
    list_fields(s.search, p.search, "ruleSearch", true);
    // Explore rules are checked only when an explore book list is set, and they never block.
    if (!is_blank(s.explore.book_list)) {
        list_fields(s.explore, p.explore, "ruleExplore", false);
    }
    const std::string_view explore = trim(s.explore_url);
    // Only an explore URL that starts with a script marker is checked.
    if (istarts_with(explore, "@js:") || istarts_with(explore, "<js>")) {
        check.script(explore, "exploreUrl", false);
    }
    const BookInfoRules& i = s.info;
    for (auto [text, program, name] : {std::tuple{&i.init, &p.init, "init"},
                                       {&i.name, &p.name, "name"},
                                       {&i.author, &p.author, "author"},
                                       {&i.intro, &p.intro, "intro"},
                                       {&i.kind, &p.kind, "kind"},
                                       {&i.last_chapter, &p.last_chapter, "lastChapter"},
                                       {&i.cover_url, &p.cover_url, "coverUrl"},
                                       {&i.toc_url, &p.toc_url, "tocUrl"},
                                       {&i.word_count, &p.word_count, "wordCount"}}) {
        // Of these fields only init and tocUrl are essential, so only they can block.
        check.rule(*text, *program, std::string("ruleBookInfo.") + name,
                   essential_field("ruleBookInfo", name));
    }
    const TocRules& t = s.toc;
    for (auto [text, program, name] : {std::tuple{&t.chapter_list, &p.chapter_list, "chapterList"},
                                       {&t.chapter_name, &p.chapter_name, "chapterName"},
                                       {&t.chapter_url, &p.chapter_url, "chapterUrl"},
                                       {&t.is_volume, &p.is_volume, "isVolume"},
                                       {&t.is_vip, &p.is_vip, "isVip"},
                                       {&t.is_pay, &p.is_pay, "isPay"},
                                       {&t.update_time, &p.update_time, "updateTime"},
                                       {&t.next_toc_url, &p.next_toc_url, "nextTocUrl"}}) {
        // Here chapterList, chapterName, chapterUrl and nextTocUrl are essential, while the flags
        // and the update time are not.
        check.rule(*text, *program, std::string("ruleToc.") + name,
                   essential_field("ruleToc", name));
    }
    // formatJs blocks but preUpdateJs does not.
    check.script(t.format_js, "ruleToc.formatJs", true);
    check.script(t.pre_update_js, "ruleToc.preUpdateJs", false);
    const ContentRules& c = s.content;
    for (auto [text, program, name] : {std::tuple{&c.content, &p.content, "content"},
                                       {&c.title, &p.title, "title"},
                                       {&c.next_content_url, &p.next_content_url, "nextContentUrl"},
                                       {&c.replace_regex, &p.replace_regex, "replaceRegex"}}) {
        // title is decorative; content, nextContentUrl and replaceRegex can block.
        check.rule(*text, *program, std::string("ruleContent.") + name,
                   essential_field("ruleContent", name));
    }
    // Any non-blank sourceRegex is flagged without looking at its text.
    if (!trim(c.source_regex).empty()) {
        check.add(ProblemKind::web_view, "ruleContent.sourceRegex", false,
                  "media sniffing in a browser");
    }

    // The source is runnable only when no problem blocks, counting those passed in and those from
    // compiling.
    source.runnable = true;
    for (const Problem& p : problems) {
        if (p.blocking) {
            source.runnable = false;
        }
    }
    source.problems = std::move(problems);
}

} // namespace tovani::legado
