#pragma once
// Writing a book file from its chapters: the text book in GBK (the chapters joined as the merge
// always has), GB18030 or UTF-8, and EPUB (epub_writer.h). Every writer reads the chapters
// one at a time from a ChapterSource, so a book of thousands of chapters is never held whole,
// and writes under a temporary name that replaces the book file only when it is complete.

#include <ctime>
#include <string>
#include <string_view>

#include "books/script_convert.h"
#include "store/file_io.h"
#include "text/bytes.h"
#include "text/encoding.h"

namespace tovani {

/// One chapter of a book.
struct BookChapter {
    std::string name;
    std::string text;
};

/// The chapters of a book in order, read one at a time.
class ChapterSource {
public:
    virtual ~ChapterSource() = default;
    virtual int count() const = 0;
    /// The name of chapter `number` (1-based), without reading its text.
    virtual std::string name(int number) const = 0;
    /// Chapter `number` into `chapter`; false when it cannot be read.
    virtual bool read(int number, BookChapter& chapter) = 0;
    /// The text of chapter `number` as GB18030 bytes, for sources that keep it so (chapter
    /// files, the shelf): a GBK or GB18030 book then copies it without decoding. By default the
    /// text read() gives, encoded.
    virtual bool read_gb18030(int number, Bytes& text);
};

/// What a book file says about its book.
struct BookInfo {
    std::string title;
    std::string author;
    /// Stays the same for the same book on the same source: source id and book link.
    std::string identifier;
    std::string cover; ///< the cover picture's bytes; empty: none
    std::time_t modified = 0;
};

/// Why a book file was not written; the book file is then as it was.
enum class WriteFailure {
    none,
    chapter_unreadable, ///< a chapter's text could not be read
    not_written,        ///< the file could not be written (the disk, the folder)
};

struct WriteResult {
    WriteFailure failure = WriteFailure::none;
    std::string detail; ///< the chapter or file concerned, when it failed
    /// Why the file was not written, in the system's words (a full disk: ENOSPC).
    FileStatus file{};
    /// Characters the book's encoding could not hold, written as "?" (GBK only).
    std::size_t replaced = 0;
    bool ok() const { return failure == WriteFailure::none; }
};

/// Writes the text book at `path`: in GBK or GB18030 with CR LF, each chapter's name, its text
/// and an empty line; in UTF-8 with LF, starting with the title and the author. A blank
/// chapter name is written "第N章", as in the EPUB. `converter`
/// turns names and texts into the chosen Chinese script first.
WriteResult write_text_book(std::string_view path, const BookInfo& info, ChapterSource& chapters,
                            TextEncoding encoding, const ScriptConverter& converter);

} // namespace tovani
