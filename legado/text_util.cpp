/*
 * Implements the engine's small text helpers over byte views of UTF-8 text: trimming, ASCII
 * case-insensitive comparison and search, integer parsing, splitting and replacing. trim,
 * trim_unicode, strip_bom and split return views into the caller's text, so their results are
 * valid only while that text lives; ascii_lower, replace_all and parse_int64 return owned values.
 * trim_unicode strips one white-space sequence at a time from each end, using a forward matcher
 * and a backward matcher built on it. All case folding goes through std::tolower one byte at a
 * time, so the bytes of multi-byte characters are compared as they are.
 */
#include "legado/text_util.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tovani::legado {

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Any byte at or below 0x20 counts as trimmed, so control characters go too; bytes of
    // multi-byte UTF-8 characters are all above 0x7F and are never cut.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) {
        --end;
    }
    // On all-space input begin meets end and the result is an empty view.
    return text.substr(begin, end - begin);
}

namespace {

// Length of a Unicode white-space character at the start of `text`, 0 when there is none.
std::size_t unicode_space_at(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(text[0]);
    // Every byte at or below 0x20 is a one-byte space here, the same set trim removes.
    if (c <= 0x20) {
        return 1;
    }
    if (text.starts_with("\xC2\xA0") || text.starts_with("\xC2\x85")) {
        return 2;
    }
    // A three-byte sequence starting E2 80 counts when its third byte is in the listed range or
    // set; for example E2 80 83 gives 3, while E2 80 8B gives 0.
    if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80) {
        const auto d = static_cast<unsigned char>(text[2]);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) {
            return 3;
        }
    }
    if (text.starts_with("\xE2\x81\x9F") || text.starts_with("\xE3\x80\x80")) {
        return 3;
    }
    return 0;
}

std::size_t unicode_space_before(std::string_view text) {
    // Tries tails of 1, 2 and 3 bytes in that order, and a tail counts only when unicode_space_at
    // consumes all of it; for "x " the 1-byte tail " " gives 1, while a 2-byte tail "x " is
    // rejected because it does not start with a space.
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        std::string_view tail = text.substr(text.size() - n);
        if (unicode_space_at(tail) == n) {
            return n;
        }
    }
    return 0;
}

} // namespace

std::string_view trim_unicode(std::string_view text) {
    // The condition assigns and tests at once; the loop stops when no space sequence starts the
    // text.
    while (std::size_t n = unicode_space_at(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = unicode_space_before(text)) {
        text.remove_suffix(n);
    }
    return text;
}

bool is_blank(std::string_view text) {
    return trim_unicode(text).empty();
}

std::string_view strip_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Each byte goes through std::tolower separately, so the result always has the input's length.
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty()) {
        // An empty needle matches at `from` itself, including `from` equal to the size; a start
        // past the end gives npos.
        return from <= text.size() ? from : std::string_view::npos;
    }
    // Jump between occurrences of the first character in either case.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(needle[0])));
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(needle[0])));
    const std::string_view rest = needle.substr(1);
    // Example: text "abC", needle "bc": the first-character search finds 'b' at 1, the rest "C"
    // equals "c" ignoring case, and 1 is returned.
    for (std::size_t i = from; i + needle.size() <= text.size();) {
        // A first character without case, such as a digit, needs only a plain find.
        const std::size_t at =
            lower == upper ? text.find(lower, i) : text.find_first_of(std::string{lower, upper}, i);
        // A candidate too close to the end means no later one can fit either, so the search ends.
        if (at == std::string_view::npos || at + needle.size() > text.size()) {
            return std::string_view::npos;
        }
        if (iequals(text.substr(at + 1, rest.size()), rest)) {
            return at;
        }
        i = at + 1;
    }
    return std::string_view::npos;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    // std::from_chars accepts a leading '-' but not '+', so a plus sign is dropped first.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects overflow, trailing characters and empty input; "12x" stops at 'x' and gives nullopt,
    // as does "+".
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        // An empty separator yields the whole text as one piece instead of looping forever;
        // split("a,,b", ",") gives "a", "" and "b".
        if (at == std::string_view::npos || separator.empty()) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would never advance the search, so the text is returned as a copy.
    if (from.empty()) {
        return std::string(text);
    }
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(from, start);
        if (at == std::string_view::npos) {
            out.append(text.substr(start));
            return out;
        }
        out.append(text.substr(start, at - start)).append(to);
        // The search resumes after the matched text, so inserted text is never rescanned:
        // replacing "a" by "aa" in "aa" gives "aaaa".
        start = at + from.size();
    }
}

} // namespace tovani::legado
