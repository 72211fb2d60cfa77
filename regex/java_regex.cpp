/*
 * Translates Java regular expressions into PCRE2 syntax and runs them with Java's search and
 * replace rules. A Translator walks the pattern once, appending PCRE2 text as it consumes each
 * construct. Character classes are first built as trees of CharSet unions and CharClass
 * intersections, then rendered, using lookaheads where one PCRE2 class cannot hold them.
 * Backreferences are placed after the walk, once the group count is final. JavaRegex compiles the
 * result with match, depth and heap limits and a per-thread JIT stack and runs each search under a
 * MatchGuard; JavaReplacement turns replacement text into literal and group pieces.
 */
#include "regex/java_regex.h"

// Must precede pcre2.h: width 8 maps the generic pcre2_* names to the UTF-8 code unit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "regex/match_guard_p.h"
#include "text/encoding.h"

namespace tovani {
namespace {

// The same backtracking limits as RegexObject: a runaway pattern gives up within a fraction
// of a second.
constexpr std::uint32_t match_limit = 2'000'000;
// Caps the nesting depth of backtracking within one pcre2_match call.
constexpr std::uint32_t depth_limit = 100'000;
// pcre2_set_heap_limit counts kibibytes, so this allows 64 MiB of backtracking memory.
constexpr std::uint32_t heap_limit_kib = 64 * 1024;
// Each thread's JIT stack starts at 32 KiB and may grow to 1 MiB.
constexpr std::size_t jit_stack_start = 32 * 1024;
constexpr std::size_t jit_stack_max = 1024 * 1024;
// The last Unicode code point: larger escapes are refused, and complements and the "all" category
// end here.
constexpr char32_t max_code_point = 0x10FFFF;

// Translation errors travel as this exception inside the translator only.
struct Refusal {
    std::string message;
    // Byte offset into the Java pattern; refuse clamps it to the pattern's length.
    std::size_t offset;
};

using Range = std::pair<char32_t, char32_t>;

// Declared ahead because CharSet and CharClass hold vectors of each other.
struct CharClass;

// A union of characters: ranges, PCRE2 escapes valid inside a class, and members that no
// PCRE2 class can hold (negated or intersected classes).
struct CharSet {
    // Inclusive code point pairs, in any order and possibly overlapping until normalised sorts and
    // merges them.
    std::vector<Range> ranges;
    // Escape texts such as \d or \p{L}, each valid inside a PCRE2 [...] class and copied into it
    // verbatim.
    std::vector<std::string> escapes;
    // Rendered as extra alternatives beside the [...] class, since their negation or intersection
    // cannot be written inside it.
    std::vector<CharClass> others;

