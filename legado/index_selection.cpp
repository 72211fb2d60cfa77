/*
 * Turns the index suffix of a Default-syntax segment into an IndexSelection and maps a selection
 * onto positions in a list. split_index looks for a trailing numeric bracket, parsed by
 * parse_bracket, or else a legacy `.N`/`!N` list, and returns the selector that remains. positions
 * then resolves the items against an item count: it shifts negatives, clamps ranges and drops
 * duplicates, and inverts the result for exclusions.
 */
#include "legado/index_selection.h"

#include <algorithm>
#include <cctype>

#include "legado/text_util.h"

namespace tovani::legado {

namespace {

// Whitespace around the number is ignored. Empty or non-integer text gives no value, which callers
// treat either as a rejection or as a default bound.
std::optional<long> read_number(std::string_view text) {
    text = trim(text);
    if (text.empty()) {
        return std::nullopt;
    }
    if (auto n = parse_int64(text)) {
        return static_cast<long>(*n);
    }
    return std::nullopt;
}

// The contents of a numeric bracket: digits, "-", ":", "," and spaces, after an optional "!".
std::optional<IndexSelection> parse_bracket(std::string_view inner) {
    IndexSelection selection{.bracket = true};
    inner = trim(inner);
    if (inner.starts_with("!")) {
        selection.exclude = true;
        inner.remove_prefix(1);
    }
    // A bare "!" or a blank bracket is not an index, so `[]` and `[!]` are left for CSS handling.
    if (trim(inner).empty()) {
        return std::nullopt;
    }
    // Any other character, such as a letter, a quote or "=", marks the bracket as a CSS attribute
    // selector, which is signalled by returning nothing.
    for (char c : inner) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != ':' && c != ',' &&
            c != ' ') {
            return std::nullopt;
        }
    }
    for (std::string_view piece : split(inner, ",")) {
        // Empty pieces, as in `[1,,2]` or after a trailing comma, are skipped rather than
        // rejected.
        if (trim(piece).empty()) {
            continue;
        }
        const auto parts = split(piece, ":");
        IndexItem item;
        if (parts.size() == 1) {
            item.start = read_number(parts[0]);
            // A lone piece must be an integer: text such as `1-2` fails parse_int64 and rejects
            // the whole bracket.
            if (!item.start) {
                return std::nullopt;
            }
        } else {
            item.range = true;
            // Either bound may be missing (`[:3]`, `[2:]`); positions() then defaults the start to
            // 0 and the end to -1.
            item.start = read_number(parts[0]);
            item.end = read_number(parts[1]);
            if (parts.size() >= 3) {
                // A missing, unreadable, zero or negative step becomes 1, so the range loops
                // always advance.
                item.step = read_number(parts[2]).value_or(1);
                if (item.step <= 0) {
                    item.step = 1;
                }
            }
        }
        selection.items.push_back(item);
    }
    return selection;
}

} // namespace

IndexedSegment split_index(std::string_view segment) {
    if (segment.ends_with("]")) {
        // The last "[" is taken, so `div[class][1]` yields selector `div[class]` and index 1; the
        // inner text excludes both brackets.
        const auto open = segment.rfind('[');
        if (open != std::string_view::npos) {
            if (auto selection =
                    parse_bracket(segment.substr(open + 1, segment.size() - open - 2))) {
                return {segment.substr(0, open), std::move(selection)};
            }
        }
        // A non-numeric bracket leaves the whole segment, brackets included, as the selector.
        return {segment, std::nullopt};
    }
    // Legacy: back over digits, "-" and ":" to a "." or "!".
    std::size_t i = segment.size();
    bool digit = false;
    while (i > 0) {
        const char c = segment[i - 1];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c != '-' && c != ':') {
            break;
        }
        --i;
    }
    // Without a digit, or without a "." or "!" just before the scanned run, the suffix belongs to
    // the selector; `a-1` stays whole, for example.
    if (!digit || i == 0 || (segment[i - 1] != '.' && segment[i - 1] != '!')) {
        return {segment, std::nullopt};
    }
    IndexSelection selection{.exclude = segment[i - 1] == '!'};
    // Pieces that do not parse, such as the empty one in `.1::2`, are dropped; `.0:2` yields the
    // single indexes 0 and 2.
    for (std::string_view piece : split(segment.substr(i), ":")) {
        if (auto n = read_number(piece)) {
            selection.items.push_back(IndexItem{.start = n});
        }
    }
    if (selection.items.empty()) {
        return {segment, std::nullopt};
    }
    // The "." or "!" itself is cut off, so `text.123` gives the selector `text`.
    return {segment.substr(0, i - 1), std::move(selection)};
}

std::vector<std::size_t> IndexSelection::positions(std::size_t count) const {
    const long n = static_cast<long>(count);
    std::vector<std::size_t> chosen;
    // A negative index is shifted once by count, so with 5 items -1 becomes 4 and -6 is dropped. A
    // repeated position keeps its first place.
    auto add = [&](long index) {
        if (index < 0) {
            index += n;
        }
        if (index < 0 || index >= n) {
            return;
        }
        const auto p = static_cast<std::size_t>(index);
        if (std::find(chosen.begin(), chosen.end(), p) == chosen.end()) {
            chosen.push_back(p);
        }
    };
    for (const IndexItem& item : items) {
        if (!item.range) {
            // Single items always carry a start, because both parsers reject single items without
            // one.
            add(*item.start);
            continue;
        }
        // With no items there is nothing to clamp to, and std::clamp needs a low bound that is not
        // above the high one.
        if (n == 0) {
            continue;
        }
        long start = item.start.value_or(0);
        long end = item.end.value_or(-1);
        if (start < 0) {
            start += n;
        }
        if (end < 0) {
            end += n;
        }
        // Example with 5 items: `[1:10]` clamps the end to 4, giving 1..4. `[-1:0]` starts at 4
        // and, because the start is past the end, walks down to 0.
        start = std::clamp(start, 0L, n - 1);
        end = std::clamp(end, 0L, n - 1);
        if (start <= end) {
            for (long k = start; k <= end; k += item.step) {
                add(k);
            }
        } else {
            for (long k = start; k >= end; k -= item.step) {
                add(k);
            }
        }
    }
    if (!exclude) {
        return chosen;
    }
    // An exclusion returns the complement in ascending order, whatever order the items gave.
    std::vector<std::size_t> kept;
    for (std::size_t p = 0; p < count; ++p) {
        if (std::find(chosen.begin(), chosen.end(), p) == chosen.end()) {
            kept.push_back(p);
        }
    }
    return kept;
}

} // namespace tovani::legado
