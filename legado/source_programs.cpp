/*
 * Compiles every rule of a book source once into a SourcePrograms that is shared with later
 * readers. A Compiler appends each failure and warning to the caller's problem list. Search, book
 * info, table of contents and content rules are reported as blocking when their field is
 * essential. Explore rules never block, and explore reuses search's programs when its bookList is
 * blank. A bad rule is replaced by the program of an empty rule, and bookUrlPattern is compiled on
 * its own as a regex.
 */
#include "legado/source_programs.h"

#include "legado/source_check.h"
#include "legado/text_util.h"

namespace tovani::legado {

namespace {

// An AllInOne list (":" after the "-" and "+" prefixes) makes its section's fields templates.
bool all_in_one(std::string_view list_rule) {
    // Strips at most one "-" and then at most one "+", in that order. So "-:x" and "-+:x" count as
    // AllInOne, but "+-:x" does not, because a "-" still stands before the ":".
    list_rule = trim(list_rule);
    if (list_rule.starts_with("-")) {
        list_rule.remove_prefix(1);
    }
    if (list_rule.starts_with("+")) {
        list_rule.remove_prefix(1);
    }
    return list_rule.starts_with(":");
}

// Splits "ruleSearch.coverUrl" at its first dot into section and field for essential_field. A name
// with no dot, such as a top-level key, counts as essential.
bool essential(std::string_view field) {
    const auto dot = field.find('.');
    return dot == std::string_view::npos ||
           essential_field(field.substr(0, dot), field.substr(dot + 1));
}

// Holds a reference to the caller's vector, so that vector must outlive every call made through
// this object.
struct Compiler {
    std::vector<Problem>& problems;

    ProgramPtr compile(const std::string& text, RuleShape shape, const std::string& field,
                       bool blocking, const CompileContext& context = {}) {
        CompiledRule compiled = compile_rule(text, shape, context);
        // A failed rule blocks only when the caller asks for blocking and its field is essential.
        // Its slot then gets the program of an empty rule of the same shape instead.
        if (!compiled.ok()) {
            problems.push_back(Problem{.kind = ProblemKind::bad_rule,
                                       .field = field,
                                       .detail = compiled.error,
                                       .blocking = blocking && essential(field)});
            return compile_rule("", shape).program;
        }
        // Warnings come only from rules that compiled, and they never block.
        for (std::string& warning : compiled.warnings) {
            problems.push_back(Problem{.kind = ProblemKind::bad_rule,
                                       .field = field,
                                       .detail = std::move(warning),
                                       .blocking = false});
        }
        return compiled.program;
    }

    ListPrograms list(const ListRules& rules, const std::string& section, bool blocking) {
        // The list rule decides the context for its fields, but bookList itself is compiled
        // without it.
        const CompileContext context{.regex_fields = all_in_one(rules.book_list)};
        auto field = [&](const std::string& text, const char* name) {
            return compile(text, RuleShape::value, section + "." + name, blocking, context);
        };
        return ListPrograms{
            .book_list = compile(rules.book_list, RuleShape::list, section + ".bookList", blocking),
            .name = field(rules.name, "name"),
            .author = field(rules.author, "author"),
            .intro = field(rules.intro, "intro"),
            .kind = field(rules.kind, "kind"),
            .last_chapter = field(rules.last_chapter, "lastChapter"),
            .book_url = field(rules.book_url, "bookUrl"),
            .cover_url = field(rules.cover_url, "coverUrl"),
            .word_count = field(rules.word_count, "wordCount"),
        };
    }
};

} // namespace

std::shared_ptr<const SourcePrograms> compile_source_programs(const BookSource& source,
                                                              std::vector<Problem>& problems) {
    Compiler c{problems};
    auto programs = std::make_shared<SourcePrograms>();
    programs->search = c.list(source.search, "ruleSearch", true);
    // When bookList is blank, explore copies the search pointers, so both share the same programs
    // and no explore problems are reported.
    programs->explore = is_blank(source.explore.book_list)
                            ? programs->search
                            : c.list(source.explore, "ruleExplore", false);

    const BookInfoRules& i = source.info;
    // As with a list section, an AllInOne init gives the info fields their context, while init
    // itself is compiled without it.
    const CompileContext info_context{.regex_fields = all_in_one(i.init)};
    auto info = [&](const std::string& text, const char* name) {
        return c.compile(text, RuleShape::value, std::string("ruleBookInfo.") + name, true,
                         info_context);
    };
    programs->init = c.compile(i.init, RuleShape::list, "ruleBookInfo.init", true);
    programs->name = info(i.name, "name");
    programs->author = info(i.author, "author");
    programs->intro = info(i.intro, "intro");
    programs->kind = info(i.kind, "kind");
    programs->last_chapter = info(i.last_chapter, "lastChapter");
    programs->cover_url = info(i.cover_url, "coverUrl");
    programs->toc_url = info(i.toc_url, "tocUrl");
    programs->word_count = info(i.word_count, "wordCount");

    const TocRules& t = source.toc;
    const CompileContext toc_context{.regex_fields = all_in_one(t.chapter_list)};
    auto toc = [&](const std::string& text, const char* name) {
        return c.compile(text, RuleShape::value, std::string("ruleToc.") + name, true, toc_context);
    };
    programs->chapter_list =
        c.compile(t.chapter_list, RuleShape::list, "ruleToc.chapterList", true);
    programs->chapter_name = toc(t.chapter_name, "chapterName");
    programs->chapter_url = toc(t.chapter_url, "chapterUrl");
    programs->is_volume = toc(t.is_volume, "isVolume");
    programs->is_vip = toc(t.is_vip, "isVip");
    programs->is_pay = toc(t.is_pay, "isPay");
    programs->update_time = toc(t.update_time, "updateTime");
    programs->next_toc_url = toc(t.next_toc_url, "nextTocUrl");

    const ContentRules& k = source.content;
    // Content rules have no list rule to set a context, so they use the default one.
    auto content = [&](const std::string& text, const char* name) {
        return c.compile(text, RuleShape::value, std::string("ruleContent.") + name, true);
    };
    programs->content = content(k.content, "content");
    programs->title = content(k.title, "title");
    programs->next_content_url = content(k.next_content_url, "nextContentUrl");
    programs->replace_regex = content(k.replace_regex, "replaceRegex");

    if (!is_blank(source.book_url_pattern)) {
        std::string error;
        // Only a non-blank pattern is compiled, and it is trimmed first. On failure the optional
        // stays empty and the problem is blocking.
        programs->book_url_pattern = Regex::compile(trim(source.book_url_pattern), error);
        if (!programs->book_url_pattern) {
            problems.push_back(Problem{.kind = ProblemKind::bad_rule,
                                       .field = "bookUrlPattern",
                                       .detail = "regex does not compile: " + error,
                                       .blocking = true});
        }
    }
    return programs;
}

} // namespace tovani::legado