    bool empty() const;
    // Appends all three lists of `other`, leaving its members moved from; duplicate or overlapping
    // ranges are left for normalised.
    void merge(CharSet&& other);
};

// One character out of the intersection of `operands`, or out of its complement.
struct CharClass {
    bool negated = false;
    // Two or more operands come from Java's `&&`; character_class always leaves at least one,
    // possibly empty.
    std::vector<CharSet> operands;
};

bool CharSet::empty() const {
    return ranges.empty() && escapes.empty() && others.empty();
}

void CharSet::merge(CharSet&& other) {
    ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end());
    escapes.insert(escapes.end(), other.escapes.begin(), other.escapes.end());
    for (auto& o : other.others)
        others.push_back(std::move(o));
}

bool is_ascii_alnum(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// -1 marks a non-hex character, which callers use to stop reading digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Upper-case digits without leading zeros; the do-while writes one digit even for 0. Example:
// 0x1F600 gives "\x{1F600}", 7 gives "\x{7}".
std::string hex_escape(char32_t c) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    do {
        hex.insert(hex.begin(), digits[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    return "\\x{" + hex + "}";
}

// A literal character outside a class.
std::string literal_text(char32_t c) {
    // ASCII letters and digits stay bare, and other printable ASCII gets a backslash, which PCRE2
    // reads as that character. Space, controls and non-ASCII become \x{...}. Example: '.' gives
    // "\.", 'é' gives "\x{E9}".
    if (is_surrogate(c))
        return "(?!)"; // a lone surrogate never occurs in UTF-8 text
    if (is_ascii_alnum(c))
        return std::string(1, static_cast<char>(c));
    if (c > 0x20 && c < 0x7F)
        return std::string{'\\', static_cast<char>(c)};
    return hex_escape(c);
}

// A character inside a class.
std::string class_char_text(char32_t c) {
    // As literal_text but without the surrogate case: class_body passes only normalised ranges,
    // which already exclude surrogates.
    if (is_ascii_alnum(c))
        return std::string(1, static_cast<char>(c));
    if (c > 0x20 && c < 0x7F)
        return std::string{'\\', static_cast<char>(c)};
    return hex_escape(c);
}

// Ranges sorted, merged and clipped around the surrogates (which PCRE2 refuses as endpoints).
std::vector<Range> normalised(std::vector<Range> ranges) {
    // Example: (b,d), (a,c), (f,f) sort to (a,c), (b,d), (f,f) and merge into (a,d) and (f,f);
    // (a,c) and (d,e) would join into (a,e), since touching ranges merge too. A range wholly
    // inside the surrogates clips to lo above hi and is dropped.
    std::vector<Range> clipped;
    for (auto [lo, hi] : ranges) {
        if (is_surrogate(lo))
            lo = 0xE000;
        if (is_surrogate(hi))
            hi = 0xD7FF;
        if (lo <= hi)
            clipped.emplace_back(lo, hi);
    }
    std::sort(clipped.begin(), clipped.end());
    std::vector<Range> merged;
    for (const auto& r : clipped) {
        // merged.back().second + 1 is at most 0x110000, far below char32_t's limit, so it cannot
        // wrap.
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

// Gaps between the normalised ranges, from 0 to max_code_point. Example: [('a','z')] gives
// (0,'a'-1) and ('z'+1,max_code_point); an empty input gives the full range. Surrogates clipped
// from the input fall inside a gap and are clipped again when the result is normalised for output.
std::vector<Range> complement(const std::vector<Range>& ranges) {
    std::vector<Range> out;
    char32_t next = 0;
    for (const auto& [lo, hi] : normalised(ranges)) {
        if (lo > next)
            out.emplace_back(next, lo - 1);
        next = hi + 1;
    }
    if (next <= max_code_point)
        out.emplace_back(next, max_code_point);
    return out;
}

// Swaps 'p' and 'P' in the second character, turning \p{X} into \P{X} and back; any other escape
// comes back unchanged.
std::string flip_escape(const std::string& escape) {
    std::string flipped = escape;
    if (flipped.size() >= 2 && (flipped[1] == 'p' || flipped[1] == 'P'))
        flipped[1] = flipped[1] == 'p' ? 'P' : 'p';
    return flipped;
}

// A lone character prints once, two neighbours print as two characters with no dash, and longer
// ranges print as "lo-hi", e.g. (a,a) "a", (a,b) "ab", (a,c) "a-c". The escapes follow the ranges.
std::string class_body(const CharSet& set) {
    std::string body;
    for (const auto& [lo, hi] : normalised(set.ranges)) {
        body += class_char_text(lo);
        if (hi > lo) {
            if (hi > lo + 1)
                body += '-';
            body += class_char_text(hi);
        }
    }
    for (const std::string& escape : set.escapes)
        body += escape;
    return body;
}

std::string class_text(const CharClass& c);

// Ranges and escapes share one [...] class, and each member of `others` becomes its own
// alternative. Example: the single operand of [ab[^c]] gives "(?:[ab]|[^c])". An empty set gives
// (?!), which never matches.
std::string union_text(const CharSet& set) {
    std::vector<std::string> pieces;
    const std::string body = class_body(set);
    if (!body.empty())
        pieces.push_back("[" + body + "]");
    for (const CharClass& other : set.others)
        pieces.push_back(class_text(other));
    if (pieces.empty())
        return "(?!)";
    if (pieces.size() == 1)
        return pieces.front();
    std::string out = "(?:";
    for (std::size_t k = 0; k < pieces.size(); ++k)
        out += (k ? "|" : "") + pieces[k];
    return out + ")";
}

// The PCRE2 text matching one character of `c`, to stand outside any class.
std::string class_text(const CharClass& c) {
    // Fast path for one operand with no nested members, where a single PCRE2 class or a bare
    // escape is enough.
    if (c.operands.size() == 1 && c.operands.front().others.empty()) {
        const CharSet& set = c.operands.front();
        // A lone escape stands without brackets and is negated by swapping p and P; escapes whose
        // second character is 'x' do not take this shortcut.
        if (set.ranges.empty() && set.escapes.size() == 1 && set.escapes.front()[1] != 'x')
            return c.negated ? flip_escape(set.escapes.front()) : set.escapes.front();
        const std::string body = class_body(set);
        if (body.empty())
            return c.negated ? "[\\s\\S]" : "(?!)";
        return std::string(c.negated ? "[^" : "[") + body + "]";
    }
    std::string inner;
    if (c.operands.size() == 1) {
        inner = union_text(c.operands.front());
    } else {
        inner = "(?:";
        // An intersection becomes lookaheads: every operand after the first must match at this
        // position, then the first consumes the character. Example: [a-z&&[^aeiou]] becomes
        // "(?:(?=[^aeiou])[a-z])".
        for (std::size_t k = 1; k < c.operands.size(); ++k)
            inner += "(?=" + union_text(c.operands[k]) + ")";
        inner += union_text(c.operands.front()) + ")";
    }
    // Negating a composite class: a lookahead refuses the composite at this position, then any one
    // character is taken.
    return c.negated ? "(?:(?!" + inner + ")[\\s\\S])" : inner;
}

CharSet escape_set(std::string escape) {
    CharSet set;
    set.escapes.push_back(std::move(escape));
    return set;
}

CharSet ranges_set(std::initializer_list<Range> ranges) {
    CharSet set;
    set.ranges.assign(ranges);
    return set;
}

// Only ASCII letters change; other bytes, UTF-8 sequences included, pass through.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Unicode blocks by Java's names (any case; spaces, '_' and '-' ignored). PCRE2 has no
// blocks, so they become ranges.
std::optional<Range> block_range(std::string_view name) {
    // The name is lower-cased and stripped of spaces, '_' and '-', so "Basic Latin", "BASIC_LATIN"
    // and "basic-latin" all find basiclatin; a name not in the table gives nullopt.
    std::string key;
    for (char c : lower_ascii(name)) {
        if (c != ' ' && c != '_' && c != '-')
            key += c;
    }
    static const std::map<std::string, Range> blocks = {
        {"basiclatin", {0x0000, 0x007F}},
        {"latin1supplement", {0x0080, 0x00FF}},
        {"latinextendeda", {0x0100, 0x017F}},
        {"latinextendedb", {0x0180, 0x024F}},
        {"ipaextensions", {0x0250, 0x02AF}},
        {"spacingmodifierletters", {0x02B0, 0x02FF}},
        {"combiningdiacriticalmarks", {0x0300, 0x036F}},
        {"greek", {0x0370, 0x03FF}},
        {"greekandcoptic", {0x0370, 0x03FF}},
        {"cyrillic", {0x0400, 0x04FF}},
        {"armenian", {0x0530, 0x058F}},
        {"hebrew", {0x0590, 0x05FF}},
        {"arabic", {0x0600, 0x06FF}},
        {"devanagari", {0x0900, 0x097F}},
        {"thai", {0x0E00, 0x0E7F}},
        {"tibetan", {0x0F00, 0x0FFF}},
        {"hanguljamo", {0x1100, 0x11FF}},
        {"latinextendedadditional", {0x1E00, 0x1EFF}},
        {"greekextended", {0x1F00, 0x1FFF}},
        {"generalpunctuation", {0x2000, 0x206F}},
        {"superscriptsandsubscripts", {0x2070, 0x209F}},
        {"currencysymbols", {0x20A0, 0x20CF}},
        {"letterlikesymbols", {0x2100, 0x214F}},
        {"numberforms", {0x2150, 0x218F}},
        {"arrows", {0x2190, 0x21FF}},
        {"mathematicaloperators", {0x2200, 0x22FF}},
        {"miscellaneoustechnical", {0x2300, 0x23FF}},
        {"enclosedalphanumerics", {0x2460, 0x24FF}},
        {"boxdrawing", {0x2500, 0x257F}},
        {"blockelements", {0x2580, 0x259F}},
        {"geometricshapes", {0x25A0, 0x25FF}},
        {"miscellaneoussymbols", {0x2600, 0x26FF}},
        {"dingbats", {0x2700, 0x27BF}},
        {"cjkradicalssupplement", {0x2E80, 0x2EFF}},
        {"kangxiradicals", {0x2F00, 0x2FDF}},
        {"ideographicdescriptioncharacters", {0x2FF0, 0x2FFF}},
        {"cjksymbolsandpunctuation", {0x3000, 0x303F}},
        {"hiragana", {0x3040, 0x309F}},
        {"katakana", {0x30A0, 0x30FF}},
        {"bopomofo", {0x3100, 0x312F}},
        {"hangulcompatibilityjamo", {0x3130, 0x318F}},
        {"kanbun", {0x3190, 0x319F}},
        {"bopomofoextended", {0x31A0, 0x31BF}},
        {"cjkstrokes", {0x31C0, 0x31EF}},
        {"katakanaphoneticextensions", {0x31F0, 0x31FF}},
        {"enclosedcjklettersandmonths", {0x3200, 0x32FF}},
        {"cjkcompatibility", {0x3300, 0x33FF}},
        {"cjkunifiedideographsextensiona", {0x3400, 0x4DBF}},
        {"yijinghexagramsymbols", {0x4DC0, 0x4DFF}},
        {"cjkunifiedideographs", {0x4E00, 0x9FFF}},
        {"hangulsyllables", {0xAC00, 0xD7AF}},
        {"privateusearea", {0xE000, 0xF8FF}},
        {"cjkcompatibilityideographs", {0xF900, 0xFAFF}},
        {"alphabeticpresentationforms", {0xFB00, 0xFB4F}},
        {"verticalforms", {0xFE10, 0xFE1F}},
        {"combininghalfmarks", {0xFE20, 0xFE2F}},
        {"cjkcompatibilityforms", {0xFE30, 0xFE4F}},
        {"smallformvariants", {0xFE50, 0xFE6F}},
        {"halfwidthandfullwidthforms", {0xFF00, 0xFFEF}},
        {"specials", {0xFFF0, 0xFFFF}},
        {"mahjongtiles", {0x1F000, 0x1F02F}},
        {"enclosedalphanumericsupplement", {0x1F100, 0x1F1FF}},
        {"enclosedideographicsupplement", {0x1F200, 0x1F2FF}},
        {"miscellaneoussymbolsandpictographs", {0x1F300, 0x1F5FF}},
        {"emoticons", {0x1F600, 0x1F64F}},
        {"transportandmapsymbols", {0x1F680, 0x1F6FF}},
        {"supplementalsymbolsandpictographs", {0x1F900, 0x1F9FF}},
        {"cjkunifiedideographsextensionb", {0x20000, 0x2A6DF}},
        {"cjkunifiedideographsextensionc", {0x2A700, 0x2B73F}},
        {"cjkunifiedideographsextensiond", {0x2B740, 0x2B81F}},
        {"cjkcompatibilityideographssupplement", {0x2F800, 0x2FA1F}},
    };
    const auto it = blocks.find(key);
    if (it == blocks.end())
        return std::nullopt;
    return it->second;
}

// Case-sensitive check against the one- and two-letter general categories, which PCRE2 accepts in
// \p{..} as written.
bool is_category(std::string_view name) {
    static const std::string_view categories[] = {
        "L",  "Lu", "Ll", "Lt", "Lm", "Lo", "M",  "Mn", "Mc", "Me", "N",  "Nd", "Nl",
        "No", "P",  "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "S",  "Sm", "Sc", "Sk",
        "So", "Z",  "Zs", "Zl", "Zp", "C",  "Cc", "Cf", "Co", "Cs", "Cn"};
    return std::find(std::begin(categories), std::end(categories), name) != std::end(categories);
}

// Beyond the standard categories, LC becomes PCRE2's cased-letter class L&, LD means letters plus
// decimal digits, L1 the range 0 to 0xFF, and "all" every code point.
std::optional<CharSet> category_set(std::string_view name) {
    if (is_category(name))
        return escape_set("\\p{" + std::string(name) + "}");
    if (name == "LC")
        return escape_set("\\p{L&}");
    if (name == "LD") {
        CharSet set;
        set.escapes = {"\\p{L}", "\\p{Nd}"};
        return set;
    }
    if (name == "L1")
        return ranges_set({{0x00, 0xFF}});
    if (name == "all")
        return ranges_set({{0, max_code_point}});
    return std::nullopt;
}

// POSIX classes: ASCII sets, or Unicode ones under UNICODE_CHARACTER_CLASS (always on Android).
std::optional<CharSet> posix_set(std::string_view name, bool unicode) {
    // ASCII is the same in both modes. With `unicode`, most names map to Unicode properties. Graph
    // and Print have no Unicode form here and fall through to their ASCII ranges, as every name
    // does in ASCII mode.
    if (name == "ASCII")
        return ranges_set({{0x00, 0x7F}});
    if (unicode) {
        if (name == "Lower")
            return escape_set("\\p{Lowercase}");
        if (name == "Upper")
            return escape_set("\\p{Uppercase}");
        if (name == "Alpha")
            return escape_set("\\p{Alphabetic}");
        if (name == "Digit")
            return escape_set("\\p{Nd}");
        if (name == "Punct")
            return escape_set("\\p{P}");
        if (name == "Cntrl")
            return escape_set("\\p{Cc}");
        if (name == "Space")
            return escape_set("\\p{White_Space}");
        if (name == "Alnum" || name == "XDigit") {
            CharSet set;
            set.escapes = {name == "Alnum" ? "\\p{Alphabetic}" : "\\p{Hex_Digit}", "\\p{Nd}"};
            return set;
        }
        if (name == "Blank") {
            CharSet set = ranges_set({{'\t', '\t'}});
            set.escapes.push_back("\\p{Zs}");
            return set;
        }
    }
    if (name == "Lower")
        return ranges_set({{'a', 'z'}});
    if (name == "Upper")
        return ranges_set({{'A', 'Z'}});
    if (name == "Alpha")
        return ranges_set({{'a', 'z'}, {'A', 'Z'}});
    if (name == "Digit")
        return ranges_set({{'0', '9'}});
    if (name == "Alnum")
        return ranges_set({{'a', 'z'}, {'A', 'Z'}, {'0', '9'}});
    if (name == "Punct")
        return ranges_set({{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}});
    if (name == "Graph")
        return ranges_set({{'!', '~'}});
    if (name == "Print")
        return ranges_set({{' ', '~'}});
    if (name == "Blank")
        return ranges_set({{' ', ' '}, {'\t', '\t'}});
    if (name == "Cntrl")
        return ranges_set({{0x00, 0x1F}, {0x7F, 0x7F}});
    if (name == "XDigit")
        return ranges_set({{'0', '9'}, {'a', 'f'}, {'A', 'F'}});
    if (name == "Space")
        return ranges_set({{' ', ' '}, {'\t', '\r'}});
    return std::nullopt;
}

// Binary properties after "Is" (Java matches them in any case).
std::optional<CharSet> binary_set(std::string_view name) {
    // The key is lower-cased and stripped of '_', so "White_Space", "WHITESPACE" and "whiteSpace"
    // all find whitespace.
    std::string key = lower_ascii(name);
    key.erase(std::remove(key.begin(), key.end(), '_'), key.end());
    static const std::map<std::string, std::string> escapes = {
        {"alphabetic", "\\p{Alphabetic}"},
        {"letter", "\\p{L}"},
        {"ideographic", "\\p{Ideographic}"},
        {"lowercase", "\\p{Lowercase}"},
        {"uppercase", "\\p{Uppercase}"},
        {"titlecase", "\\p{Lt}"},
        {"whitespace", "\\p{White_Space}"},
        {"control", "\\p{Cc}"},
        {"punctuation", "\\p{P}"},
        {"hexdigit", "\\p{Hex_Digit}"},
        {"joincontrol", "\\p{Join_Control}"},
        {"noncharactercodepoint", "\\p{Noncharacter_Code_Point}"},
        {"assigned", "\\P{Cn}"},
        {"digit", "\\p{Nd}"},
        {"emoji", "\\p{Emoji}"},
        {"emojipresentation", "\\p{Emoji_Presentation}"},
        {"emojimodifier", "\\p{Emoji_Modifier}"},
        {"emojimodifierbase", "\\p{Emoji_Modifier_Base}"},
        {"emojicomponent", "\\p{Emoji_Component}"},
        {"extendedpictographic", "\\p{Extended_Pictographic}"},
    };
    if (const auto it = escapes.find(key); it != escapes.end())
        return escape_set(it->second);
    if (key == "alnum") {
        CharSet set;
        set.escapes = {"\\p{Alphabetic}", "\\p{Nd}"};
        return set;
    }
    if (key == "word") {
        CharSet set;
        set.escapes = {"\\p{Alphabetic}", "\\p{M}", "\\p{Nd}", "\\p{Pc}", "\\p{Join_Control}"};
        return set;
    }
    return std::nullopt;
}

// Matched case-sensitively on the whole name, "java" prefix included; an unknown name gives
// nullopt, which the caller refuses.
std::optional<CharSet> java_method_set(std::string_view name) {
    if (name == "javaLowerCase")
        return escape_set("\\p{Lowercase}");
    if (name == "javaUpperCase")
        return escape_set("\\p{Uppercase}");
    if (name == "javaTitleCase")
        return escape_set("\\p{Lt}");
    if (name == "javaDigit")
        return escape_set("\\p{Nd}");
    if (name == "javaDefined")
        return escape_set("\\P{Cn}");
    if (name == "javaLetter")
        return escape_set("\\p{L}");
    if (name == "javaAlphabetic")
        return escape_set("\\p{Alphabetic}");
    if (name == "javaIdeographic")
        return escape_set("\\p{Ideographic}");
    if (name == "javaSpaceChar")
        return escape_set("\\p{Z}");
    if (name == "javaMirrored")
        return escape_set("\\p{Bidi_Mirrored}");
    if (name == "javaLetterOrDigit") {
        CharSet set;
        set.escapes = {"\\p{L}", "\\p{Nd}"};
        return set;
    }
    if (name == "javaISOControl")
        return ranges_set({{0x00, 0x1F}, {0x7F, 0x9F}});
    if (name == "javaWhitespace") // Character.isWhitespace: separators but no no-break spaces
        return ranges_set({{0x09, 0x0D},
                           {0x1C, 0x20},
                           {0x1680, 0x1680},
                           {0x2000, 0x2006},
                           {0x2008, 0x200A},
                           {0x2028, 0x2029},
                           {0x205F, 0x205F},
                           {0x3000, 0x3000}});
    return std::nullopt;
}

// Only a syntax check on ASCII letters, digits, '_' and ' '. Whether PCRE2 knows the script is
// decided by pcre2_compile, which fails on an unknown name.
bool is_script_name(std::string_view name) {
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return is_ascii_alnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ';
    });
}

// Translates one Java pattern in a single pass. i_ walks the input, and each handler consumes one
// construct and appends PCRE2 text to out_ through emit, which also records whether a quantifier
// may follow. Any error throws a Refusal that run catches, so the handlers never return failure
// codes. translate_java_regex makes a new Translator for each pattern.
class Translator {
public:
    Translator(std::string_view pattern, JavaRegexFlags flags)
        : in_(pattern), flags_(flags), comments_(flags.comments) {}

    JavaRegexTranslation run();

private:
    // Throws a Refusal for run to catch; the offset is clamped so an end-of-input error points at
    // the pattern's length.
    [[noreturn]] void refuse(std::string message, std::size_t at) const {
        throw Refusal{std::move(message), std::min(at, in_.size())};
    }

    // Reads past the end give '\0', so lookahead needs no bounds checks; a real NUL in the pattern
    // reads the same.
    char at(std::size_t k) const { return k < in_.size() ? in_[k] : '\0'; }
    // Decodes one UTF-8 character at k and advances k by its byte length.
    char32_t read_char(std::size_t& k) const {
        char32_t cp = 0;
        k += read_utf8_char(in_, k, cp);
        return cp;
    }

    void skip_comments_and_space();
    void open_group();
    void counted_repetition();
    void escape();
    char32_t escaped_char(std::size_t& k) const;
    char32_t octal(std::size_t& k) const;
    char32_t hex(std::size_t& k) const;
    char32_t unicode(std::size_t& k) const;
    CharClass property(std::size_t& k) const;
    std::optional<CharSet> property_set(std::string_view name) const;
    CharClass character_class();
    void add_property_to(CharSet& set, CharClass&& property) const;
    // Every emitted atom also clears only_flags_so_far_, after which inline (?d) and (?U) can no
    // longer become pattern-wide verbs.
    void emit(std::string text, bool quantifiable) {
        out_ += text;
        can_quantify_ = quantifiable;
        only_flags_so_far_ = false;
    }

    std::string_view in_;
    JavaRegexFlags flags_;
    // Byte offset of the next unread character of in_.
    std::size_t i_ = 0;
    std::string out_;
    // Java's comments mode is applied here, by skipping blanks and '#' comments, and is never
    // passed on to PCRE2.
    bool comments_;
    std::vector<bool> scopes_; // comments mode of each enclosing group
    std::size_t groups_ = 0;   // capturing groups opened so far
    std::vector<std::string> names_;
    std::vector<std::pair<std::size_t, std::size_t>> backrefs_; // (place in out_, number)
    std::vector<std::string> notes_;
    // False at the start and after '(', '|', a quantifier or bare inline flags, where Java refuses
    // *, + and ?.
    bool can_quantify_ = false;
    // True until the first atom; inline flags seen while it holds can apply to the whole pattern.
    bool only_flags_so_far_ = true;
    // With ucp_ below, set from the flags or leading inline flags and written as the (*LF) or
    // (*UCP) verb in front of the result.
    bool unix_lines_ = false;
    bool ucp_ = false;
};

// Skips whitespace, vertical tab included, and '#' comments up to a line end; the line break that
// ends a comment is skipped as whitespace on the loop's next pass.
void Translator::skip_comments_and_space() {
    while (i_ < in_.size()) {
        const char c = in_[i_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r') {
            ++i_;
        } else if (c == '#') {
            while (i_ < in_.size() && in_[i_] != '\n' && in_[i_] != '\r')
                ++i_;
        } else {
            break;
        }
    }
}

// Dispatches on each character until the input ends, then fills in backreferences and prepends
// verbs and global flags. A Refusal stops everything and yields only the error and its offset,
// with no pattern.
JavaRegexTranslation Translator::run() {
    JavaRegexTranslation result;
    try {
        unix_lines_ = flags_.unix_lines;
        // Android always has UNICODE_CHARACTER_CLASS on, so UCP is turned on as well.
        ucp_ = flags_.unicode_character_class || flags_.android;
        while (i_ < in_.size()) {
            if (comments_) {
                // In comments mode, blanks and '#' comments between atoms are dropped before
                // dispatch, and they may run to the end of the input.
                skip_comments_and_space();
                if (i_ >= in_.size())
                    break;
            }
            const char c = in_[i_];
            switch (c) {
            case '\\':
                escape();
                break;
            case '[':
                // The class is parsed fully, then rendered as text that stands alone and can take
                // a quantifier.
                emit(class_text(character_class()), true);
                break;
            case '(':
                open_group();
                break;
            case ')':
                // ')' restores the comments mode saved when its group opened, so an inline (?x)
                // inside a group ends with it.
                if (scopes_.empty())
                    refuse("Unmatched closing ')'", i_);
                comments_ = scopes_.back();
                scopes_.pop_back();
                ++i_;
                emit(")", true);
                break;
            case '*':
            case '+':
            case '?':
                // Java refuses a quantifier with nothing to repeat, e.g. at the start or after
                // '|'.
                if (!can_quantify_)
                    refuse(std::string("Dangling meta character '") + c + "'", i_);
                ++i_;
                out_ += c;
                // A following ? or + makes the quantifier lazy or possessive and is copied with
                // it; can_quantify_ then goes false, so "a**" is refused.
                if (at(i_) == '?' || at(i_) == '+')
                    out_ += in_[i_++];
                can_quantify_ = false;
                break;
            case '{':
                counted_repetition();
                break;
            case '|':
                ++i_;
                emit("|", false);
                break;
            case '^':
            case '$':
            case '.':
                // ^, $ and . pass through unchanged; their line and dotall behaviour comes from
                // the verbs and flags that run prepends.
                ++i_;
                emit(std::string(1, c), true);
                break;
            default: {
                std::size_t k = i_;
                const char32_t cp = read_char(k);
                const std::string_view raw = in_.substr(i_, k - i_);
                i_ = k;
                // Printable characters as written; controls as escapes.
                emit(cp < 0x20 || cp == 0x7F || cp == 0xFFFD ? literal_text(cp) : std::string(raw),
                     true);
                break;
            }
            }
        }
        // Every group must be closed by the end; the offset then points at the end of the pattern.
        if (!scopes_.empty())
            refuse("Unclosed group", in_.size());
    } catch (const Refusal& refusal) {
        result.error = refusal.message;
        result.error_offset = refusal.offset;
        return result;
    }

    // Backreferences to groups the pattern never defines match nothing, as in Java.
    std::string body;
    std::size_t copied = 0;
    // backrefs_ is in pattern order, so out_ is copied in slices between the recorded places.
    // Example: out_ "(a)x" with number 1 recorded at 4 gives "(a)x\g{1}"; number 2 there gives
    // "(a)x(?!)", which never matches.
    for (const auto& [place, number] : backrefs_) {
        body.append(out_, copied, place - copied);
        // The braces in \g{n} keep a literal digit that follows in out_ from extending the group
        // number.
        body += number <= groups_ ? "\\g{" + std::to_string(number) + "}" : "(?!)";
        copied = place;
    }
    body.append(out_, copied);

    // (*LF) makes only \n a line break, for UNIX_LINES; otherwise (*ANY) lets any Unicode newline
    // sequence end a line for ^, $ and '.'.
    std::string prefix = unix_lines_ ? "(*LF)" : "(*ANY)";
    if (ucp_)
        prefix += "(*UCP)";
    std::string global;
    // Only case-insensitive, multiline and dotall become PCRE2 option letters, since comments were
    // consumed during translation. Example: all three with no UCP give "(*ANY)(?ims)" before the
    // body.
    if (flags_.case_insensitive)
        global += 'i';
    if (flags_.multiline)
        global += 'm';
    if (flags_.dotall)
        global += 's';
    if (!global.empty())
        prefix += "(?" + global + ")";
    result.pattern = prefix + body;
    result.notes = std::move(notes_);
    return result;
}

// Handles each form of '(': plain capturing, the fixed forms (?: (?= (?! (?>, lookbehinds, named
// groups and inline flags. Every group form pushes the current comments mode onto scopes_ for the
// matching ')' to restore.
void Translator::open_group() {
    const std::size_t start = i_;
    if (at(i_ + 1) != '?') {
        ++i_;
        ++groups_;
        scopes_.push_back(comments_);
        emit("(", false);
        return;
    }
    std::size_t k = i_ + 2;
    const char kind = at(k);
    switch (kind) {
    case ':':
    case '=':
    case '!':
    case '>':
        i_ = k + 1;
        scopes_.push_back(comments_);
        emit(std::string("(?") + kind, false);
        return;
    case '<': {
        if (at(k + 1) == '=' || at(k + 1) == '!') {
            i_ = k + 2;
            scopes_.push_back(comments_);
            emit(std::string("(?<") + at(k + 1), false);
            return;
        }
        // Java group names are an ASCII letter followed by ASCII letters and digits, and must end
        // at '>'.
        std::size_t n = k + 1;
        if (!is_ascii_letter(static_cast<unsigned char>(at(n))))
            refuse("capturing group name does not start with a Latin letter", n);
        while (n < in_.size() && is_ascii_alnum(static_cast<unsigned char>(in_[n])))
            ++n;
        if (at(n) != '>')
            refuse("named capturing group is missing trailing '>'", n);
        std::string name(in_.substr(k + 1, n - k - 1));
        // Duplicate names are refused; names_ also lets \k<name> check that a name was defined
        // earlier.
        if (std::find(names_.begin(), names_.end(), name) != names_.end())
            refuse("Named capturing group <" + name + "> is already defined", k + 1);
        names_.push_back(name);
        // A named group is counted in groups_, since it is numbered as well.
        ++groups_;
        i_ = n + 1;
        scopes_.push_back(comments_);
        emit("(?<" + name + ">", false);
        return;
    }
    default:
        break;
    }
    // Inline flags: (?idmsuxU-idmsuxU) or (?idmsux-idmsux:X).
    std::string on, off;
    bool negative = false;
    bool comments = comments_;
    bool unix_lines = false, ucp = false;
    // Reads flag letters up to ')' or ':'. The first '-' switches to the off side; a second '-',
    // an unknown letter, or the end of input (read as '\0') is refused.
    for (;; ++k) {
        const char f = at(k);
        if (f == '-' && !negative) {
            negative = true;
            continue;
        }
        if (f == ')' || f == ':')
            break;
        switch (f) {
        case 'i':
        case 'm':
        case 's':
            (negative ? off : on) += f;
            break;
        // x is applied by the translator itself, so it never reaches the PCRE2 flags.
        case 'x':
            comments = !negative;
            break;
        case 'u':
            break; // PCRE2 in UTF mode folds case by Unicode already
        case 'd':
            unix_lines = !negative;
            break;
        case 'U':
            ucp = !negative;
            break;
        default:
            if (f == '#' || f == '|' || f == 'P' || f == 'R' || f == '(' || f == '&' || f == '+' ||
                (f >= '0' && f <= '9'))
                refuse("Unknown group type", k);
            refuse("Unknown inline modifier", k);
        }
    }
    const bool is_group = at(k) == ':';
    // Newlines and Unicode classes are set once for the whole pattern, by verbs at its start.
    const bool global = only_flags_so_far_ && !is_group;
    // (?U) anywhere else is refused, since UCP is a pattern-wide verb; on Android it is already on
    // for the whole pattern, so it passes.
    if (ucp && !global && !flags_.android)
        refuse("(?U) is supported only at the start of the pattern", start);
    ucp_ = ucp_ || ucp;
    // (?d) takes effect only as the leading (*LF); elsewhere it is dropped and a note records
    // where.
    if (unix_lines && global)
        unix_lines_ = true;
    else if (unix_lines)
        notes_.push_back("(?d) at byte " + std::to_string(start) +
                         " dropped: Java's line terminators still end lines there");
    i_ = k + 1;
    // Only i, m and s reach PCRE2. Example: "(?ix-s)" emits "(?i-s)" and turns comments mode on,
    // while "(?x)" alone emits nothing.
    std::string flags_text;
    if (!on.empty() || !off.empty())
        flags_text = on + (off.empty() ? "" : "-" + off);
    // Flags with ':' apply inside the group only: the outer comments mode is pushed first and
    // comes back at ')'.
    if (is_group) {
        scopes_.push_back(comments_);
        comments_ = comments;
        emit("(?" + flags_text + ":", false);
        return;
    }
    // Bare flags hold until the enclosing group ends, as PCRE2 scopes them; scopes_ then restores
    // comments_ at that ')'.
    comments_ = comments;
    if (!flags_text.empty())
        out_ += "(?" + flags_text + ")";
    // Bare flags are not an atom, so a quantifier right after them is refused. emit is not called,
    // so only_flags_so_far_ keeps its value and several leading flag groups can all be global.
    can_quantify_ = false;
}

// Checks Java's {n}, {n,} and {n,m} and copies the text unchanged, together with any lazy or
// possessive mark after it. A '{' not followed by a digit is refused.
void Translator::counted_repetition() {
    const std::size_t start = i_;
    std::size_t k = i_ + 1;
    if (!(at(k) >= '0' && at(k) <= '9'))
        refuse("Illegal repetition", start);
    auto number = [&](std::size_t& p) {
        unsigned long long n = 0;
        while (at(p) >= '0' && at(p) <= '9') {
            // Refused once the value passes 0x7FFFFFFF, before further digits could overflow the
            // unsigned long long.
            n = n * 10 + static_cast<unsigned>(at(p) - '0');
            if (n > 0x7FFFFFFF)
                refuse("Illegal repetition range", start);
            ++p;
        }
        return n;
    };
    const auto low = number(k);
    if (at(k) == ',') {
        ++k;
        if (at(k) >= '0' && at(k) <= '9') {
            const auto high = number(k);
            if (high < low)
                refuse("Illegal repetition range", start);
        }
    }
    if (at(k) != '}')
        refuse("Unclosed counted closure", k);
    ++k;
    if (low > 65535)
        refuse("Repetition count above 65535 is not supported", start);
    if (!can_quantify_)
        out_ += "(?:)"; // Java repeats the empty string here
    out_.append(in_.substr(start, k - start));
    if (at(k) == '?' || at(k) == '+')
        out_ += in_[k++];
    i_ = k;
    can_quantify_ = false;
    only_flags_so_far_ = false;
}

// Reads the digits of Java's \0 escape: one to three octal digits, the third only when the first
// is 0 to 3, so the value stays at most 0377. Example: "\0101" gives 65 ('A'); "\0477" reads 047
// and leaves '7' as a literal.
char32_t Translator::octal(std::size_t& k) const {
    auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
    const char n = at(k);
    if (!is_octal(n))
        refuse("Illegal octal escape sequence", k);
    ++k;
    char32_t value = static_cast<char32_t>(n - '0');
    if (is_octal(at(k))) {
        value = value * 8 + static_cast<char32_t>(at(k) - '0');
        ++k;
        if (is_octal(at(k)) && n <= '3') {
            value = value * 8 + static_cast<char32_t>(at(k) - '0');
            ++k;
        }
    }
    return value;
}

// \xhh takes exactly two hex digits. \x{h…} takes any number of digits, checked after each one so
// the value never passes 0x10FFFF and the shift cannot overflow. Anything else is refused.
char32_t Translator::hex(std::size_t& k) const {
    const std::size_t start = k;
    if (hex_value(at(k)) >= 0 && hex_value(at(k + 1)) >= 0) {
        const auto value = static_cast<char32_t>(hex_value(at(k)) * 16 + hex_value(at(k + 1)));
        k += 2;
        return value;
    }
    if (at(k) == '{' && hex_value(at(k + 1)) >= 0) {
        ++k;
        char32_t value = 0;
        while (hex_value(at(k)) >= 0) {
            value = (value << 4) + static_cast<char32_t>(hex_value(at(k)));
            if (value > max_code_point)
                refuse("Hexadecimal codepoint is too big", start);
            ++k;
        }
        if (at(k) != '}')
            refuse("Unclosed hexadecimal escape sequence", k);
        ++k;
        return value;
    }
    refuse("Illegal hexadecimal escape sequence", start);
}

char32_t Translator::unicode(std::size_t& k) const {
    auto four = [&](std::size_t p) -> std::optional<char32_t> {
        char32_t value = 0;
        for (std::size_t d = 0; d < 4; ++d) {
            const int h = hex_value(at(p + d));
            if (h < 0)
                return std::nullopt;
            value = (value << 4) + static_cast<char32_t>(h);
        }
        return value;
    };
    const std::optional<char32_t> unit = four(k);
    if (!unit)
        refuse("Illegal Unicode escape sequence", k);
    k += 4;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && at(k) == '\\' && at(k + 1) == 'u') {
        const std::optional<char32_t> low = four(k + 2);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            k += 6;
            return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        }
    }
    return *unit;
}

// The character of a single-character escape `\e…` whose letter is at `k` (k moves past it);
// 0x110000 when the escape is not a single character.
char32_t Translator::escaped_char(std::size_t& k) const {
    const char e = at(k);
    switch (e) {
    case '0':
        ++k;
        return octal(k);
    case 'x':
        ++k;
        return hex(k);
    case 'u':
        ++k;
        return unicode(k);
    case 'c':
        // \c needs one more byte, and the result is that byte XOR 64, so \cA gives 1 and \c? gives
        // 0x7F.
        if (k + 1 >= in_.size())
            refuse("Illegal control escape sequence", k);
        k += 2;
        return static_cast<char32_t>(static_cast<unsigned char>(in_[k - 1]) ^ 64);
    case 't':
        ++k;
        return '\t';
    case 'n':
        ++k;
        return '\n';
    case 'r':
        ++k;
        return '\r';
    case 'f':
        ++k;
        return '\f';
    case 'a':
        ++k;
        return 0x07;
    case 'e':
        ++k;
        return 0x1B;
    default:
        break;
    }
    if (!is_ascii_alnum(static_cast<unsigned char>(e))) {
        return read_char(k); // an escaped non-alphanumeric character is itself
    }
    // Any other ASCII letter or digit gives the 0x110000 sentinel, which callers refuse as an
    // illegal escape.
    return 0x110000;
}

// Resolves a property name in this order: key=value forms (script, block, general category); In
// plus a block; Is plus a binary property, category, POSIX class or script; java plus a method;
// then bare POSIX names and categories. Example: "IsLatin" matches no binary, category or POSIX
// name and becomes \p{sc:Latin}.
std::optional<CharSet> Translator::property_set(std::string_view name) const {
    const std::size_t equals = name.find('=');
    if (equals != std::string_view::npos) {
        // The key is compared case-insensitively; the value keeps its case for scripts and
        // categories.
        const std::string key = lower_ascii(name.substr(0, equals));
        const std::string_view value = name.substr(equals + 1);
        if ((key == "script" || key == "sc") && is_script_name(value))
            return escape_set("\\p{sc:" + std::string(value) + "}");
        if (key == "block" || key == "blk") {
            if (const auto range = block_range(value))
                return ranges_set({*range});
            return std::nullopt;
        }
        if (key == "general_category" || key == "gc")
            return category_set(value);
        return std::nullopt;
    }
    if (name.substr(0, 2) == "In") {
        if (const auto range = block_range(name.substr(2)))
            return ranges_set({*range});
        return std::nullopt;
    }
    if (name.substr(0, 2) == "Is") {
        const std::string_view rest = name.substr(2);
        if (auto set = binary_set(rest))
            return set;
        if (auto set = category_set(rest))
            return set;
        if (auto set = posix_set(rest, ucp_))
            return set;
        if (is_script_name(rest))
            return escape_set("\\p{sc:" + std::string(rest) + "}");
        return std::nullopt;
    }
    if (name.substr(0, 4) == "java")
        return java_method_set(name);
    if (auto set = posix_set(name, ucp_))
        return set;
    return category_set(name);
}

// `\p…` or `\P…` with `k` at the letter p/P.
CharClass Translator::property(std::size_t& k) const {
    // Accepts \pL with a one-byte name, or \p{Name}, where the first '}' ends the name. An empty
    // or unknown name is refused at the offset of the backslash.
    const bool negated = at(k) == 'P';
    const std::size_t start = k - 1;
    ++k;
    std::string name;
    if (at(k) == '{') {
        const std::size_t close = in_.find('}', k);
        if (close == std::string_view::npos)
            refuse("Unclosed character family", k);
        name = std::string(in_.substr(k + 1, close - k - 1));
        k = close + 1;
    } else if (k < in_.size()) {
        name = std::string(1, in_[k]);
        ++k;
    } else {
        refuse("Illegal character family escape", start);
    }
    if (name.empty())
        refuse("Empty character family", start);
    std::optional<CharSet> set = property_set(name);
    if (!set)
        refuse("Unknown character property name {" + name + "}", start);
    CharClass c;
    c.negated = negated;
    c.operands.push_back(std::move(*set));
    return c;
}

// Folds a \p or \P into a class being built. A positive property merges in, a negated single
// escape flips p and P, and a negated set of plain ranges becomes its complement. Any other
// negation stays a nested member, rendered outside the brackets. Example: [\P{InGreek}x] holds the
// ranges around 0x370–0x3FF plus x.
void Translator::add_property_to(CharSet& set, CharClass&& property) const {
    CharSet& members = property.operands.front();
    if (!property.negated) {
        set.merge(std::move(members));
    } else if (members.ranges.empty() && members.escapes.size() == 1) {
        set.escapes.push_back(flip_escape(members.escapes.front()));
    } else if (members.escapes.empty()) {
        for (const Range& r : complement(members.ranges))
            set.ranges.push_back(r);
    } else {
        set.others.push_back(std::move(property));
    }
}

// Translates one backslash escape outside a class, with i_ at the backslash. Group and named
// references, \Q quoting, shorthand classes and properties are handled first; anything else must
// stand for a single character.
void Translator::escape() {
    const std::size_t start = i_;
    std::size_t k = i_ + 1;
    if (k >= in_.size())
        refuse("Unexpected internal error: a trailing backslash", start);
    const char e = in_[k];
    switch (e) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
        // Java takes further digits while the number stays within the groups opened so far.
        std::size_t number = static_cast<std::size_t>(e - '0');
        ++k;
        // Example: with 12 groups open, "\13" is group 1 followed by a literal '3'; with 13 open
        // it is group 13.
        while (at(k) >= '0' && at(k) <= '9') {
            const std::size_t longer = number * 10 + static_cast<std::size_t>(at(k) - '0');
            if (longer > groups_)
                break;
            number = longer;
            ++k;
        }
        i_ = k;
        // Only the place in out_ is recorded; run writes the reference once the final group count
        // is known.
        backrefs_.emplace_back(out_.size(), number);
        can_quantify_ = true;
        only_flags_so_far_ = false;
        return;
    }
    case 'k': {
        // The name must already be defined, so a \k<name> written before its group is refused.
        if (at(k + 1) != '<')
            refuse("\\k is not followed by '<' for named capturing group", k);
        const std::size_t close = in_.find('>', k + 2);
        if (close == std::string_view::npos)
            refuse("named capturing group is missing trailing '>'", k);
        const std::string name(in_.substr(k + 2, close - k - 2));
        if (std::find(names_.begin(), names_.end(), name) == names_.end())
            refuse("named capturing group <" + name + "> does not exist", k);
        i_ = close + 1;
        emit("\\k<" + name + ">", true);
        return;
    }
    case 'Q': {
        // An unterminated \Q quotes the rest of the pattern.
        const std::size_t end = in_.find("\\E", k + 1);
        const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
        // Each quoted character is an atom of its own: a quantifier after \E takes the last.
        for (std::size_t p = k + 1; p < stop;)
            emit(literal_text(read_char(p)), true);
        i_ = end == std::string_view::npos ? in_.size() : end + 2;
        return;
    }
    // A stray \E with no \Q before it is dropped.
    case 'E':
        i_ = k + 1;
        return;
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
    case 'h':
    case 'H':
    case 'v':
    case 'V':
    case 'R':
    case 'X':
    case 'B':
    case 'A':
    case 'G':
    case 'Z':
    case 'z':
        // These escapes are written alike in PCRE2 and pass through; under (*UCP), \d, \s and \w
        // follow Unicode properties.
        i_ = k + 1;
        emit(std::string{'\\', e}, true);
        return;
    case 'b':
        // \b{...} boundary forms are refused; a plain \b passes through.
        if (at(k + 1) == '{')
            refuse("\\b{g} is not supported", start);
        i_ = k + 1;
        emit("\\b", true);
        return;
    case 'p':
    case 'P': {
        // A property outside a class is rendered on its own, e.g. \P{L} comes out as "\P{L}".
        CharClass c = property(k);
        i_ = k;
        emit(class_text(c), true);
        return;
    }
    case 'N':
        refuse("\\N{name} is not supported", start);
    default:
        break;
    }
    const char32_t c = escaped_char(k);
    if (c > max_code_point)
        refuse("Illegal/unsupported escape sequence", start);
    i_ = k;
    emit(literal_text(c), true);
}

