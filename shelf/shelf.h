#pragma once
// The bookshelf: every book downloaded, with its chapter list as last seen, the texts of the
// chapters downloaded so far, and how its book files are made, so that `update` can fetch only
// what is new and write the book files again without fetching old chapters.
//
// A book is its name and author, whichever source it came from: the shelf records the source
// and link it was last read from, and when the same book comes from another source its texts
// are matched to the new chapters by name, so nothing is fetched twice.
//
// SQLite at $XDG_DATA_HOME/tovani/shelf.db (default ~/.local/share/tovani/shelf.db), in WAL
// mode, with a schema version and migrations. Every change is one transaction: a program
// killed half-way leaves the shelf as it was before the change. Every failure is returned with
// the call that met it (a corrupt database is never read as an empty one).
// Thread-safe: one connection, one operation at a time.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/book_source.h"
#include "sources/outcome.h"
#include "text/bytes.h"

struct sqlite3;

namespace tovani {

/// A book on the shelf.
struct ShelfBook {
    std::int64_t id = 0;
    std::string name; ///< with `author`, what the book is
    std::string author;
    int source = 0;               ///< the source it was last downloaded from
    std::string link;             ///< its book page there
    std::string base_folder;      ///< folder holding "小说下载"; "" means the desktop
    std::string formats;          ///< "txt", "epub", "txt,epub", or "" when only chapter files
    std::string encoding = "gbk"; ///< of the text book: "gbk", "gb18030" or "utf-8"
    std::string convert;          ///< "", "t2s" or "s2t"
    std::string cover;            ///< the cover picture's bytes, for the EPUB
    std::time_t last_check = 0;   ///< when its chapter list was last read
    std::time_t last_update = 0;  ///< when chapters were last added
    int last_read = 0;            ///< the chapter the reader showed last
    int chapters_known = 0;       ///< in the chapter list as last seen
    int chapters_downloaded = 0;  ///< of those, with their text on the shelf
};

class Shelf {
public:
    /// The path for this environment.
    static std::string default_path();

    /// Opens (creating it when missing) and brings the schema up to date. Null with `error`
    /// set when the file cannot be opened, is corrupt, or was written by a newer version.
    static std::unique_ptr<Shelf> open(const std::string& path, Outcome* error = nullptr);
    ~Shelf();
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    /// The schema version this program writes.
    static constexpr int schema_version = 3;

    Result<std::vector<ShelfBook>> books() const;
    Result<std::optional<ShelfBook>> find(std::string_view name, std::string_view author) const;
    Result<std::optional<ShelfBook>> find(std::int64_t id) const;
    /// The book last downloaded from `link` of `source`, if any.
    Result<std::optional<ShelfBook>> find_by_link(int source, std::string_view link) const;

    /// Records `book` (found by name and author; its source, link and settings replaced) with
    /// `chapters` as its chapter list now. Texts stay with their links; when the book comes
    /// from another source or link than before, each new chapter without a text takes the text
    /// of an old chapter of the same name. Returns the book's id.
    Result<std::int64_t> save_book(const ShelfBook& book,
                                   const std::vector<ChapterEntry>& chapters);

    /// The chapter list as last seen, numbered from 1; `downloaded` tells which have a text.
    struct Chapter {
        ChapterEntry entry;
        bool downloaded = false;
    };
    Result<std::vector<Chapter>> chapters(std::int64_t book) const;

    /// Stores texts in one transaction: `next(link, text, failed)` fills the next chapter's
    /// link and text (GB18030 bytes, as a chapter file holds it) and returns false when there
    /// are no more, setting `failed` when reading one failed: then nothing is stored.
    using NextText = std::function<bool(std::string& link, Bytes& text, bool& failed)>;
    Outcome store_texts(std::int64_t book, const NextText& next);

    /// The text of the chapter at `link`; nullopt when there is none.
    Result<std::optional<std::string>> text(std::int64_t book, std::string_view link) const;
    /// The same as stored: GB18030 bytes.
    Result<std::optional<Bytes>> stored_text(std::int64_t book, std::string_view link) const;

    Outcome set_checked(std::int64_t book, std::time_t when);
    Outcome set_updated(std::int64_t book, std::time_t when);
    Outcome set_last_read(std::int64_t book, int chapter);
    Outcome remove(std::int64_t book);

    /// SQLite's integrity check of the whole database: the problems it names, none when sound.
    Result<std::vector<std::string>> check() const;

private:
    explicit Shelf(sqlite3* db);
    Outcome migrate();

    sqlite3* db_;
    mutable std::mutex mutex_;
};

} // namespace tovani
