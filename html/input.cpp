/*
 * Turns raw page bytes into the text the tree builders read. A byte-level UTF-8 check gives either
 * a sequence length or the count of bytes to replace, and both public functions build on it. Each
 * first scans for the first byte that needs a change and returns false if there is none. Otherwise
 * it copies the untouched prefix in one append and rewrites the rest piece by piece.
 */
#include "html/parsers.h"

#include <cstring>

namespace tovani::html {
namespace {

// Length of the valid UTF-8 sequence at `p`, or 0 with `bad` set to the bytes the WHATWG
// decoder turns into one U+FFFD (the maximal subpart).
std::size_t utf8_sequence(const unsigned char* p, std::size_t left, std::size_t& bad) {
    unsigned char c = p[0];
    std::size_t need;
    // lo and hi bound only the first continuation byte. E0 and F0 raise lo to reject overlong
    // forms, ED lowers hi to reject surrogates, and F4 lowers hi to stay at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= left || p[i] < lo || p[i] > hi) {
            // bad counts the lead byte plus the continuation bytes already accepted. E2 82 at the
            // end of input gives bad = 2, one U+FFFD for both bytes. E0 80 gives bad = 1, and the
            // 80 is then rejected on its own.
            bad = i;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

// Code points HTML5 calls errors in the input stream and gumbo turns into U+FFFD (controls other
// than white space, C1 controls, noncharacters); they become U+FFFD for every builder.
bool replaced_code_point(const unsigned char* p, std::size_t len) {
    // Tab, LF, FF, CR and NUL fall outside these ranges and pass through. p must hold a valid
    // sequence of len bytes.
    if (len == 1) {
        unsigned char c = p[0];
        return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
    }
    char32_t cp = len == 2   ? ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu)
                  : len == 3 ? ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)
                             : ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                                   ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    // (cp & 0xFFFE) == 0xFFFE catches the last two code points of every plane, e.g. U+1FFFF.
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

} // namespace

bool normalise_input(std::string_view text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t start = n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    // First pass: find the first byte that needs work.
    std::size_t i = start;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c == '\r' || replaced_code_point(p + i, 1))
                break;
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = utf8_sequence(p + i, n - i, bad);
        if (len == 0 || replaced_code_point(p + i, len))
            break;
        i += len;
    }
    // There is nothing to rewrite and no BOM to drop, so no copy is made.
    if (i == n && start == 0)
        return false;
    out.clear();
    out.reserve(n);
    out.append(text.data() + start, i - start);
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c == '\r') {
                out.push_back('\n');
                // CR LF becomes one LF and a lone CR becomes LF, so "a\r\r\nb" gives "a\n\nb".
                i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
            } else if (replaced_code_point(p + i, 1)) {
                out.append("\xEF\xBF\xBD");
                ++i;
            } else {
                out.push_back(static_cast<char>(c));
                ++i;
            }
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = utf8_sequence(p + i, n - i, bad);
        if (len == 0 || replaced_code_point(p + i, len)) {
            out.append("\xEF\xBF\xBD");
            // Malformed input skips only its maximal subpart, while a valid but replaced code
            // point skips its whole length.
            i += len == 0 ? bad : len;
        } else {
            out.append(text.data() + i, len);
            i += len;
        }
    }
    return true;
}

// Unlike normalise_input, this changes only malformed sequences: CR, controls, noncharacters and a
// BOM are kept.
bool repair_utf8(std::string_view text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = utf8_sequence(p + i, n - i, bad);
        if (len == 0)
            break;
        i += len;
    }
    if (i == n)
        return false;
    out.assign(text.substr(0, i));
    while (i < n) {
        std::size_t bad = 0;
        // ASCII bytes are copied singly, because utf8_sequence would report them as bad.
        std::size_t len = p[i] < 0x80 ? 1 : utf8_sequence(p + i, n - i, bad);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");
            i += bad;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return true;
}

} // namespace tovani::html
