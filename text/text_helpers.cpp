/*
 * Implements the marker searches and small text operations on UTF-8 strings, all counted in byte
 * offsets. Case-sensitive searches are byte searches through memchr and memcmp. Case-insensitive
 * ones go through find_folded, which folds ASCII letters only and never reports a match that
 * starts on a UTF-8 continuation byte. Splitting, replacing and cutting at markers are built on
 * find_text and rfind_text. Only text_between expands quote tokens in its markers before
 * searching.
 */
#include "text/text_helpers.h"

#include <cstring>

namespace tovani {

const std::string_view quote_token = "#引号";

namespace {

constexpr std::size_t npos = std::string_view::npos;
// The ideographic space U+3000 as its three UTF-8 bytes, stripped by trim_text and removed by
// remove_spaces.
constexpr std::string_view full_width_space = "\u3000";

inline char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool equal_ignore_case(const char* a, std::string_view needle) {
    for (std::size_t i = 0; i < needle.size(); ++i)
        if (fold(a[i]) != fold(needle[i]))
            return false;
    return true;
}

// An empty needle matches at `from` itself, as the case-sensitive search does. The loop stops once
// fewer than needle.size() bytes remain, so equal_ignore_case never reads past the end of the
// text.
std::size_t find_folded(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty())
        return from <= text.size() ? from : npos;
    for (std::size_t pos = from; pos < text.size() && text.size() - pos >= needle.size(); ++pos)
        if (equal_ignore_case(text.data() + pos, needle) && !is_continuation(text[pos]))
            return pos;
    return npos;
}

} // namespace

// The quote token begins with '#', so text without one is copied without a search.
std::string expand_quote_token(std::string_view text) {
    if (text.find('#') == npos)
        return std::string(text);
    return replace_text(text, quote_token, "\"");
}

std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from,
                      bool ignore_case) {
    // A start past the end finds nothing, even for an empty needle; at exactly the end, an empty
    // needle matches there.
    if (from > text.size())
        return npos;
    if (ignore_case)
        return find_folded(text, needle, from);
    if (needle.empty())
        return from;
    // The markers are short and their first byte rare in page text ("<", "&"): memchr jumps to
    // each candidate, which costs less than memmem's set-up on every call.
    const char* const end = text.data() + text.size();
    const std::size_t rest = needle.size() - 1;
    // memchr scans only end - p - rest bytes, so a hit always leaves room for the needle's
    // remaining rest bytes. For example, with text "a<b>" and needle "<b", it scans 3 bytes, hits
    // '<' at 1, compares "b" and returns 1. After a mismatch the scan resumes one byte past the
    // hit.
    for (const char* p = text.data() + from; end - p > static_cast<std::ptrdiff_t>(rest);) {
        const auto* hit = static_cast<const char*>(
            std::memchr(p, needle[0], static_cast<std::size_t>(end - p - rest)));
        if (hit == nullptr)
            return npos;
        if (std::memcmp(hit + 1, needle.data() + 1, rest) == 0)
            return static_cast<std::size_t>(hit - text.data());
        p = hit + 1;
    }
    return npos;
}

std::size_t rfind_text(std::string_view text, std::string_view needle, bool ignore_case) {
    if (!ignore_case)
        return text.rfind(needle);
    std::size_t last = npos;
    // With ignore_case, the matches are walked forward and the last one is kept. An empty needle
    // gives text.size(), as std::string_view::rfind does.
    for (std::size_t pos = find_folded(text, needle, 0); pos != npos && pos < text.size();
         pos = find_folded(text, needle, pos + 1))
        last = pos;
    if (needle.empty())
        return text.size();
    return last;
}

bool contains_text(std::string_view text, std::string_view needle, bool ignore_case) {
    return find_text(text, needle, 0, ignore_case) != npos;
}

std::string text_between(std::string_view text, std::string_view start_marker,
                         std::string_view end_marker) {
    const std::string start = expand_quote_token(start_marker);
    const std::string end = expand_quote_token(end_marker);
    const std::size_t s = find_text(text, start);
    if (s == npos)
        return {};
    // The end marker is searched for only after the start marker ends, so the two never overlap.
    // An empty end marker matches at once and gives "".
    const std::size_t p = s + start.size();
    const std::size_t e = find_text(text, end, p);
    if (e == npos)
        return {};
    return std::string(text.substr(p, e - p));
}

std::string text_before(std::string_view text, std::string_view marker) {
    const std::size_t s = find_text(text, marker);
    return s == npos ? std::string() : std::string(text.substr(0, s));
}

std::string text_after(std::string_view text, std::string_view marker) {
    // Uses the last occurrence and the marker as given; quote tokens are not expanded here.
    const std::size_t s = rfind_text(text, marker);
    return s == npos ? std::string() : std::string(text.substr(s + marker.size()));
}

std::vector<std::string> split_text(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = find_text(text, separator, pos);
        if (hit == npos) {
            // A separator at the very end leaves pos == text.size(), so no empty last piece is
            // added: "a,,b," with "," gives "a", "", "b".
            if (pos < text.size())
                pieces.emplace_back(text.substr(pos));
            return pieces;
        }
        pieces.emplace_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string trim_text(std::string_view text) {
    // Strips one space or one U+3000 per pass, front first, until neither end has one.
    for (;;) {
        if (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        else if (text.starts_with(full_width_space))
            text.remove_prefix(full_width_space.size());
        else if (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
        else if (text.ends_with(full_width_space))
            text.remove_suffix(full_width_space.size());
        else
            return std::string(text);
    }
}

std::string to_upper_text(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string to_lower_text(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = fold(c);
    return out;
}

std::string replace_text(std::string_view text, std::string_view from, std::string_view to,
                         bool ignore_case) {
    if (from.empty())
        return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = find_text(text, from, pos, ignore_case);
        if (hit == npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    // `from` is not empty, so any hit moves pos past 0. pos == 0 therefore means no match, and the
    // text comes back unchanged.
    if (pos == 0)
        return std::string(text);
    out.append(text.substr(pos));
    return out;
}

std::string remove_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text.substr(i).starts_with(full_width_space)) {
            i += full_width_space.size();
        } else {
            // Other bytes are copied one at a time, so multi-byte characters pass through whole.
            out += text[i++];
        }
    }
    return out;
}

std::string_view until_zero(std::string_view bytes) {
    const std::size_t z = bytes.find('\0');
    return z == npos ? bytes : bytes.substr(0, z);
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    // text[limit] is the first byte left out. While it continues a character, the cut moves back
    // to that character's first byte. For "a中" (61 E4 B8 AD) with limit 2, text[2] is a
    // continuation byte and text[1] is not, so the length is 1.
    std::size_t n = limit;
    while (n > 0 && is_continuation(text[n]))
        --n;
    return n;
}

} // namespace tovani
