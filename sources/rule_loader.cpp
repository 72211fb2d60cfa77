/*
 * Turns the text of one TOML rule file into a SourceRule, or into RuleProblem entries that say
 * what is wrong and where. Characters the TOML parser must not be asked to classify are first
 * swapped for private-use code points, and every string read back is swapped back before it is
 * stored or reported. A Reader per table takes each known key, checks its type and range, records
 * the line of each compiled pattern, and on finish reports every key it was never asked for.
 * Problems from the whole file are gathered, and a rule with any problem is not handed out.
 */
#include "sources/rule_loader.h"

// One translation unit holds the TOML parser; errors come back as values, not exceptions.
#define TOML_EXCEPTIONS 0
#include <toml++/impl/preprocessor.h>
// toml++ 3.3 asserts (debug builds) and tells the compiler to assume (clang release builds)
// conditions its parser does not make sure of: 100000 "[" reach its key parser on a "[". Its
// error paths handle such input, so the assumptions become no-ops: a bad rule file gets its
// error message instead of an abort or undefined behaviour.
#undef TOML_ASSUME
// static_assert(true) evaluates nothing, yet it still takes the semicolon written after each use
// of the macro, inside functions and at namespace scope alike.
#define TOML_ASSUME(...) static_assert(true)
#undef TOML_ASSERT_ASSUME
#define TOML_ASSERT_ASSUME(...) static_assert(true)
#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>

#include "regex/regex_object.h"
#include "text/encoding.h"