// Parses one [...] into a CharClass, with i_ at '['. Members gather in `current` until '&&' closes
// an operand or ']' ends the class. Nested classes merge in when plain, or else stay nested
// members. A ']' right after '[' or '[^' is a literal member.
CharClass Translator::character_class() {
    const std::size_t start = i_;
    ++i_;
    CharClass result;
    if (at(i_) == '^') {
        result.negated = true;
        ++i_;
    }
    CharSet current;
    bool first = true;
    for (;;) {
        // Comments mode drops blanks and '#' comments inside classes too.
        if (comments_)
            skip_comments_and_space();
        if (i_ >= in_.size())
            refuse("Unclosed character class", start);
        const char c = in_[i_];
        if (c == '[') {
            CharClass nested = character_class();
            // A plain nested class merges as a union; a negated or intersected one must stay a
            // separate member.
            if (!nested.negated && nested.operands.size() == 1)
                current.merge(std::move(nested.operands.front()));
            else
                current.others.push_back(std::move(nested));
            first = false;
            continue;
        }
        // '&&' closes the current operand; the operands are intersected when rendered.
        if (c == '&' && at(i_ + 1) == '&') {
            i_ += 2;
            result.operands.push_back(std::move(current));
            current = CharSet{};
            first = false;
            continue;
        }
        if (c == ']' && !first) {
            ++i_;
            break;
        }
        first = false;

        // One member: a character (which may start a range) or a class escape.
        const std::size_t item = i_;
        std::optional<char32_t> single;
        if (c == '\\') {
            std::size_t k = i_ + 1;
            const char e = at(k);
            switch (e) {
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W':
            case 'h':
            case 'H':
            case 'v':
            case 'V':
                // Shorthand classes go in as escapes and cannot start a range.
                current.escapes.push_back(std::string{'\\', e});
                i_ = k + 1;
                continue;
            case 'p':
            case 'P': {
                CharClass p = property(k);
                i_ = k;
                add_property_to(current, std::move(p));
                continue;
            }
            case 'Q': {
                const std::size_t end = in_.find("\\E", k + 1);
                const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
                for (std::size_t p = k + 1; p < stop;) {
                    const char32_t q = read_char(p);
                    // Each quoted character becomes a one-character range, and none of them starts
                    // a range.
                    current.ranges.emplace_back(q, q);
                }
                i_ = end == std::string_view::npos ? in_.size() : end + 2;
                continue;
            }
            case 'E':
                i_ = k + 1;
                continue;
            default:
                break;
            }
            const char32_t ch = escaped_char(k);
            if (ch > max_code_point)
                refuse("Illegal/unsupported escape sequence", item);
            single = ch;
            i_ = k;
        } else {
            std::size_t k = i_;
            single = read_char(k);
            i_ = k;
        }
        // A range `a-z`; a '-' before ']' or '[' is a character of its own.
        if (at(i_) == '-' && at(i_ + 1) != ']' && at(i_ + 1) != '[' && i_ + 1 < in_.size()) {
            std::size_t k = i_ + 1;
            char32_t high = 0;
            if (in_[k] == '\\') {
                ++k;
                high = escaped_char(k);
                if (high > max_code_point)
                    refuse("Illegal character range", item);
            } else {
                high = read_char(k);
            }
            // A reversed range such as z-a is refused; the high end may itself be an escape like
            // \x{FF}.
            if (high < *single)
                refuse("Illegal character range", item);
            current.ranges.emplace_back(*single, high);
            i_ = k;
        } else {
            current.ranges.emplace_back(*single, *single);
        }
    }
    result.operands.push_back(std::move(current));
    // Java ignores an empty side of `&&` ("[a&&]" is "[a]").
    if (result.operands.size() > 1) {
        std::vector<CharSet> kept;
        for (auto& operand : result.operands) {
            if (!operand.empty())
                kept.push_back(std::move(operand));
        }
        result.operands = std::move(kept);
        if (result.operands.empty())
            result.operands.emplace_back();
    }
    return result;
}

