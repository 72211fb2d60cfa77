/*
 * Turns raw HTML and chapter text into what a reader shows. decode_html4 resolves character
 * references using the named-entity table and UTF-8 output. html_to_text runs three passes over
 * its input: it handles spacing references and invisible characters, then tags, then white space.
 * Both html_to_text and rewrite_images scan tags through read_tag. rewrite_images uses
 * tag_attributes and image_url to pick one URL per <img>. trim_lines and indent_lines work line by
 * line on "\n"-separated text.
 */
#include "legado/text_format.h"

#include <cctype>
#include <vector>

#include "legado/html4_entities.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"
#include "text/encoding.h"

namespace tovani::legado {

namespace {

// Prefixed to each paragraph by html_to_text and indent_lines.
constexpr std::string_view indent = "\xE3\x80\x80\xE3\x80\x80"; // two U+3000

// Only these six ASCII characters count as white space here, so U+3000 and other Unicode spaces
// survive html_to_text's spacing pass.
bool java_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r';
}

// read_tag skips a leading "/", so closing tags such as "</p>" also yield a line break.
bool line_break_tag(std::string_view name) {
    static constexpr std::string_view names[] = {"div", "p",  "br", "hr", "h1", "h2",     "h3",
                                                 "h4",  "h5", "h6", "dd", "dl", "article"};
    for (std::string_view n : names) {
        if (iequals(name, n)) {
            return true;
        }
    }
    return false;
}

// The tag starting at text[at] == '<': its length and lower-case name ("" when it is no tag).
struct TagInfo {
    std::size_t length = 0;
    std::string name;
    bool comment = false;
};

// For "<a href='x>y'>" the ">" inside the quotes is skipped and the length reaches the last ">". A
// comment runs through its "-->", or to the end of the text if it has none.
TagInfo read_tag(std::string_view text, std::size_t at) {
    TagInfo info;
    if (text.substr(at, 4) == "<!--") {
        const auto end = text.find("-->", at + 4);
        info.comment = true;
        info.length = (end == std::string_view::npos ? text.size() : end + 3) - at;
        return info;
    }
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '/') {
        ++i;
    }
    const std::size_t name_start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])))) {
        ++i;
    }
    // "<!DOCTYPE …>" and "<?xml …?>" become tags with an empty name, which html_to_text drops. A
    // "<" followed by a space or a digit-less symbol is left as text.
    if (i == name_start && !(i < text.size() && (text[i] == '!' || text[i] == '?'))) {
        return info; // "<" followed by no name: text
    }
    info.name = ascii_lower(text.substr(name_start, i - name_start));
    // The tag ends at the first ">" outside quotes.
    char quote = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            info.length = i + 1 - at;
            return info;
        }
    }
    // A tag with no closing ">" swallows the rest of the text.
    info.length = text.size() - at;
    return info;
}

// Attributes of a start tag's text, in order, names lower case.
std::vector<std::pair<std::string, std::string>> tag_attributes(std::string_view tag) {
    std::vector<std::pair<std::string, std::string>> attributes;
    // Starts at 1 to skip the "<" and then the tag name, so the name is never read as an
    // attribute.
    std::size_t i = 1;
    while (i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i]))) {
        ++i;
    }
    while (i < tag.size()) {
        while (i < tag.size() && (java_space(tag[i]) || tag[i] == '/')) {
            ++i;
        }
        const std::size_t name_start = i;
        while (i < tag.size() && !java_space(tag[i]) && tag[i] != '=' && tag[i] != '>' &&
               tag[i] != '/') {
            ++i;
        }
        // A stray character that cannot start a name, such as "=" or ">", is skipped one at a
        // time.
        if (i == name_start) {
            ++i;
            continue;
        }
        std::string name = ascii_lower(tag.substr(name_start, i - name_start));
        while (i < tag.size() && java_space(tag[i])) {
            ++i;
        }
        std::string value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && java_space(tag[i])) {
                ++i;
            }
            // A quoted value runs to its matching quote, or to the end of the tag if it has none.
            // An attribute written without "=" gets an empty value.
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                const auto end = tag.find(quote, i);
                const std::size_t stop = end == std::string_view::npos ? tag.size() : end;
                value = std::string(tag.substr(i, stop - i));
                i = stop + 1;
            } else {
                const std::size_t start = i;
                while (i < tag.size() && !java_space(tag[i]) && tag[i] != '>') {
                    ++i;
                }
                value = std::string(tag.substr(start, i - start));
            }
        }
        attributes.emplace_back(std::move(name), std::move(value));
    }
    return attributes;
}

// Tried in order: the first src containing ",{", then the last non-blank src or data-src, then the
// first non-blank data-* attribute. For src="a.png" data-src="b.png" this returns "b.png".
std::string image_url(std::string_view tag) {
    const auto attributes = tag_attributes(tag);
    for (const auto& [name, value] : attributes) {
        if (name == "src" && value.find(",{") != std::string::npos) {
            return value;
        }
    }
    std::string last;
    for (const auto& [name, value] : attributes) {
        if ((name == "src" || name == "data-src") && !trim(value).empty()) {
            last = value;
        }
    }
    if (!last.empty()) {
        return last;
    }
    for (const auto& [name, value] : attributes) {
        if (name.starts_with("data-") && !trim(value).empty()) {
            return value;
        }
    }
    return {};
}

} // namespace

