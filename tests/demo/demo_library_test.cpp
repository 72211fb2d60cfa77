/*
 * Checks the in-memory catalogue with no server running: keyword search over titles and authors,
 * the character rules for titles, authors, descriptions and chapter names, chapter text that is
 * identical across instances and contains GBK trail bytes in the ASCII range, the scale book's
 * chapter count and byte padding, and the reader text expected for each source. Each test builds
 * its own DemoLibrary, so no state passes between tests.
 */
#include "demo/demo_library.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "text/encoding.h"

namespace tovani::demo {
namespace {

// Keeps the order in which search returned the books, so the expected id lists in the tests check
// order as well as membership.
std::vector<int> ids_of(const std::vector<const DemoBook*>& books) {
    std::vector<int> ids;
    for (const DemoBook* b : books) {
        ids.push_back(b->id);
    }
    return ids;
}

// Whether `text` holds a two-byte GBK character whose second byte is `trail`.
bool has_trail_byte(const std::string& text, unsigned char trail) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte of 0x81 or more that has a following byte counts as a lead byte. The byte after
        // it is compared and then skipped, so a trail byte is never read as a lead. For example,
        // with the bytes 0xE5 0x5C 0x41 the scan sees the lead 0xE5, finds 0x5C after it and
        // returns true. A lone 0x5C outside such a pair is not matched.
        if (static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size()) {
            if (static_cast<unsigned char>(text[i + 1]) == trail) {
                return true;
            }
            // This step, together with the loop's own increment, moves past the whole two-byte
            // pair.
            ++i;
        }
    }
    return false;
}

// Every term of a keyword must match a title or an author. Keywords that are empty or only white
// space find nothing rather than the whole catalogue.
TEST(DemoLibrary, SearchMatchesTitlesAndAuthorsByEveryTerm) {
    const DemoLibrary library;
    struct Case {
        const char* keyword;
        std::vector<int> ids;
    };
    const std::vector<Case> cases{
        {"青衫客", {102, 103, 107, 109, 110, 111, 112}},
        {"墨池生", {101, 105}},
        {"青灯", {101}},
        {"長安錦書", {105}},
        {"  東籬閑話　", {108}}, // ASCII and full-width spaces around it
        {"零号 纪元", {109}},    // two terms, both must match
        {"零号 冰河", {}},
        {"AI", {109}},
        {"万卷长河", {DemoLibrary::scale_book_id}},
        {"不存在的书", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids_of(library.search(c.keyword)), c.ids) << c.keyword;
    }
}

TEST(DemoLibrary, TitlesAndAuthorsAreUniqueAndFreeOfWhiteSpace) {
    const DemoLibrary library;
    std::set<std::string> titles;
    for (const DemoBook& book : library.books()) {
        // insert().second is false when the title is already in the set, which flags a duplicate
        // title.
        EXPECT_TRUE(titles.insert(book.title).second) << book.id;
        for (const std::string* text : {&book.title, &book.author}) {
            EXPECT_EQ(text->find_first_of(" \t\r\n"), std::string::npos) << book.id;
        }
        // A title search finds exactly its own book, so every title is a working keyword.
        EXPECT_EQ(ids_of(library.search(book.title)), std::vector<int>{book.id});
        std::string joined;
        for (const std::string& s : book.description_sentences) {
            joined += s;
        }
        // The sentences are joined with nothing between them, so together they must reproduce the
        // description exactly.
        EXPECT_EQ(joined, book.description) << book.id;
        // No quotes or angle brackets are allowed, because descriptions are placed inside HTML
        // attribute values such as og:description content="...".
        EXPECT_EQ(book.description.find_first_of("\"<>"), std::string::npos) << book.id;
    }
}