// ---- PCRE2 -----------------------------------------------------------------------------------

pcre2_jit_stack* thread_jit_stack(void*) {
    // One JIT stack per thread, made on first use and kept for the thread's life.
    thread_local struct Holder {
        // pcre2_jit_stack_assign makes PCRE2 call this for each JIT match; a thread_local stack
        // lets many threads run one compiled pattern at once without sharing a stack.
        pcre2_jit_stack* stack = pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr);
        // Freed when the thread ends; a failed create leaves it null and there is nothing to free.
        ~Holder() {
            if (stack)
                pcre2_jit_stack_free(stack);
        }
    } holder;
    return holder.stack;
}

// Holds up to 256 code units; a longer message is truncated by PCRE2.
std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

// Byte length of the character at `at`, for stepping past an empty match; at or past the end it
// gives 1, which ends the loop in find_all.
std::size_t char_length_at(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return 1;
    char32_t cp = 0;
    return read_utf8_char(text, at, cp);
}

} // namespace

JavaRegexTranslation translate_java_regex(std::string_view java_pattern, JavaRegexFlags flags) {
    Translator translator(java_pattern, flags);
    return translator.run();
}

// Gives an empty view for an index past the groups, for a group that did not take part, or for
// offsets that do not fit within `subject`.
std::string_view JavaMatch::group(std::string_view subject, std::size_t index) const {
    if (index >= groups.size() || !groups[index])
        return {};
    const auto [start, end] = *groups[index];
    if (start > end || end > subject.size())
        return {};
    return subject.substr(start, end - start);
}

