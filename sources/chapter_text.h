#pragma once
// The readable text of a chapter page.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sources/book_source.h"
#include "sources/outcome.h"

namespace tovani {

/// Cuts the chapter out of `body` (the page's bytes as fetched) with the rule's markers, turns the
/// site's line-break tags into CR LF as the rule's replacements say and decodes HTML character
/// references ("&nbsp;" becomes a space). nullopt when the page lacks the markers: an error
/// page or a challenge rather than an empty chapter.
std::optional<std::string> try_extract_chapter_text(const TextRule& rule, std::string_view body);

/// The same, with "" when a marker is missing.
std::string extract_chapter_text(const TextRule& rule, std::string_view body);

struct ChapterTextResult {
    Outcome outcome; ///< ok, or why there is no text (the site failed, the page does not fit)
    std::string text;
};

/// Fetches the chapter page at `link` and extracts its text (a Legado source reads it as
/// read_chapter does, with the source's own time limit).
ChapterTextResult fetch_chapter_text(const BookSource& source, std::string_view link,
                                     const Fetchers& fetchers = network_fetchers());

/// A chapter read for a download: its text or why not, and what the site answered (for the
/// download's politeness).
struct ChapterRead {
    ChapterTextResult result;
    int http_status = 0; ///< of the chapter's (first) page; 0 when none arrived
    std::optional<std::chrono::seconds> retry_after{};
    /// The page's room in the memory budget, held until the text is written (null: none).
    std::shared_ptr<MemoryBudget::Lease> memory{};
};

/// Reads one chapter of a book from any kind of source, each page bounded by `timeout`. A rule
/// source fetches `chapter.link` with `fetchers.page` and cuts it with chapter_text_of; a
/// Legado source reads it with its book's state when the book's chapters were listed in this
/// process (list_chapters), else as a chapter of its own from the link alone.
ChapterRead read_chapter(const BookSource& source, const ChapterEntry& chapter,
                         const Fetchers& fetchers, std::chrono::milliseconds timeout);

/// The outcome of a fetched chapter page: the fetch's own failure, else whether the page
/// carries the rule's markers (a page without them is a challenge or a changed layout), with
/// the text when it does.
ChapterTextResult chapter_text_of(const BookSource& source, const FetchedPage& page);

} // namespace tovani
