/*
 * Turns HTML character references into UTF-8 text. decode_references copies the text up to each
 * '&' and hands the rest to decode_reference. That function sends "&#" to numeric and anything
 * else to a longest-first search of the sorted named table through find_exact. When a position
 * yields nothing, the '&' is copied as a literal and the scan resumes one byte later, so every
 * input byte is either copied or decoded.
 */
#include "html/entities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tovani::html {
namespace {

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Picks the byte count from the code point's range. For example, 0x20AC is below 0x10000, so it
// takes three bytes: E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// HTML5's replacements for numeric references to the C1 range (windows-1252's characters).
constexpr char32_t c1_replacements[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Expects text to begin with "&#". Returns the bytes used, counting a ';' when one follows, or 0
// when no digit follows. For example, "&#x41;x" reads hex 41, uses 6 bytes and appends "A".
std::size_t numeric(std::string_view text, std::string& out, bool* out_of_range) {
    std::size_t i = 2;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex)
        ++i;
    std::size_t digits_at = i;
    std::uint32_t value = 0;
    bool overflow = false;
    while (i < text.size()) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Clamping to 0x110000 keeps the 32-bit total from wrapping on long digit runs (at most
        // 0x110000 * 16 + 15), while the loop still consumes every digit.
        if (value > 0x10FFFF)
            overflow = true, value = 0x110000;
        ++i;
    }
    if (i == digits_at)
        return 0;
    if (i < text.size() && text[i] == ';')
        ++i;
    if (overflow && out_of_range)
        *out_of_range = true;
    char32_t cp = value;
    // Zero, surrogates and out-of-range values become U+FFFD. Values 0x80 to 0x9F are looked up in
    // c1_replacements at index cp - 0x80.
    if (overflow || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    else if (cp >= 0x80 && cp <= 0x9F)
        cp = c1_replacements[cp - 0x80];
    append_utf8(out, cp);
    return i;
}

// A binary search that needs named_entities sorted by name in string_view order. Only an exact
// match is returned.
const NamedEntity* find_exact(std::string_view name) {
    const NamedEntity* begin = named_entities;
    const NamedEntity* end = named_entities + named_entity_count;
    const NamedEntity* it = std::lower_bound(
        begin, end, name, [](const NamedEntity& e, std::string_view n) { return e.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

} // namespace

std::size_t decode_reference(std::string_view text, bool in_attribute, std::string& out,
                             bool* out_of_range) {
    if (text.size() < 2)
        return 0;
    if (text[1] == '#')
        return numeric(text, out, out_of_range);
    // The longest name in the table is 32 bytes with its ';'.
    std::size_t run = 1;
    while (run < text.size() && run <= 32 && is_alnum(text[run]))
        ++run;
    std::size_t limit = run;
    if (run < text.size() && text[run] == ';')
        ++limit;
    // Tries the longest candidate first and shortens it one byte at a time. A name ending in ';'
    // is therefore matched before any shorter prefix that the table lists without one.
    for (std::size_t end = limit; end > 2; --end) {
        const NamedEntity* e = find_exact(text.substr(1, end - 1));
        if (!e)
            continue;
        // Outside attribute values, an unterminated name still decodes.
        bool terminated = text[end - 1] == ';';
        if (!terminated && in_attribute && end < text.size() &&
            (text[end] == '=' || is_alnum(text[end])))
            return 0;
        out.append(e->value);
        return end;
    }
    return 0;
}

std::string decode_references(std::string_view text, bool in_attribute, bool* out_of_range) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        std::size_t used = decode_reference(text.substr(amp), in_attribute, out, out_of_range);
        if (used == 0) {
            out.push_back('&');
            used = 1;
        }
        i = amp + used;
    }
    return out;
}

} // namespace tovani::html