// Shared by every copy of a JavaRegex through shared_ptr; it owns the PCRE2 code and match
// context, freed when the last copy goes.
struct JavaRegex::Code {
    std::string pattern;
    std::string origin;
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    std::size_t groups = 0;
    // Group names mapped to their numbers, read from PCRE2's name table; std::less<> allows lookup
    // by string_view.
    std::map<std::string, std::size_t, std::less<>> names;

    ~Code() {
        if (context)
            pcre2_match_context_free(context);
        if (code)
            pcre2_code_free(code);
    }

    // One search, counted against `guard`'s budget.
    JavaSearch match(std::string_view text, std::size_t from, std::uint32_t options,
                     detail::MatchGuard& guard) const {
        JavaSearch result;
        // A start past the end gives no match and no stop.
        if (from > text.size())
            return result;
        // Match data is made for each call, sized for the pattern's groups, and freed at the end;
        // a failed allocation gives an empty result.
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
        if (!data)
            return result;
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   from, options, data, context);
        if (rc >= 0) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
            // A positive rc is one more than the highest group set, so later groups stay unset. An
            // rc of 0, which PCRE2 returns when the ovector is too small, reads every group.
            const auto pairs = static_cast<std::size_t>(rc == 0 ? groups + 1 : rc);
            JavaMatch match;
            match.groups.resize(groups + 1);
            for (std::size_t g = 0; g < pairs && g <= groups; ++g) {
                // Groups that did not take part stay nullopt.
                if (ovector[2 * g] != PCRE2_UNSET)
                    match.groups[g] = std::make_pair(ovector[2 * g], ovector[2 * g + 1]);
            }
            result.match = std::move(match);
        } else {
            // A negative rc, meaning no match or an error, is classified by the guard, and
            // limit_hit follows from the stop it reports.
            result.stop = guard.stop_for(rc);
            result.limit_hit = result.stop != MatchStop::none;
        }
        pcre2_match_data_free(data);
        return result;
    }

    // What a run gives when its budget is spent before it starts.
    static JavaSearch out_of_time() {
        return JavaSearch{.limit_hit = true, .stop = MatchStop::time};
    }
};

