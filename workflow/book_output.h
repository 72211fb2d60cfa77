#pragma once
// What a download becomes: the book files in the formats the reader chose, written from the
// download's chapter files or from the shelf's texts, and the book's record on the shelf.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "books/book_writer.h"
#include "download/download_job.h"
#include "shelf/shelf.h"

namespace tovani {

/// The book files to write and how.
struct BookFormats {
    bool txt = true;
    bool epub = false;
    TextEncoding encoding = TextEncoding::gbk; ///< of the text book
    ScriptConversion convert = ScriptConversion::none;

    bool any() const { return txt || epub; }
    /// "txt", "epub", "txt,epub" or "".
    std::string names() const;
    /// The formats a shelf book was saved in.
    static BookFormats of(const ShelfBook& book);
};

/// The chapters of a download: each from its chapter file, else from the shelf's text of it
/// (a chapter an earlier download or update already kept).
class DownloadChapters final : public ChapterSource {
public:
    /// `shelf` may be null (no texts but the files); `book` is the shelf's id of the book.
    DownloadChapters(const DownloadJob& job, const Shelf* shelf, std::int64_t book)
        : job_(job), shelf_(shelf), book_(book) {}
    int count() const override;
    std::string name(int number) const override;
    bool read(int number, BookChapter& chapter) override;
    bool read_gb18030(int number, Bytes& text) override;

private:
    const DownloadJob& job_;
    const Shelf* shelf_;
    std::int64_t book_;
};

/// The chapters of a shelf book, as last seen, with the shelf's texts.
class ShelfChapters final : public ChapterSource {
public:
    ShelfChapters(const Shelf& shelf, std::int64_t book, std::vector<Shelf::Chapter> chapters)
        : shelf_(shelf), book_(book), chapters_(std::move(chapters)) {}
    int count() const override;
    std::string name(int number) const override;
    bool read(int number, BookChapter& chapter) override;
    bool read_gb18030(int number, Bytes& text) override;
    /// Every chapter has its text on the shelf.
    bool complete() const;

private:
    const Shelf& shelf_;
    std::int64_t book_;
    std::vector<Shelf::Chapter> chapters_;
};

struct BookFilesResult {
    Outcome outcome;                ///< ok, or why the book files are not (all) there
    std::vector<std::string> files; ///< paths written
    /// Characters the text book's encoding could not hold, written as "?" (GBK only).
    std::size_t replaced = 0;
};

/// Writes the book files `formats` asks for beside the book's folder under `base_folder` (the
/// desktop when it is ""): "书名  作者.txt" and "书名  作者.epub". Each is written whole or not
/// at all.
BookFilesResult write_book_files(const std::string& base_folder, const BookInfo& info,
                                 ChapterSource& chapters, const BookFormats& formats);

/// A book's cover as fetched.
struct CoverFetch {
    enum class State {
        none,         ///< the book names no cover
        ok,           ///< `bytes` decode as a picture an EPUB may hold
        unreachable,  ///< the cover could not be fetched
        not_an_image, ///< the site sent something that is no whole PNG, JPEG or GIF picture
    };
    State state = State::none;
    std::string bytes; ///< the picture, when ok; empty otherwise
};

/// The cover picture at `url`. A missing or broken cover never stops a book: the book is
/// written without one, and `state` says why.
CoverFetch fetch_cover(const BookSource& source, const std::string& url,
                       const Fetchers& fetchers = network_fetchers());

/// The stable identifier a book file carries: the source and the book's link.
std::string book_identifier(int source, const std::string& book_link);

} // namespace tovani
