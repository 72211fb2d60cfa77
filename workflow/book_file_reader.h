#pragma once
// Book files opened for reading: a TXT book (UTF-8, or GBK/GB18030 as this program and most
// others write them) cut into chapters at their "第…章" headings, or an EPUB this program wrote.

#include <string>
#include <string_view>
#include <vector>

#include "sources/outcome.h"

namespace tovani {

struct OpenedChapter {
    std::string name;
    std::string text; ///< paragraphs one per line
    bool operator==(const OpenedChapter&) const = default;
};

struct OpenedBook {
    std::string title;
    std::vector<OpenedChapter> chapters;
};

/// The book in the file at `path` (UTF-8), by its extension: ".epub" or text. A file that cannot
/// be read, or an EPUB without chapters of this program's layout, is a file failure.
Result<OpenedBook> open_book_file(const std::string& path);

/// Cuts a book's text at its chapter headings (a line of "第", a number in digits or Chinese
/// numerals, then 章, 节, 回, 卷, 集, 部 or 篇, and at most a short title). Text before the first
/// heading that is not blank is a chapter of its own, "前言"; a text without any heading is one
/// chapter, "正文".
std::vector<OpenedChapter> split_chapters(std::string_view text);

} // namespace tovani
