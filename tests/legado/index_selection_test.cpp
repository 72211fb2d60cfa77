// The index suffixes of Default-syntax segments: the format's examples on items a b c d e.

#include "legado/index_selection.h"

#include <gtest/gtest.h>

namespace tovani::legado {
namespace {

std::string pick(std::string_view segment, std::string_view expected_selector) {
    const IndexedSegment s = split_index(segment);
    EXPECT_EQ(s.selector, expected_selector) << segment;
    if (!s.index) {
        return "(no index)";
    }
    const std::string items = "abcde";
    std::string out;
    for (std::size_t p : s.index->positions(items.size())) {
        out += items[p];
    }
    return out;
}

TEST(IndexSelection, LegacyAndBracketFormsOnFiveItems) {
    struct Case {
        const char* segment;
        const char* selector;
        const char* picked;
    };
    const Case cases[] = {
        {"tag.li.0", "tag.li", "a"},
        {"tag.li.-1", "tag.li", "e"},
        {"tag.li.0:2", "tag.li", "ac"},   // ":" separates single indexes
        {"tag.li!0:-1", "tag.li", "bcd"}, // "!" excludes
        {"tag.li.4:0:4:7", "tag.li", "ea"},
        {"tag.li[1:3]", "tag.li", "bcd"}, // ranges include their end
        {"tag.li[0:4:2]", "tag.li", "ace"},
        {"tag.li[!0,-1]", "tag.li", "bcd"},
        {"tag.li[-1:0]", "tag.li", "edcba"}, // a start past the end runs backwards
        {"tag.li[3:]", "tag.li", "de"},
        {"tag.li[:-4]", "tag.li", "ab"},
        {"tag.li[-9:1]", "tag.li", "ab"}, // clamped
        {"tag.li[1,3,1]", "tag.li", "bd"},
        {"tag.li[7]", "tag.li", ""},
        {".2", "", "c"},
        {"[0]", "", "a"},
        {"a.2", "a", "c"},
        // the legacy scan reads digits after a dot as an index, even where text was meant
        {"text.123", "text", ""},
        {"a[href]", "a[href]", "(no index)"},
        {"tag.h1", "tag.h1", "(no index)"},
        {"class.col-3", "class.col-3", "(no index)"},
        {"li:gt(2)", "li:gt(2)", "(no index)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pick(c.segment, c.selector), c.picked) << c.segment;
    }
}

} // namespace
} // namespace tovani::legado