// Translates first, keeping a translation error's offset in the Java pattern. A PCRE2 compile
// error is reported at offset 0, since PCRE2's offset would point into the translated text.
JavaRegexCompile JavaRegex::compile(std::string_view java_pattern, JavaRegexFlags flags,
                                    std::string origin) {
    JavaRegexCompile result;
    JavaRegexTranslation translation = translate_java_regex(java_pattern, flags);
    if (!translation.ok()) {
        result.error = JavaRegexError{translation.error, translation.error_offset};
        return result;
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF reads the pattern and subjects as UTF-8, and PCRE2_MATCH_INVALID_UTF lets subjects
    // with malformed UTF-8 be searched instead of refused.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translation.pattern.data()),
                                     translation.pattern.size(),
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT,
                                     &error, &offset, nullptr); // callouts keep the time budget
    if (!code) {
        result.error = JavaRegexError{pcre2_message(error), 0};
        return result;
    }
    auto compiled = std::make_shared<Code>();
    compiled->pattern = std::string(java_pattern);
    compiled->origin = std::move(origin);
    compiled->code = code;
    // PCRE2 10.42's JIT misses lookbehinds of multi-byte characters on subjects that may be
    // malformed ("(?<=作者：)" finds nothing): such patterns run in the interpreter.
    const bool lookbehind = translation.pattern.find("(?<=") != std::string::npos ||
                            translation.pattern.find("(?<!") != std::string::npos;
    if (!lookbehind)
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // else, or without JIT, the interpreter runs
    compiled->context = pcre2_match_context_create(nullptr);
    // If the context cannot be made, matching runs with PCRE2's default limits and no guard.
    if (compiled->context) {
        // The three limits bound each pcre2_match call, turning runaway backtracking into an error
        // code.
        pcre2_set_match_limit(compiled->context, match_limit);
        pcre2_set_depth_limit(compiled->context, depth_limit);
        pcre2_set_heap_limit(compiled->context, heap_limit_kib);
        pcre2_jit_stack_assign(compiled->context, thread_jit_stack, nullptr);
        detail::MatchGuard::attach(compiled->context);
    }
    std::uint32_t capture_count = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    compiled->groups = capture_count;
    std::uint32_t name_count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    // Each name-table entry is a big-endian 16-bit group number followed by the NUL-terminated
    // name, with entries entry_size bytes apart.
    for (std::uint32_t n = 0; n < name_count; ++n) {
        const PCRE2_SPTR entry = table + n * entry_size;
        const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
        compiled->names.emplace(reinterpret_cast<const char*>(entry + 2), number);
    }
    JavaRegex regex;
    regex.code_ = std::move(compiled);
    result.regex = std::move(regex);
    return result;
}