// Two separate instances must produce the same paragraphs, so chapter text depends only on the
// book and the chapter number. The test samples chapters 1, 2 and the last chapter of books 101,
// 108 and the scale book.
TEST(DemoLibrary, ChaptersAreStableAndHoldBoundaryBytes) {
    const DemoLibrary first;
    const DemoLibrary second;
    for (int id : {101, 108, DemoLibrary::scale_book_id}) {
        const DemoBook& book = *first.find(id);
        for (int n : {1, 2, book.chapter_count}) {
            const auto paragraphs = first.chapter_paragraphs(book, n);
            EXPECT_EQ(paragraphs, second.chapter_paragraphs(*second.find(id), n));
            ASSERT_GE(paragraphs.size(), 2u);
            std::string text;
            for (const std::string& p : paragraphs) {
                text += p;
            }
            const std::string gbk(encode_text(text, TextEncoding::gbk).bytes.view());
            // Both 0x5C and 0x7C are below 0x80. A reader that cuts GBK text at single ASCII
            // bytes, without tracking lead bytes, would split these characters, so every sampled
            // chapter must contain both.
            EXPECT_TRUE(has_trail_byte(gbk, 0x5C)) << id << "/" << n;
            EXPECT_TRUE(has_trail_byte(gbk, 0x7C)) << id << "/" << n;
            EXPECT_EQ(text.find_first_of("<>&\"\r\n"), std::string::npos);

            const std::string name = first.chapter_name(book, n);
            // For n = 2 the name must begin with "第2章：".
            EXPECT_EQ(name.rfind(std::string("第") + std::to_string(n) + "章：", 0), 0u) << name;
            EXPECT_EQ(name.find_first_of(" \t\r\n<>\""), std::string::npos);
        }
    }
}

TEST(DemoLibrary, ScaleBookFollowsItsOptions) {
    // With default options the scale book has 5000 chapters.
    EXPECT_EQ(DemoLibrary{}.scale_book().chapter_count, 5000);

    // The first option sets the scale book's chapter count and the second sets its padding target
    // in GBK bytes. With {123, 0} the chapters are unpadded and stay under 20000 bytes. With {123,
    // 20000} each chapter falls between 20000 and 21999 bytes.
    const DemoLibrary natural{{123, 0}};
    const DemoLibrary padded{{123, 20000}};
    const DemoBook& book = padded.scale_book();
    EXPECT_EQ(book.chapter_count, 123);
    EXPECT_TRUE(book.generated);
    // The scale's sizes are bytes of GBK, as the pages of most sites are.
    auto size_of = [](const std::vector<std::string>& paragraphs) {
        std::size_t n = 0;
        for (const std::string& p : paragraphs) {
            n += encode_text(p, TextEncoding::gbk).bytes.size();
        }
        return n;
    };
    for (int n : {1, 123}) {
        EXPECT_LT(size_of(natural.chapter_paragraphs(natural.scale_book(), n)), 20000u);
        const std::size_t padded_size = size_of(padded.chapter_paragraphs(book, n));
        EXPECT_GE(padded_size, 20000u);
        EXPECT_LT(padded_size, 22000u);
    }
    // Padding only applies to the scale book.
    EXPECT_EQ(padded.chapter_paragraphs(*padded.find(101), 1),
              natural.chapter_paragraphs(*natural.find(101), 1));
}

// Readers decode the "&nbsp;" indent of every source into spaces and replace every tag.
TEST(DemoLibrary, ExpectedTextIndentsWithSpaces) {
    const DemoLibrary library;
    const DemoBook& book = *library.find(104);
    const std::string first = library.chapter_paragraphs(book, 2).front();
    for (int source = 1; source <= 8; ++source) {
        const std::string text = library.expected_chapter_text(source, book, 2);
        // On every source the text starts with four spaces and then the first paragraph, because
        // the &nbsp; indent decodes to spaces.
        EXPECT_EQ(text.rfind("    " + first, 0), 0u) << source;
        EXPECT_EQ(text.find('&'), std::string::npos) << source;
        EXPECT_NE(text.find("\r\n"), std::string::npos) << source;
        EXPECT_EQ(text.find('<'), std::string::npos) << source;
    }
    // Source numbers outside 1 to 8 (0 and 10 are checked) give an empty string.
    EXPECT_EQ(library.expected_chapter_text(0, book, 2), "");
    EXPECT_EQ(library.expected_chapter_text(10, book, 2), "");
}

} // namespace
} // namespace tovani::demo
