/*
 * Percent-encodes request parts: GET queries, form bodies, escape()-style text and paths. For
 * queries and forms, each byte that needs escaping starts a UTF-8 character measured by
 * char_length; that character is converted by to_charset and each resulting byte written as
 * upper-case %XX by append_percent. escape_encode works on code points from read_utf8_char instead
 * and writes lower-case hex. encode_query and encode_form both hand the "escape" charset to
 * escape_pairs, which keeps names and separators and escapes only values. to_charset returns its
 * input unchanged when the charset is empty, UTF-8, or gives an empty conversion.
 */
#include "legado/url_encode.h"

#include <cctype>
#include <string_view>

#include "legado/text_util.h"
#include "text/encoding.h"

namespace tovani::legado {

namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";
constexpr char lower_hex[] = "0123456789abcdef";

bool unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool query_safe(unsigned char c) {
    // '%' is in the list, so when a query is rewritten a bare '%' is copied and never re-encoded.
    return unreserved(c) ||
           (c < 0x80 && std::string_view("!$%&()*+,/:;=?@[\\]^`{|}").find(static_cast<char>(c)) !=
                            std::string_view::npos);
}

bool hex_digit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

void append_percent(std::string& out, std::string_view bytes) {
    for (unsigned char b : bytes) {
        out += '%';
        out += upper_hex[b >> 4];
        out += upper_hex[b & 15];
    }
}

// Length of the UTF-8 character starting at `text[i]` (1 for stray bytes).
std::size_t char_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Lead-byte classes: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4; ASCII and stray
    // continuation bytes give 1.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text counts as one byte, so the escape never reads past
    // the end.
    return i + n <= text.size() ? n : 1;
}

bool valid_form_encoding(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // A '%' needs two hex digits after it; "%4" at the end makes the part invalid.
            if (i + 2 >= text.size() || !hex_digit(text[i + 1]) || !hex_digit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!(std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_' || c == '+')) {
            return false;
        }
    }
    return true;
}

// name=value pairs with each value escape()d; names and separators stay.
std::string escape_pairs(std::string_view text) {
    std::string out;
    bool first = true;
    // Pieces are rejoined with "&" between them, so empty pieces keep their separators.
    for (std::string_view pair : split(text, "&")) {
        out += first ? "" : "&";
        first = false;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            out += escape_encode(pair);
        } else {
            // The name and its '=' are copied verbatim; only the text after the first '=' is
            // escaped.
            out += std::string(pair.substr(0, eq + 1)) + escape_encode(pair.substr(eq + 1));
        }
    }
    return out;
}

} // namespace

std::string to_charset(std::string_view text, std::string_view charset) {
    if (charset.empty() || iequals(charset, "utf-8") || iequals(charset, "utf8")) {
        return std::string(text);
    }
    std::string out = convert_charset(text, "UTF-8", charset);
    // An empty result for non-empty input is taken as a failed conversion, and the UTF-8 bytes are
    // used.
    if (out.empty() && !text.empty()) {
        return std::string(text); // an unknown charset
    }
    return out;
}

std::string encode_query(std::string_view query, std::string_view charset) {
    if (iequals(charset, "escape")) {
        return escape_pairs(query);
    }
    bool safe = true;
    // First pass: one character that is neither safe nor part of a valid escape sends the whole
    // query to the rewrite below.
    for (std::size_t i = 0; i < query.size() && safe; ++i) {
        const auto c = static_cast<unsigned char>(query[i]);
        if (c == '%') {
            safe = i + 2 < query.size() && hex_digit(query[i + 1]) && hex_digit(query[i + 2]);
        } else {
            safe = query_safe(c);
        }
    }
    if (safe) {
        return std::string(query);
    }
    std::string out;
    for (std::size_t i = 0; i < query.size();) {
        const auto c = static_cast<unsigned char>(query[i]);
        // Safe characters, '%' included even without hex digits after it, are copied.
        if (query_safe(c)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t n = char_length(query, i);
        // The whole character is converted at once, so a multi-byte charset gives one %XX per
        // output byte.
        append_percent(out, to_charset(query.substr(i, n), charset));
        i += n;
    }
    return out;
}

std::string form_encode(std::string_view text, std::string_view charset) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The c < 0x80 test keeps only ASCII letters and digits.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
            ++i;
        } else if (c == ' ') {
            out += '+';
            ++i;
        } else {
            const std::size_t n = char_length(text, i);
            append_percent(out, to_charset(text.substr(i, n), charset));
            i += n;
        }
    }
    return out;
}

std::string encode_form(std::string_view body, std::string_view charset) {
    if (iequals(charset, "escape")) {
        return escape_pairs(body);
    }
    auto encode_part = [&](std::string_view part) {
        // Only without a charset can an already valid part pass; with a charset every part is
        // encoded.
        if (charset.empty() && valid_form_encoding(part)) {
            return std::string(part);
        }
        return form_encode(part, charset);
    };
    std::string out;
    for (std::string_view pair : split(body, "&")) {
        // Empty pieces from "&&" or a trailing "&" are dropped with no separator.
        if (pair.empty()) {
            continue;
        }
        const auto eq = pair.find('=');
        if (!out.empty()) {
            out += '&';
        }
        out += encode_part(pair.substr(0, eq));
        // '=' is always written, so "a&b=c d" becomes "a=&b=c+d".
        out += '=';
        if (eq != std::string_view::npos) {
            out += encode_part(pair.substr(eq + 1));
        }
    }
    return out;
}

std::string escape_encode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        // read_utf8_char gives the byte length to advance and the code point in `cp`.
        const std::size_t n = read_utf8_char(text, i, cp);
        i += n;
        if (cp < 0x80 && std::isalnum(static_cast<unsigned char>(cp))) {
            out += static_cast<char>(cp);
        } else if (cp < 256) {
            out += '%';
            out += lower_hex[cp >> 4];
            out += lower_hex[cp & 15];
        } else {
            auto unit = [&](unsigned u) {
                out += "%u";
                for (int shift = 12; shift >= 0; shift -= 4) {
                    out += lower_hex[(u >> shift) & 15];
                }
            };
            // Beyond the BMP the code point is split into a UTF-16 surrogate pair: 0x1F600 gives v
            // = 0xF600, units 0xD83D and 0xDE00, written "%ud83d%ude00".
            if (cp >= 0x10000) {
                const unsigned v = static_cast<unsigned>(cp) - 0x10000;
                unit(0xD800 + (v >> 10));
                unit(0xDC00 + (v & 0x3FF));
            } else {
                unit(static_cast<unsigned>(cp));
            }
        }
    }
    return out;
}

std::string encode_path(std::string_view url) {
    std::string out;
    // Works byte by byte, so a non-ASCII character comes out as %XX of each of its bytes; '%', '?'
    // and '#' are kept.
    for (unsigned char c : url) {
        if (c >= 0x80 || c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '^' ||
            c == '`' || c == '{' || c == '}' || c == '|') {
            append_percent(out, std::string_view(reinterpret_cast<const char*>(&c), 1));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace tovani::legado