const std::string& JavaRegex::pattern() const {
    return code_->pattern;
}

const std::string& JavaRegex::origin() const {
    return code_->origin;
}

std::size_t JavaRegex::group_count() const {
    return code_->groups;
}

std::optional<std::size_t> JavaRegex::group_number(std::string_view name) const {
    const auto it = code_->names.find(name);
    if (it == code_->names.end())
        return std::nullopt;
    return it->second;
}

// Checks the guard before searching: when it reports time already spent, a time stop comes back
// without running PCRE2.
JavaSearch JavaRegex::search(std::string_view text, std::size_t from) const {
    detail::MatchGuard guard(nullptr, code_->origin);
    if (guard.out_of_time())
        return Code::out_of_time();
    return code_->match(text, from, 0, guard);
}

std::optional<JavaMatch> JavaRegex::find(std::string_view text, std::size_t from) const {
    return search(text, from).match;
}

// ANCHORED plus ENDANCHORED require the match to span all of `text`, as Java's matches() does.
JavaSearch JavaRegex::search_whole(std::string_view text) const {
    detail::MatchGuard guard(nullptr, code_->origin);
    if (guard.out_of_time())
        return Code::out_of_time();
    return code_->match(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, guard);
}

bool JavaRegex::matches(std::string_view text) const {
    return search_whole(text).match.has_value();
}

