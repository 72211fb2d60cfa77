#include "html/parsers.h"

#include <cstring>

namespace tovani::html {
namespace {

// Length of the valid UTF-8 sequence at `p`, or 0 with `bad` set to the bytes the WHATWG
// decoder turns into one U+FFFD (the maximal subpart).
std::size_t utf8_sequence(const unsigned char* p, std::size_t left, std::size_t& bad) {
    unsigned char c = p[0];
    std::size_t need;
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
            bad = i;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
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
            if (c == '\r')
                break;
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = utf8_sequence(p + i, n - i, bad);
        if (len == 0)
            break;
        i += len;
    }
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
                i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
            } else {
                out.push_back(static_cast<char>(c));
                ++i;
            }
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = utf8_sequence(p + i, n - i, bad);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");
            i += bad;
        } else {
            out.append(text.data() + i, len);
            i += len;
        }
    }
    return true;
}

} // namespace tovani::html