namespace tovani {

std::string RuleProblem::text() const {
    std::string out = file;
    if (line > 0) {
        out += ":" + std::to_string(line);
    }
    if (!key.empty()) {
        out += (out.empty() ? "" : ": ") + key;
    }
    out += (out.empty() ? "" : ": ") + message;
    return out;
}

namespace {

using Problems = std::vector<RuleProblem>;
using PatternLines = std::map<std::string, int, std::less<>>;

enum class Need { required, optional };

// toml++ counts lines from 1, so 0 stays free to mean no line in RuleProblem::text.
int line_of(const toml::source_region& region) {
    return static_cast<int>(region.begin.line);
}

// toml++ 3.3 reaches __builtin_unreachable (undefined behaviour) when it asks whether some
// characters are white space: U+00A1 to U+0499, U+2C4E to U+3047 (the CJK punctuation, 。、《》
// among them) and U+FB26 to U+FEFE fall into gaps of its generated tables, and any rule file can
// put one where it looks. Those characters are handed to it as private-use stand-ins, U+F0000
// up, which it treats like any other character, and put back in every string read from it.
struct UnsafeRange {
    char32_t first;
    char32_t last;
};
// Both mappings below number the substitutes by walking these ranges in turn, so they share this
// one sorted, disjoint list. Together the ranges hold 3019 characters, mapped onto U+F0000 to
// U+F0BCA. U+3000 lies between the second and third range and passes as itself.
constexpr UnsafeRange unsafe_ranges[] = {
    {0x00A1, 0x0499}, {0x2C4E, 0x2FFF}, {0x3001, 0x3047}, {0xFB26, 0xFEFE}};
constexpr char32_t stand_in_first = 0xF0000;

// The stand-in of `c`, or 0 when `c` is safe.
char32_t stand_in_of(char32_t c) {
    // index counts the characters of the ranges already passed. For example, U+3001 follows 1017
    // characters of the first range and 946 of the second, so it becomes U+F0000 + 1963 = U+F07AB;
    // U+00A1 becomes U+F0000.
    char32_t index = 0;
    for (const UnsafeRange& range : unsafe_ranges) {
        if (c >= range.first && c <= range.last) {
            return stand_in_first + index + (c - range.first);
        }
        index += range.last - range.first + 1;
    }
    // 0 for every character outside all ranges, including all of ASCII, since every range starts
    // above U+0000.
    return 0;
}

// The character a stand-in stands for, or 0 when `c` is none.
char32_t original_of(char32_t c) {
    if (c < stand_in_first) {
        return 0;
    }
    // Subtracts each range's size until the index falls inside one. U+F07AB gives index 1963; less
    // 1017 leaves 946, which equals the second range's size, so 0 remains in the third range and
    // the result is U+3001. Code points past U+F0BCA run off the last range and give 0.
    char32_t index = c - stand_in_first;
    for (const UnsafeRange& range : unsafe_ranges) {
        const char32_t size = range.last - range.first + 1;
        if (index < size) {
            return range.first + index;
        }
        index -= size;
    }
    return 0;
}

// `text` with the unsafe characters replaced by their stand-ins; `stand_in_line` gets the line
// of a stand-in the file held already (0 when none), which could not be told apart.
std::string mask_unsafe_characters(std::string_view text, int& stand_in_line) {
    std::string out;
    // A substitute takes four bytes in UTF-8 where the original takes two or three, so the text
    // can grow; the extra quarter is only a first guess for the reserve.
    out.reserve(text.size() + text.size() / 4);
    // Reset so the caller sees 0 whenever the file holds no substitute.
    stand_in_line = 0;
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // ASCII bytes are never masked and are the only place newlines are counted; any other byte
        // starts a UTF-8 sequence that is read whole.
        if (b < 0x80) {
            line += b == '\n' ? 1 : 0;
            out += text[i++];
            continue;
        }
        char32_t c = 0;
        const std::size_t length = read_utf8_char(text, i, c);
        if (const char32_t stand_in = stand_in_of(c); stand_in != 0) {
            append_utf8(out, stand_in);
        } else {
            // A substitute already present in the file would be turned into another character by
            // unmask, so the line of the first one is kept and parse_rule refuses the file.
            // Private-use characters above U+F0BCA are not substitutes and pass unchanged.
            if (original_of(c) != 0 && stand_in_line == 0) {
                stand_in_line = line;
            }
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// The stand-ins in a string read from the parsed file put back.
std::string unmask(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Applied to string values, to key paths in problems and pattern lines, and to the parser's
    // error text, so no substitute reaches the rule or the reader of a problem.
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = read_utf8_char(text, i, c);
        if (const char32_t original = original_of(c); original != 0) {
            append_utf8(out, original);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// Words a page shows when it is a bot check rather than the page asked for (UTF-8).
const std::initializer_list<const char*> default_challenge_markers{
    "安全验证",  "人机验证",      "验证您的浏览器", "正在验证",          "captcha",
    "challenge", "Just a moment", "cf-chl",         "Attention Required"};

// Reads the keys of one table, remembering which were asked for, so that the rest can be
// reported as unknown (a typo) once the table has been read.
class Reader {
public:
    // Holds references to the table, the file name, the problem list and the pattern lines, so
    // each must outlive the Reader. Readers made by sub share the last three with their parent but
    // keep their own known_ set.
    Reader(const toml::table& table, std::string prefix, const std::string& file,
           Problems& problems, PatternLines& pattern_lines)
        : table_(table), prefix_(std::move(prefix)), file_(file), problems_(problems),
          pattern_lines_(pattern_lines) {}

    // Dotted path of a key inside nested tables. For example, key "group" read by the sub-reader
    // of "name" under "search" gives "search.name.group".
    std::string path(std::string_view key) const {
        return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
    }

    void problem(int line, std::string_view key, std::string message) {
        // The path is unmasked because a quoted key can itself hold masked characters such as 《.
        problems_.push_back({file_, line, unmask(path(key)), std::move(message)});
    }

    // A problem with the value of `key`, at its line.
    void problem_at_key(std::string_view key, std::string message) {
        // A missing key is reported at the line where its table begins.
        const toml::node* node = table_.get(key);
        problem(node ? line_of(node->source()) : line_of(table_.source()), key, std::move(message));
    }

    void problem_at(const toml::node& node, std::string_view key, std::string message) {
        problem(line_of(node.source()), key, std::move(message));
    }

    // The node of `key`, marked as known; a missing required key is reported.
    const toml::node* take(std::string_view key, Need need) {
        // The key is marked known even when it is absent, so finish never reports a key that was
        // asked for; has below does not mark it.
        known_.insert(std::string(key));
        const toml::node* node = table_.get(key);
        if (!node && need == Need::required) {
            problem(line_of(table_.source()), key, "missing");
        }
        return node;
    }

    bool has(std::string_view key) const { return table_.get(key) != nullptr; }

    std::optional<std::string> utf8(std::string_view key, Need need) {
        const toml::node* node = take(key, need);
        if (!node) {
            return std::nullopt;
        }
        // Only a TOML string is accepted; an integer or array in its place is reported, not
        // converted.
        if (!node->is_string()) {
            problem_at(*node, key, "must be a string");
            return std::nullopt;
        }
        return unmask(node->as_string()->get());
    }

    std::optional<std::int64_t> integer(std::string_view key, Need need, std::int64_t min,
                                        std::int64_t max) {
        const toml::node* node = take(key, need);
        if (!node) {
            return std::nullopt;
        }
        // value_exact yields a value only for an integer node, and anything else gets the type
        // problem. The range check then reports, for example, max_connections = 0 as "must be from
        // 1 to 256, not 0".
        const auto value = node->value_exact<std::int64_t>();
        if (!value) {
            problem_at(*node, key, "must be an integer");
            return std::nullopt;
        }
        if (*value < min || *value > max) {
            problem_at(*node, key,
                       "must be from " + std::to_string(min) + " to " + std::to_string(max) +
                           ", not " + std::to_string(*value));
            return std::nullopt;
        }
        return value;
    }

    std::optional<bool> boolean(std::string_view key, Need need) {
        const toml::node* node = take(key, need);
        if (!node) {
            return std::nullopt;
        }
        const auto value = node->value_exact<bool>();
        // A non-boolean is reported and value stays empty, so callers fall back to their default
        // while the problem still refuses the rule.
        if (!value) {
            problem_at(*node, key, "must be true or false");
        }
        return value;
    }

    template <typename E>
    std::optional<E> choice(std::string_view key, Need need,
                            std::initializer_list<std::pair<const char*, E>> allowed) {
        // The node is fetched first because its line is needed for the problem below. utf8 returns
        // a value only when the node exists, so the node is never null where it is dereferenced.
        const toml::node* node = table_.get(key);
        const auto value = utf8(key, need);
        if (!value) {
            return std::nullopt;
        }
        // names gathers every allowed name for the message; options = "lax" gives: unknown value
        // "lax" (allowed: "loose", "strict"). Matching is exact, so case counts.
        std::string names;
        for (const auto& [name, e] : allowed) {
            if (*value == name) {
                return e;
            }
            names += std::string(names.empty() ? "" : ", ") + "\"" + name + "\"";
        }
        problem_at(*node, key, "unknown value \"" + *value + "\" (allowed: " + names + ")");
        return std::nullopt;
    }

    // A list of strings.
    std::optional<std::vector<std::string>> text_list(std::string_view key, Need need) {
        const toml::node* node = take(key, need);
        if (!node) {
            return std::nullopt;
        }
        const toml::array* array = node->as_array();
        if (!array) {
            problem_at(*node, key, "must be a list of strings");
            return std::nullopt;
        }
        std::vector<std::string> out;
        // The first item that is not a string stops the read and is reported at its own line. An
        // empty array yields an empty list, not nullopt.
        for (const toml::node& item : *array) {
            if (!item.is_string()) {
                problem_at(item, key, "must be a list of strings");
                return std::nullopt;
            }
            out.push_back(unmask(item.as_string()->get()));
        }
        return out;
    }

    // Two strings: a start and an end marker.
    std::optional<std::pair<std::string, std::string>> markers(std::string_view key, Need need) {
        const toml::node* node = table_.get(key);
        auto list = text_list(key, need);
        if (!list) {
            return std::nullopt;
        }
        // Exactly two strings are needed. Only the start marker must be non-empty, so an empty end
        // marker is accepted.
        if (list->size() != 2) {
            problem_at(*node, key, "must be two strings: a start and an end marker");
            return std::nullopt;
        }
        if ((*list)[0].empty()) {
            problem_at(*node, key, "the start marker must not be empty");
            return std::nullopt;
        }
        return std::pair{std::move((*list)[0]), std::move((*list)[1])};
    }

    // Pairs of strings: what is replaced and by what.
    std::optional<std::vector<std::pair<std::string, std::string>>>
    replacements(std::string_view key) {
        const toml::node* node = take(key, Need::optional);
        if (!node) {
            // A missing key means no replacements, given as an empty list rather than nullopt.
            return std::vector<std::pair<std::string, std::string>>{};
        }
        const toml::array* array = node->as_array();
        std::vector<std::pair<std::string, std::string>> out;
        for (std::size_t i = 0; array && i < array->size(); ++i) {
            const toml::array* pair = (*array)[i].as_array();
            // A value that is not an array leaves array null, so the loop never runs. Any item
            // that is not a pair of two strings nulls array and stops the loop. Both cases end in
            // the same single problem at the key's line.
            if (!pair || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string()) {
                array = nullptr;
                break;
            }
            std::string from = unmask((*pair)[0].as_string()->get());
            std::string to = unmask((*pair)[1].as_string()->get());
            // An empty first string is reported at that string and ends the read at once.
            if (from.empty()) {
                problem_at((*pair)[0], key, "nothing to replace: the first string is empty");
                return std::nullopt;
            }
            out.emplace_back(std::move(from), std::move(to));
        }
        if (!array) {
            problem_at(*node, key, "must be a list of [\"from\", \"to\"] pairs of strings");
            return std::nullopt;
        }
        return out;
    }

    // A pattern that must compile.
    std::optional<std::string> pattern(std::string_view key, Need need) {
        const toml::node* node = table_.get(key);
        auto text = utf8(key, need);
        if (!text) {
            return std::nullopt;
        }
        if (text->empty()) {
            problem_at(*node, key, "the pattern is empty");
            return std::nullopt;
        }
        // The pattern is compiled here only to check it. The reported offset counts bytes of the
        // unmasked pattern text.
        if (const auto error = RegexObject::compile_error(*text)) {
            problem_at(*node, key,
                       "the pattern does not compile: " + error->message + " (at byte " +
                           std::to_string(error->offset) + ")");
            return std::nullopt;
        }
        // A pattern that runs out of its budget on a page is reported with this line.
        pattern_lines_[unmask(path(key))] = line_of(node->source());
        return text;
    }

    const toml::table* table(std::string_view key, Need need) {
        const toml::node* node = take(key, need);
        if (!node) {
            return nullptr;
        }
        // Both inline and standard tables pass; the returned pointer points into the parsed
        // document, which lives in parse_rule.
        if (!node->is_table()) {
            problem_at(*node, key, "must be a table");
            return nullptr;
        }
        return node->as_table();
    }

    Reader sub(const toml::table& table, std::string_view key) const {
        return Reader(table, path(key), file_, problems_, pattern_lines_);
    }

    // Reports every key that was never asked for.
    void finish() {
        // Walks the keys actually present and reports each one not in known_ at that key's own
        // line. finish must come after every take on this table, or keys read later would already
        // have been reported as unknown.
        for (const auto& [key, node] : table_) {
            if (!known_.contains(std::string(key.str()))) {
                problem(line_of(key.source()), key.str(), "unknown key");
            }
        }
    }

private:
    const toml::table& table_;
    std::string prefix_;
    const std::string& file_;
    Problems& problems_;
    PatternLines& pattern_lines_;
    std::set<std::string, std::less<>> known_;
};

// The charset the pages are decoded from: "as-is" (the older name of GBK), or any charset the
// program can decode.
std::string charset_of(Reader& r) {
    // A missing decode and "as-is" both give default_page_charset. An unknown charset is reported,
    // yet default_page_charset is still returned so the rest of the table goes on being checked.
    const auto value = r.utf8("decode", Need::optional);
    if (!value || *value == "as-is") {
        return default_page_charset;
    }
    if (!is_known_charset(*value)) {
        r.problem_at_key("decode", "unknown charset \"" + *value + "\"");
        return default_page_charset;
    }
    return *value;
}

// A missing or unknown options value falls back to loose; an unknown one is still reported as a
// problem.
PatternOptions options_of(Reader& r) {
    return r
        .choice<PatternOptions>(
            "options", Need::optional,
            {{"loose", PatternOptions::loose}, {"strict", PatternOptions::strict}})
        .value_or(PatternOptions::loose);
}

// A field: an inline table such as { group = 1, between = ["a", "b"], base = "site-root" }.
std::optional<FieldRule> field(Reader& parent, std::string_view key, Need need) {
    // A field must be a table. A missing optional field returns nullopt, and the caller picks the
    // default.
    const toml::table* table = parent.table(key, need);
    if (!table) {
        return std::nullopt;
    }
    Reader r = parent.sub(*table, key);
    FieldRule f;
    // group ranges from 1 to 99 and defaults to 1.
    f.group = static_cast<int>(r.integer("group", Need::optional, 1, 99).value_or(1));
    f.between = r.markers("between", Need::optional);
    f.before = r.utf8("before", Need::optional).value_or("");
    f.after = r.utf8("after", Need::optional).value_or("");
    f.remove = r.text_list("remove", Need::optional).value_or(std::vector<std::string>{});
    f.repair_when = r.utf8("repair_when", Need::optional).value_or("");
    f.repair_before = r.utf8("repair_before", Need::optional).value_or("");
    // Either both repair keys are set or neither. One without the other is reported at the line of
    // the field's table.
    if (f.repair_when.empty() != f.repair_before.empty()) {
        r.problem(line_of(table->source()), "repair_when",
                  "repair_when and repair_before go together");
    }
    f.base = r.choice<LinkBase>("base", Need::optional,
                                {{"none", LinkBase::none},
                                 {"site-root", LinkBase::site_root},
                                 {"book-link", LinkBase::book_link}})
                 .value_or(LinkBase::none);
    f.prefix = r.utf8("prefix", Need::optional).value_or("");
    f.suffix = r.utf8("suffix", Need::optional).value_or("");
    // Any other key in the field table is reported under the field's path; a misspelt "grup" in
    // search's name gives search.name.grup.
    r.finish();
    return f;
}

// area and pattern are required. max_pages allows 0 to 10000 and defaults to 100; reencode_keyword
// defaults to true.
PagerRule read_pager(Reader& r) {
    PagerRule p;
    if (auto area = r.markers("area", Need::required)) {
        p.area = std::move(*area);
    }
    p.pattern = r.pattern("pattern", Need::required).value_or("");
    p.reencode_keyword = r.boolean("reencode_keyword", Need::optional).value_or(true);
    p.max_pages = static_cast<int>(r.integer("max_pages", Need::optional, 0, 10000).value_or(100));
    r.finish();
    return p;
}

SearchRule read_search(Reader& r) {
    SearchRule s;
    s.path = r.utf8("path", Need::required).value_or("");
    s.tail = r.utf8("tail", Need::optional).value_or("");
    // keyword_charset "utf-8" sets keyword_utf8 and "gbk" clears it; a missing key means UTF-8.
    s.keyword_utf8 =
        r.choice<bool>("keyword_charset", Need::optional, {{"utf-8", true}, {"gbk", false}})
            .value_or(true);
    s.keep_unreserved = r.boolean("keep_unreserved", Need::optional).value_or(true);
    // fetcher "winhttp" sets winhttp; "page" or a missing key clears it.
    s.winhttp = r.choice<bool>("fetcher", Need::optional, {{"page", false}, {"winhttp", true}})
                    .value_or(false);
    s.charset = charset_of(r);
    s.area = r.markers("area", Need::optional);
    s.options = options_of(r);
    // shape is required. When it is missing or unknown, one-per-match is used only so that
    // checking can go on, since the problem already refuses the rule.
    s.shape = r.choice<SearchShape>("shape", Need::required,
                                    {{"one-per-match", SearchShape::one_per_match},
                                     {"paired-matches", SearchShape::paired_matches},
                                     {"names-and-authors", SearchShape::names_and_authors}})
                  .value_or(SearchShape::one_per_match);
    s.pattern = r.pattern("pattern", Need::required).value_or("");
    const bool two_patterns = s.shape == SearchShape::names_and_authors;
    const Need only_two = two_patterns ? Need::required : Need::optional;
    // The author keys belong only to names-and-authors. Taking each stray key marks it known, so
    // it gets this one problem instead of also being an unknown key at finish.
    for (const char* key : {"author_pattern", "author_stride", "require_equal_counts"}) {
        if (!two_patterns && r.has(key)) {
            r.problem_at(*r.take(key, Need::optional), key,
                         "only a names-and-authors search has this key");
        }
    }
    // Here author_pattern is required; author_stride ranges from 1 to 100 and defaults to 1, and
    // require_equal_counts defaults to false.
    if (two_patterns) {
        s.author_pattern = r.pattern("author_pattern", only_two).value_or("");
        s.author_stride =
            static_cast<int>(r.integer("author_stride", Need::optional, 1, 100).value_or(1));
        s.require_equal_counts = r.boolean("require_equal_counts", Need::optional).value_or(false);
    }
    s.report_pattern_errors = r.boolean("report_pattern_errors", Need::optional).value_or(false);
    // name and link are required fields. When either fails, an empty FieldRule lets the reading go
    // on.
    s.name = field(r, "name", Need::required).value_or(FieldRule{});
    s.link = field(r, "link", Need::required).value_or(FieldRule{});
    // A site that lists no authors leaves them empty.
    if (auto author = field(r, "author", Need::optional)) {
        s.author = std::move(*author);
    } else {
        s.author.group = 0;
    }
    // Without a pager table, s.pager stays as SearchRule makes it.
    if (const toml::table* pager = r.table("pager", Need::optional)) {
        Reader p = r.sub(*pager, "pager");
        s.pager = read_pager(p);
    }
    r.finish();
    return s;
}

// Only the keys of the chosen kind are taken, so keys of another kind are reported as unknown by
// finish; kind = "between" with an after key gives chapters.narrowing.after: unknown key. A
// missing or unknown kind falls back to none, which reads no further keys.
void read_narrowing(Reader& parent, ChapterRule& c) {
    const toml::table* table = parent.table("narrowing", Need::optional);
    if (!table) {
        return;
    }
    Reader r = parent.sub(*table, "narrowing");
    c.narrowing =
        r.choice<ChapterNarrowing>("kind", Need::required,
                                   {{"none", ChapterNarrowing::none},
                                    {"after-before", ChapterNarrowing::after_before},
                                    {"between", ChapterNarrowing::between},
                                    {"volume-or-latest", ChapterNarrowing::volume_or_latest}})
            .value_or(ChapterNarrowing::none);
    switch (c.narrowing) {
    case ChapterNarrowing::none:
        break;
    case ChapterNarrowing::after_before:
        c.after = r.utf8("after", Need::required).value_or("");
        c.before = r.utf8("before", Need::required).value_or("");
        break;
    case ChapterNarrowing::between:
        c.start = r.utf8("start", Need::required).value_or("");
        c.end = r.utf8("end", Need::required).value_or("");
        break;
    case ChapterNarrowing::volume_or_latest:
        c.volume_heading = r.utf8("volume_heading", Need::required).value_or("");
        c.volume = r.utf8("volume", Need::required).value_or("");
        c.latest_start = r.utf8("latest_start", Need::required).value_or("");
        c.latest_end = r.utf8("latest_end", Need::required).value_or("");
        break;
    }
    r.finish();
}

ChapterRule read_chapters(Reader& r) {
    ChapterRule c;
    c.charset = charset_of(r);
    c.required_marker = r.utf8("required_marker", Need::optional).value_or("");
    read_narrowing(r, c);
    c.pattern = r.pattern("pattern", Need::required).value_or("");
    c.options = options_of(r);
    c.rows = r.choice<ChapterRows>("rows", Need::optional,
                                   {{"per-match", ChapterRows::per_match},
                                    {"split-first-match", ChapterRows::split_first_match}})
                 .value_or(ChapterRows::per_match);
    // split_at is taken only for split-first-match; with per-match it is reported as an unknown
    // key.
    if (c.rows == ChapterRows::split_first_match) {
        c.split_at = r.utf8("split_at", Need::required).value_or("");
    }
    c.name = field(r, "name", Need::required).value_or(FieldRule{});
    c.link = field(r, "link", Need::required).value_or(FieldRule{});
    r.finish();
    return c;
}

TextRule read_text(Reader& r) {
    TextRule t;
    t.charset = charset_of(r);
    t.start = r.utf8("start", Need::required).value_or("");
    t.end = r.utf8("end", Need::required).value_or("");
    t.replace =
        r.replacements("replace").value_or(std::vector<std::pair<std::string, std::string>>{});
    // cut_before_decoding holds only when start, end and every replaced string are found as whole
    // characters in the charset, and every replacement text encodes to exactly its own UTF-8
    // bytes. One failing pair clears it for the whole rule; with no replace pairs, only start and
    // end decide.
    t.cut_before_decoding =
        finds_whole_characters(t.start, t.charset) && finds_whole_characters(t.end, t.charset);
    for (const auto& [from, to] : t.replace) {
        t.cut_before_decoding = t.cut_before_decoding && finds_whole_characters(from, t.charset) &&
                                encode_exactly(to, t.charset) == Bytes(to);
    }
    t.gbk_bytes = is_gbk_family(t.charset);
    r.finish();
    return t;
}

DetailsRule read_details(Reader& r) {
    DetailsRule d;
    // kind is required. A missing or unknown kind reads as refused, which takes no keys besides
    // decode.
    d.kind = r.choice<DetailsKind>("kind", Need::required,
                                   {{"meta-tags", DetailsKind::meta_tags},
                                    {"table", DetailsKind::table},
                                    {"refused", DetailsKind::refused}})
                 .value_or(DetailsKind::refused);
    d.charset = charset_of(r);
    // Keys are taken only for the chosen kind, so value_end or meta under table, or section under
    // meta-tags, are reported as unknown.
    if (d.kind == DetailsKind::meta_tags) {
        // meta_properties gets one entry per fact, seven in all, in exactly this order, whatever
        // the meta table holds.
        static const std::pair<const char*, const char*> facts[] = {
            {"cover_url", "og:image"},
            {"author", "og:novel:author"},
            {"title", "og:title"},
            {"update_time", "og:novel:update_time"},
            {"status", "og:novel:status"},
            {"latest_chapter", "og:novel:latest_chapter_name"},
            {"description", "og:description"},
        };
        d.value_end = r.utf8("value_end", Need::optional).value_or("\"/>");
        const toml::table* meta = r.table("meta", Need::optional);
        // The meta table is optional. Each fact it names replaces that fact's default property,
        // and a key naming no fact is reported by finish.
        std::optional<Reader> m;
        if (meta) {
            m.emplace(r.sub(*meta, "meta"));
        }
        for (const auto& [fact, property] : facts) {
            d.meta_properties.push_back(m ? m->utf8(fact, Need::optional).value_or(property)
                                          : property);
        }
        if (m) {
            m->finish();
        }
    } else if (d.kind == DetailsKind::table) {
        if (auto section = r.markers("section", Need::required)) {
            d.section = std::move(*section);
        }
        // A fact the rule does not name stays empty.
        FieldRule none;
        none.group = 0;
        d.cover_url = field(r, "cover_url", Need::optional).value_or(none);
        d.update_time = field(r, "update_time", Need::optional).value_or(none);
        d.latest_chapter = field(r, "latest_chapter", Need::optional).value_or(none);
        d.description = field(r, "description", Need::optional).value_or(none);
    }
    r.finish();
    return d;
}

Politeness read_limits(Reader& r) {
    Politeness p;
    // Defaults are 8 connections (range 1 to 256), no interval (0 to 600000 ms) and a 60-second
    // page time-out (1 to 3600 s).
    p.max_connections =
        static_cast<int>(r.integer("max_connections", Need::optional, 1, 256).value_or(8));
    p.min_interval = std::chrono::milliseconds(
        r.integer("min_interval_ms", Need::optional, 0, 600000).value_or(0));
    p.page_timeout =
        std::chrono::seconds(r.integer("page_timeout_s", Need::optional, 1, 3600).value_or(60));
    r.finish();
    return p;
}

} // namespace

// A file that already holds a substitute is refused before parsing, since its text could not be
// put back. A syntax error ends the parse with that one problem. Otherwise every section is read
// even after problems, so one run lists them all.
RuleParse parse_rule(std::string_view toml_text, std::string_view origin) {
    RuleParse out;
    const std::string file(origin);
    int stand_in_line = 0;
    const std::string masked = mask_unsafe_characters(toml_text, stand_in_line);
    if (stand_in_line > 0) {
        out.problems.push_back({file, stand_in_line, "",
                                "holds a private-use character of plane 15 that rule files may "
                                "not contain"});
        return out;
    }
    // The parse runs on the masked text; origin is the source path toml++ gives in the positions
    // it reports.
    toml::parse_result parsed = toml::parse(masked, origin);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        out.problems.push_back(
            {file, line_of(error.source()), "", "TOML syntax: " + unmask(error.description())});
        return out;
    }
    const toml::table& root = parsed.table();
    SourceRule rule;
    rule.file = file;
    Reader r(root, "", file, out.problems, rule.pattern_lines);

    // id ranges from 1 to max_source_id. On failure it is left at 0, but the rule is then refused
    // anyway.
    rule.id = static_cast<int>(r.integer("id", Need::required, 1, max_source_id).value_or(0));
    rule.name = r.utf8("name", Need::required).value_or("");
    // A name that is present but empty adds its own problem. take only fetches the node here,
    // since utf8 has already marked the key known.
    if (r.has("name") && rule.name.empty()) {
        r.problem_at(*r.take("name", Need::required), "name", "must not be empty");
    }
    rule.https = r.choice<bool>("scheme", Need::required, {{"http", false}, {"https", true}})
                     .value_or(false);
    rule.host = r.utf8("host", Need::optional).value_or("");
    rule.probe_keyword = r.utf8("probe_keyword", Need::optional).value_or("");
    rule.verify_tls = r.boolean("verify_tls", Need::optional).value_or(true);
    // A given list replaces the defaults entirely, so an empty list leaves the rule with no
    // challenge markers. A malformed list is reported and the defaults are filled in.
    if (auto markers = r.text_list("challenge_markers", Need::optional)) {
        rule.challenge_markers = std::move(*markers);
    } else {
        for (const char* marker : default_challenge_markers) {
            rule.challenge_markers.emplace_back(marker);
        }
    }
    // Without a limits table, rule.politeness keeps the values Politeness is made with.
    if (const toml::table* limits = r.table("limits", Need::optional)) {
        Reader l = r.sub(*limits, "limits");
        rule.politeness = read_limits(l);
    }
    // search, chapters, text and details are required tables. Each is read by its own sub-reader,
    // which reports its own unknown keys.
    if (const toml::table* search = r.table("search", Need::required)) {
        Reader s = r.sub(*search, "search");
        rule.search = read_search(s);
    }
    if (const toml::table* chapters = r.table("chapters", Need::required)) {
        Reader c = r.sub(*chapters, "chapters");
        rule.chapters = read_chapters(c);
    }
    if (const toml::table* text = r.table("text", Need::required)) {
        Reader t = r.sub(*text, "text");
        rule.text = read_text(t);
    }
    if (const toml::table* details = r.table("details", Need::required)) {
        Reader d = r.sub(*details, "details");
        rule.details = read_details(d);
    }
    // The root finish comes last, after every top-level key has been taken.
    r.finish();
    // Any problem at all, an unknown key among them, keeps the rule from being assigned; out.rule
    // is set only when no problem was recorded.
    if (out.problems.empty()) {
        out.rule = std::move(rule);
    }
    return out;
}

} // namespace tovani