// Finds all matches under one guard. After a non-empty match the next search starts at its end.
// After an empty match it starts one character later, so the empty pattern on "ab" matches at 0, 1
// and 2.
JavaMatches JavaRegex::find_all(std::string_view text) const {
    JavaMatches all;
    detail::MatchGuard guard(nullptr, code_->origin);
    if (guard.out_of_time())
        return JavaMatches{.limit_hit = true, .stop = MatchStop::time};
    std::size_t from = 0;
    while (from <= text.size()) {
        JavaSearch found = code_->match(text, from, 0, guard);
        // The loop ends at the first miss; a limit stop then marks the whole result, keeping the
        // matches found before it.
        if (!found.match) {
            all.limit_hit = found.limit_hit;
            all.stop = found.stop;
            break;
        }
        const auto [start, end] = *found.match->groups[0];
        from = end > start ? end : end + char_length_at(text, end);
        all.matches.push_back(std::move(*found.match));
    }
    return all;
}

// find_all gives ordered, non-overlapping matches, so `copied` only moves forward; after a limit
// stop, the text past the last match found is copied unchanged.
JavaReplaceResult JavaRegex::replace_all(std::string_view text,
                                         const JavaReplacement& replacement) const {
    JavaReplaceResult result;
    const JavaMatches all = find_all(text);
    std::size_t copied = 0;
    for (const JavaMatch& match : all.matches) {
        const auto [start, end] = *match.groups[0];
        result.text.append(text.substr(copied, start - copied));
        replacement.append_to(result.text, text, match);
        copied = end;
    }
    result.text.append(text.substr(copied));
    result.limit_hit = all.limit_hit;
    result.stop = all.stop;
    return result;
}

JavaReplaceResult JavaRegex::replace_first(std::string_view text,
                                           const JavaReplacement& replacement) const {
    JavaReplaceResult result;
    const JavaSearch found = search(text);
    result.limit_hit = found.limit_hit;
    result.stop = found.stop;
    // With no match, or after a stop, the text comes back whole, with the stop reported.
    if (!found.match) {
        result.text = std::string(text);
        return result;
    }
    const auto [start, end] = *found.match->groups[0];
    result.text = std::string(text.substr(0, start));
    replacement.append_to(result.text, text, *found.match);
    result.text.append(text.substr(end));
    return result;
}

// Searches first, so a text with no match comes back unchanged even when the replacement would not
// compile. Otherwise the replacement is compiled against this regex's groups, and the overload
// taking a JavaReplacement runs, which searches again.
JavaReplaceResult JavaRegex::replace_all(std::string_view text,
                                         std::string_view replacement) const {
    detail::MatchGuard guard(nullptr, code_->origin); // one budget for both steps
    const JavaSearch first = search(text);
    if (!first.match)
        return JavaReplaceResult{
            .text = std::string(text), .limit_hit = first.limit_hit, .stop = first.stop};
    JavaReplacementCompile compiled = JavaReplacement::compile(replacement, *this);
    if (!compiled.ok())
        return JavaReplaceResult{.error = compiled.error, .failed = true};
    return replace_all(text, *compiled.replacement);
}

// As replace_all above, but only the first match is replaced.
JavaReplaceResult JavaRegex::replace_first(std::string_view text,
                                           std::string_view replacement) const {
    detail::MatchGuard guard(nullptr, code_->origin); // one budget for both steps
    const JavaSearch first = search(text);
    if (!first.match)
        return JavaReplaceResult{
            .text = std::string(text), .limit_hit = first.limit_hit, .stop = first.stop};
    JavaReplacementCompile compiled = JavaReplacement::compile(replacement, *this);
    if (!compiled.ok())
        return JavaReplaceResult{.error = compiled.error, .failed = true};
    return replace_first(text, *compiled.replacement);
}

// Parses Java's replacement syntax into pieces of literal text and group references. A backslash
// takes the next byte literally. $n takes further digits while the number stays within the group
// count, and ${name} looks the name up. Example: with 12 groups, "$12" is group 12 and "$13" is
// group 1 followed by a literal "3".
JavaReplacementCompile JavaReplacement::compile(std::string_view replacement,
                                                const JavaRegex& regex) {
    JavaReplacementCompile result;
    JavaReplacement compiled;
    std::string literal;
    // Sets the error and returns the result with no replacement, so a failure never yields part of
    // one.
    auto fail = [&](std::string message, std::size_t at) {
        result.error = JavaRegexError{std::move(message), at};
        return result;
    };
    // Closes the current literal run, so a group piece lands after the text that precedes it.
    auto flush = [&] {
        if (!literal.empty())
            compiled.pieces_.push_back(Piece{std::move(literal), std::nullopt});
        literal.clear();
    };
    for (std::size_t i = 0; i < replacement.size();) {
        const char c = replacement[i];
        if (c == '\\') {
            if (i + 1 >= replacement.size())
                return fail("character to be escaped is missing", i);
            literal += replacement[i + 1];
            i += 2;
            continue;
        }
        if (c != '$') {
            literal += c;
            ++i;
            continue;
        }
        const std::size_t dollar = i++;
        if (i >= replacement.size())
            return fail("Illegal group reference: group index is missing", dollar);
        std::size_t group = 0;
        if (replacement[i] == '{') {
            const std::size_t close = replacement.find('}', i + 1);
            if (close == std::string_view::npos)
                return fail("named capturing group is missing trailing '}'", dollar);
            const std::string_view name = replacement.substr(i + 1, close - i - 1);
            if (name.empty())
                return fail("named capturing group has 0 length name", dollar);
            if (!is_ascii_letter(static_cast<unsigned char>(name.front())))
                return fail("capturing group name {" + std::string(name) +
                                "} starts with digit character",
                            dollar);
            const std::optional<std::size_t> number = regex.group_number(name);
            if (!number)
                return fail("No group with name {" + std::string(name) + "}", dollar);
            group = *number;
            i = close + 1;
        } else {
            const char d = replacement[i];
            if (d < '0' || d > '9')
                return fail("Illegal group reference", dollar);
            group = static_cast<std::size_t>(d - '0');
            ++i;
            while (i < replacement.size() && replacement[i] >= '0' && replacement[i] <= '9') {
                const std::size_t longer =
                    group * 10 + static_cast<std::size_t>(replacement[i] - '0');
                if (longer > regex.group_count())
                    break;
                group = longer;
                ++i;
            }
            // A first digit above the count, such as $5 with two groups, is refused.
            if (group > regex.group_count())
                return fail("No group " + std::to_string(group), dollar);
        }
        flush();
        compiled.pieces_.push_back(Piece{std::string(), group});
    }
    flush();
    result.replacement = std::move(compiled);
    return result;
}

// Groups that did not take part append nothing.
void JavaReplacement::append_to(std::string& out, std::string_view subject,
                                const JavaMatch& match) const {
    for (const Piece& piece : pieces_) {
        if (piece.group)
            out += match.group(subject, *piece.group);
        else
            out += piece.literal;
    }
}

} // namespace tovani