std::string decode_html4(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        i = amp;
        const auto semicolon = text.find(';', amp + 1);
        // A ";" more than 12 bytes past the "&" is not taken as the end of a reference. The "&" is
        // copied and the scan resumes right after it.
        if (semicolon == std::string_view::npos || semicolon - amp > 12) {
            out += '&';
            ++i;
            continue;
        }
        const std::string_view body = text.substr(amp + 1, semicolon - amp - 1);
        std::optional<char32_t> cp;
        if (body.size() >= 2 && body[0] == '#') {
            const bool hex = body[1] == 'x' || body[1] == 'X';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            char32_t value = 0;
            bool valid = !digits.empty();
            for (char c : digits) {
                const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : hex && std::isxdigit(static_cast<unsigned char>(c))
                                  ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                  : -1;
                // The range check runs before each multiplication, so the value never exceeds
                // 0x10FFFF*16+15 and cannot overflow char32_t. The check after the loop catches a
                // final digit that goes past the range.
                if (d < 0 || value > 0x10FFFF) {
                    valid = false;
                    break;
                }
                value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
            }
            if (valid && value <= 0x10FFFF) {
                cp = value;
            }
        } else {
            cp = html4_entity(body);
        }
        if (!cp) {
            out += '&';
            ++i;
            continue;
        }
        append_utf8(out, *cp);
        i = semicolon + 1;
    }
    return out;
}

std::string html_to_text(std::string_view html, bool keep_images) {
    // 1 and 2: the spacing references and the invisible characters.
    std::string s;
    s.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        // 0xE2 is the first UTF-8 byte of U+2009, U+200C and U+200D, so the scan stops there to
        // test for them.
        const std::size_t special = html.find_first_of("&\xE2", i);
        if (special == std::string_view::npos) {
            s.append(html.substr(i));
            break;
        }
        s.append(html.substr(i, special - i));
        i = special;
        if (html[i] == '&') {
            std::size_t j = i;
            // The whole run becomes one space: "&nbsp;&ensp;&nbsp;" gives a single " ".
            while (html.substr(j, 6) == "&nbsp;" || html.substr(j, 6) == "&ensp;" ||
                   html.substr(j, 6) == "&emsp;") {
                j += 6;
            }
            if (j > i) {
                s += ' ';
                i = j;
            } else if (html.substr(i, 8) == "&thinsp;") {
                i += 8;
            } else if (html.substr(i, 6) == "&zwnj;") {
                i += 6;
            } else if (html.substr(i, 5) == "&zwj;") {
                i += 5;
            } else {
                s += html[i++];
            }
        } else if (html.substr(i, 3) == "\xE2\x80\x89" || html.substr(i, 3) == "\xE2\x80\x8C" ||
                   html.substr(i, 3) == "\xE2\x80\x8D") {
            i += 3;
        } else {
            s += html[i++];
        }
    }
    // 3 and 4: tags.
    std::string t;
    t.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t open = s.find('<', i);
        if (open == std::string::npos) {
            t.append(s, i);
            break;
        }
        t.append(s, i, open - i);
        i = open;
        const TagInfo tag = read_tag(s, i);
        // A "<" that read_tag rejects is copied as text.
        if (tag.length == 0) {
            t += s[i++];
            continue;
        }
        if (!tag.comment) {
            if (line_break_tag(tag.name)) {
                t += '\n';
            } else if (keep_images && tag.name == "img" && s[i + 1] != '/') {
                t.append(s, i, tag.length);
            }
        }
        i += tag.length;
    }
    // 5: line breaks with the white space around them, leading and trailing white space.
    std::string out;
    out.reserve(t.size() + 64);
    std::size_t lead = 0;
    while (lead < t.size() && java_space(t[lead])) {
        ++lead;
    }
    // Any amount of leading white space becomes exactly one indent, and none gives no indent.
    if (lead > 0) {
        out += indent;
    }
    std::size_t i = lead;
    std::size_t end = t.size();
    while (end > i && java_space(t[end - 1])) {
        --end;
    }
    while (i < end) {
        std::size_t run = i;
        while (run < end && !java_space(t[run])) {
            ++run;
        }
        out.append(t, i, run - i);
        if (run >= end) {
            break;
        }
        std::size_t j = run;
        bool newline = false;
        while (j < end && java_space(t[j])) {
            newline = newline || t[j] == '\n';
            ++j;
        }
        if (newline) {
            out += '\n';
            out += indent;
        } else {
            out.append(t, run, j - run);
        }
        i = j;
    }
    return out;
}

std::string rewrite_images(std::string_view html, std::string_view base_url) {
    std::string out;
    std::size_t i = 0;
    while (true) {
        // The match ignores case. A hit such as "<imgx" gives a tag named "imgx", so the four
        // bytes are copied and the search moves on past them.
        const auto at = ifind(html, "<img", i);
        if (at == std::string_view::npos) {
            out.append(html.substr(i));
            return out;
        }
        const TagInfo tag = read_tag(html, at);
        if (tag.name != "img") {
            out.append(html.substr(i, at + 4 - i));
            i = at + 4;
            continue;
        }
        out.append(html.substr(i, at - i));
        const std::string url = image_url(html.substr(at, tag.length));
        if (!url.empty()) {
            // Every attribute except the chosen URL is dropped, and an <img> with no usable URL is
            // removed entirely.
            out += "<img src=\"" + resolve_url(base_url, url) + "\">";
        }
        i = at + tag.length;
    }
}

// Blank lines remain as empty lines, so the line count is unchanged.
std::string trim_lines(std::string_view text) {
    std::string out;
    bool first = true;
    for (std::string_view line : split(text, "\n")) {
        out += first ? "" : "\n";
        first = false;
        out += trim_unicode(line);
    }
    return out;
}

// Lines are joined with "\n" only between kept lines, so the result has no leading or trailing
// break.
std::string indent_lines(std::string_view text) {
    std::string out;
    for (std::string_view line : split(text, "\n")) {
        line = trim_unicode(line);
        if (line.empty()) {
            continue;
        }
        out += out.empty() ? "" : "\n";
        out += indent;
        out += line;
    }
    return out;
}

} // namespace tovani::legado
