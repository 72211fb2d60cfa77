#pragma once
// The index suffixes of Default-syntax segments, each quirk in this one place:
//   legacy  `.N` selects and `!N` excludes; ":" separates single indexes (`.0:2` → a c);
//           negatives count from the end; out-of-range indexes are ignored, the written order
//           is kept and duplicates dropped. Found by scanning back from the end over digits,
//           "-" and ":" to a "." or "!", so `text.123` is read as `text` with index 123.
//   bracket `[i,j,a:b,a:b:s]`, or `[!…]` to exclude: ranges include their end, start defaults
//           to 0 and end to -1, negatives count from the end, bounds are clamped, a start past
//           the end runs backwards (`[-1:0]` reverses). Non-numeric brackets are CSS.
// Examples on items a b c d e: tests/legado/index_selection_test.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovani::legado {

struct IndexItem {
    bool range = false;
    std::optional<long> start{}; ///< the single index, or the range's start
    std::optional<long> end{};
    long step = 1;
};

struct IndexSelection {
    bool exclude = false;
    bool bracket = false; ///< `[…]` form (ranges allowed) rather than legacy `.N`/`!N`
    std::vector<IndexItem> items{};

    /// The positions of `count` items this selection keeps, in the order it gives them.
    std::vector<std::size_t> positions(std::size_t count) const;
};

/// A segment split into its selector and its index suffix (if any).
struct IndexedSegment {
    std::string_view selector{};
    std::optional<IndexSelection> index{};
};

/// Finds the index suffix of a Default-syntax segment: a trailing numeric `[…]`, else a legacy
/// `.N`/`!N` list.
IndexedSegment split_index(std::string_view segment);

} // namespace tovani::legado
