/*
 * Keeps a library of books, their chapter lists and downloaded chapter texts in one SQLite file.
 * open() creates or upgrades the schema through the numbered migrations, and falls back to an
 * immutable read-only connection when writing is refused. Each query and change then takes the
 * shelf's mutex and runs its statements through the Statement and Transaction helpers, which turn
 * SQLite failures into Outcome values. Names and links are stored as GB18030 blobs, and texts are
 * deflated when stored and inflated when read. A book is known by its name and author, so saving
 * it from another source carries its texts over by chapter name.
 */
#include "shelf/shelf.h"

#include <sqlite3.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "text/encoding.h"

namespace tovani {
namespace {

// Texts and names are stored as blobs of GB18030 bytes, the form of chapter files: it holds
// every character, and the GBK rows of earlier releases read back as they were written.
constexpr const char* stored_charset = "gb18030";

// Each step takes the schema from version i to i + 1; the last one ends at schema_version.
const char* const migrations[] = {
    // 0 -> 1: books, their chapter lists, and chapter texts by link.
    R"(CREATE TABLE books(
         id INTEGER PRIMARY KEY,
         source INTEGER NOT NULL,
         link BLOB NOT NULL,
         name BLOB NOT NULL,
         author BLOB NOT NULL,
         base_folder BLOB NOT NULL DEFAULT x'',
         formats TEXT NOT NULL DEFAULT '',
         encoding TEXT NOT NULL DEFAULT 'gbk',
         convert TEXT NOT NULL DEFAULT '',
         cover BLOB,
         last_check INTEGER NOT NULL DEFAULT 0,
         last_update INTEGER NOT NULL DEFAULT 0,
         UNIQUE(source, link));
       CREATE TABLE chapters(
         book INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
         position INTEGER NOT NULL,
         name BLOB NOT NULL,
         link BLOB NOT NULL,
         PRIMARY KEY(book, position));
       CREATE TABLE texts(
         book INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
         link BLOB NOT NULL,
         text BLOB NOT NULL,
         PRIMARY KEY(book, link));)",
    // 1 -> 2: the reader remembers the last chapter shown of each book.
    R"(ALTER TABLE books ADD COLUMN last_read INTEGER NOT NULL DEFAULT 0;)",
    // 2 -> 3: a book is its name and author, whichever source it came from. Copies of one book
    // from several sources become the one updated last; a text of another copy goes to the
    // kept copy's chapter of the same name, and stays under its own link besides. Texts may be
    // stored compressed.
    R"(CREATE TEMP TABLE keep AS
         SELECT b.id AS id,
                (SELECT k.id FROM books k WHERE k.name = b.name AND k.author = b.author
                 ORDER BY max(k.last_update, k.last_check) DESC, k.id DESC LIMIT 1) AS kept
         FROM books b;
       INSERT OR IGNORE INTO texts(book, link, text)
         SELECT k.kept, kc.link, t.text
         FROM keep k
         JOIN chapters oc ON oc.book = k.id
         JOIN texts t ON t.book = k.id AND t.link = oc.link
         JOIN chapters kc ON kc.book = k.kept AND kc.name = oc.name
         WHERE k.id <> k.kept;
       UPDATE OR IGNORE texts SET book = (SELECT kept FROM keep WHERE keep.id = texts.book)
         WHERE book IN (SELECT id FROM keep WHERE id <> kept);
       DELETE FROM texts WHERE book IN (SELECT id FROM keep WHERE id <> kept);
       DELETE FROM chapters WHERE book IN (SELECT id FROM keep WHERE id <> kept);
       DROP TABLE keep;
       CREATE TABLE books_by_name(
         id INTEGER PRIMARY KEY,
         source INTEGER NOT NULL,
         link BLOB NOT NULL,
         name BLOB NOT NULL,
         author BLOB NOT NULL,
         base_folder BLOB NOT NULL DEFAULT x'',
         formats TEXT NOT NULL DEFAULT '',
         encoding TEXT NOT NULL DEFAULT 'gbk',
         convert TEXT NOT NULL DEFAULT '',
         cover BLOB,
         last_check INTEGER NOT NULL DEFAULT 0,
         last_update INTEGER NOT NULL DEFAULT 0,
         last_read INTEGER NOT NULL DEFAULT 0,
         UNIQUE(name, author));
       INSERT INTO books_by_name
         SELECT id, source, link, name, author, base_folder, formats, encoding, convert, cover,
                last_check, last_update, last_read
         FROM books b
         WHERE b.id = (SELECT k.id FROM books k WHERE k.name = b.name AND k.author = b.author
                       ORDER BY max(k.last_update, k.last_check) DESC, k.id DESC LIMIT 1);
       DROP TABLE books;
       ALTER TABLE books_by_name RENAME TO books;
       CREATE INDEX books_by_link ON books(source, link);
       ALTER TABLE texts ADD COLUMN packed INTEGER NOT NULL DEFAULT 0;)",
};
// A migration added without raising schema_version, or the reverse, stops the build here.
static_assert(std::size(migrations) == Shelf::schema_version);

// Migrations that rebuild a table run with foreign keys off, so that dropping the old table
// does not take its chapters and texts along.
constexpr int rebuilding_migration = 2;

// Texts are stored deflated (zlib's fastest level): Chinese text about halves.
enum Packing : std::int64_t { raw = 0, deflated = 1 };

std::optional<std::string> deflate_bytes(std::string_view bytes) {
    // compressBound gives the largest possible deflated size, and compress2 then lowers size to
    // the bytes actually written.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    // Room for the worst case, left untouched where zlib does not write: a text deflates to a
    // fraction of it, and only that much takes memory before it is copied out.
    const std::unique_ptr<Bytef[]> out(new Bytef[size]);
    if (compress2(out.get(), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_SPEED) != Z_OK) {
        // On a zlib failure the caller stores the text raw instead.
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.get()), size);
}

// Only a stream that reaches its end counts, so truncated or damaged data gives nullopt.
std::optional<std::string> inflate_bytes(std::string_view packed) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return std::nullopt;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buffer[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        // sizeof buffer - avail_out is what inflate wrote this round; for example, 65536 - 1000 =
        // 64536 bytes appended.
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

// One prepared statement, finalised on every path.
class Statement {
public:
    // A failed prepare leaves stmt_ null; binds then do nothing, step() reports SQLITE_ERROR, and
    // failure() gives the connection's message.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            stmt_ = nullptr;
        }
    }
    // sqlite3_finalize accepts a null statement, so a failed prepare needs no special case here.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int i, std::int64_t v) {
        if (stmt_) {
            sqlite3_bind_int64(stmt_, i, v);
        }
        return *this;
    }
    Statement& bind(int i, std::string_view v) {
        if (stmt_) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
            sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT);
        }
        return *this;
    }
    /// Text, stored as GB18030 bytes.
    Statement& bind_stored(int i, std::string_view text) {
        // The encoded bytes are bound as a blob, the form the BLOB columns hold, so comparisons in
        // queries match byte for byte.
        return bind(i, encode_text(text, TextEncoding::gb18030).bytes.view());
    }
    Statement& bind_text(int i, std::string_view v) {
        if (stmt_) {
            // Used for the TEXT columns formats, encoding and convert, which hold their values as
            // UTF-8 text.
            sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        return *this;
    }
    /// SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    void reset() {
        sqlite3_reset(stmt_);
        // Clearing bindings sets every parameter back to NULL, so a parameter left unbound in the
        // next round is NULL rather than the previous value.
        sqlite3_clear_bindings(stmt_);
    }
    std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
    std::string bytes(int i) const {
        const void* p = sqlite3_column_blob(stmt_, i);
        const int n = sqlite3_column_bytes(stmt_, i);
        // An empty blob or a NULL column gives a null pointer, and both read back as an empty
        // string.
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                 : std::string();
    }
    std::string stored(int i) const { return decode_text(bytes(i), stored_charset); }

    /// The failure of the last step, or of preparing the statement.
    Outcome failure() const { return {OutcomeKind::shelf_failed, 0, sqlite3_errmsg(db_)}; }

    /// Runs a statement that returns no rows.
    Outcome run() { return step() == SQLITE_DONE ? Outcome{} : failure(); }

    /// Calls `row()` for every row; the failure that ended the rows early, if one did.
    template <class Row> Outcome rows(Row&& row) {
        int rc;
        while ((rc = step()) == SQLITE_ROW) {
            // row() reads the current row through this Statement's column accessors.
            row();
        }
        return rc == SQLITE_DONE ? Outcome{} : failure();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

Outcome exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite's own message is preferred when it gave one, and it is freed once the Outcome is
        // built.
        Outcome failure{OutcomeKind::shelf_failed, 0, message ? message : sqlite3_errmsg(db)};
        sqlite3_free(message);
        return failure;
    }
    return {};
}

// A transaction rolled back unless committed.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once, so a busy shelf fails here, after the busy
    // timeout, rather than in the middle of a change.
    explicit Transaction(sqlite3* db) : db_(db), begun_(exec(db, "BEGIN IMMEDIATE")) {}
    ~Transaction() {
        // Only a transaction that began and was not committed is rolled back, so every early
        // return in a caller undoes its partial writes.
        if (begun_.ok() && !done_) {
            exec(db_, "ROLLBACK");
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    const Outcome& begun() const { return begun_; }
    Outcome commit() {
        done_ = true;
        return exec(db_, "COMMIT");
    }

private:
    sqlite3* db_;
    Outcome begun_;
    bool done_ = false;
};

// The columns in the order read_book reads them; the last two count a book's chapters, and those
// of its chapters that have a stored text.
const char* const book_columns =
    "b.id, b.source, b.link, b.name, b.author, b.base_folder, b.formats, b.encoding, b.convert, "
    "b.cover, b.last_check, b.last_update, b.last_read, "
    "(SELECT count(*) FROM chapters c WHERE c.book = b.id), "
    "(SELECT count(*) FROM chapters c JOIN texts t ON t.book = c.book AND t.link = c.link "
    " WHERE c.book = b.id)";

// Names, links and the base folder are decoded from GB18030; formats, encoding, convert and the
// cover are taken as their bytes.
ShelfBook read_book(const Statement& s) {
    ShelfBook b;
    b.id = s.integer(0);
    b.source = static_cast<int>(s.integer(1));
    b.link = s.stored(2);
    b.name = s.stored(3);
    b.author = s.stored(4);
    b.base_folder = s.stored(5);
    b.formats = s.bytes(6);
    b.encoding = s.bytes(7);
    b.convert = s.bytes(8);
    b.cover = s.bytes(9);
    b.last_check = static_cast<std::time_t>(s.integer(10));
    b.last_update = static_cast<std::time_t>(s.integer(11));
    b.last_read = static_cast<int>(s.integer(12));
    b.chapters_known = static_cast<int>(s.integer(13));
    b.chapters_downloaded = static_cast<int>(s.integer(14));
    return b;
}

// The first book a query finds, if any.
Result<std::optional<ShelfBook>> first_book(Statement& s) {
    // No row gives an empty value with a successful outcome; a step error sets the outcome and
    // also leaves the value empty.
    Result<std::optional<ShelfBook>> out;
    const int rc = s.step();
    if (rc == SQLITE_ROW) {
        out.value = read_book(s);
    } else if (rc != SQLITE_DONE) {
        out.outcome = s.failure();
    }
    return out;
}

} // namespace

// XDG_DATA_HOME counts only when it is an absolute path. Otherwise HOME is used, or the current
// folder when HOME is unset; for example, HOME=/home/u gives /home/u/.local/share/tovani/shelf.db.
std::string Shelf::default_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') {
        return std::string(data) + "/tovani/shelf.db";
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/tovani/shelf.db";
}

Shelf::Shelf(sqlite3* db) : db_(db) {}

Shelf::~Shelf() {
    sqlite3_close_v2(db_);
}

namespace {

// Failures of opening a shelf for writing that a shelf opened for reading may not have: the
// folder or the file system is read-only, or this user may not write there.
bool write_refused(int code) {
    // Extended result codes carry the primary code in their low byte, so for example
    // SQLITE_READONLY_DIRECTORY reduces to SQLITE_READONLY.
    const int primary = code & 0xff;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM ||
           primary == SQLITE_AUTH || primary == SQLITE_IOERR;
}

// The shelf's file as an SQLite URI that opens it read-only and immutable: a shelf in WAL mode
// then needs no -wal or -shm file beside it, which a read-only folder cannot hold.
std::string read_only_uri(const std::string& path) {
    std::string uri = "file:";
    for (const char c : path) {
        // Only characters that would end or escape the path part of a URI are percent-encoded; for
        // example, '#' becomes %23.
        if (c == '%' || c == '?' || c == '#') {
            static const char hex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0x0f];
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

} // namespace

std::unique_ptr<Shelf> Shelf::open(const std::string& path, Outcome* error) {
    auto fail = [&](std::string reason) {
        if (error) {
            *error = {OutcomeKind::shelf_failed, 0, "the shelf " + path + ": " + reason};
        }
        return nullptr;
    };
    std::error_code ec;
    const std::filesystem::path file(path);
    if (file.has_parent_path()) {
        // A failure to make the folder is ignored here; opening the file then reports it.
        std::filesystem::create_directories(file.parent_path(), ec);
    }
    sqlite3* db = nullptr;
    // FULLMUTEX serialises use of the connection across threads.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    std::string reason;
    if (code == SQLITE_OK) {
        std::unique_ptr<Shelf> shelf(new Shelf(db));
        sqlite3_busy_timeout(db, 10000); // another tovani may be writing for a moment
        // WAL lets readers go on while another connection writes; synchronous=NORMAL syncs less
        // often than the default.
        Outcome ready = exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        if (ready.ok()) {
            // Migrations run before foreign keys are switched on, because a rebuilt table must not
            // cascade its deletes.
            ready = shelf->migrate();
        }
        if (ready.ok()) {
            ready = exec(db, "PRAGMA foreign_keys=ON;");
        }
        if (ready.ok()) {
            return shelf;
        }
        // The extended code decides below whether a read-only open is worth trying.
        code = sqlite3_extended_errcode(db);
        reason = ready.reason;
    } else {
        // A null handle means SQLite could not even allocate a connection.
        reason = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
    }
    // A shelf this user can read but not write (a read-only folder) is still listed and read;
    // each change then fails as the shelf's failure.
    if (write_refused(code) && std::filesystem::is_regular_file(file, ec)) {
        sqlite3* read_only = nullptr;
        const int ro_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
        if (sqlite3_open_v2(read_only_uri(path).c_str(), &read_only, ro_flags, nullptr) ==
            SQLITE_OK) {
            std::unique_ptr<Shelf> shelf(new Shelf(read_only));
            Statement version(read_only, "PRAGMA user_version");
            // A read-only shelf cannot be migrated, so it is used only when its schema is exactly
            // this one's; otherwise it is destroyed on return and the first failure is reported.
            if (version.step() == SQLITE_ROW && version.integer(0) == schema_version) {
                return shelf;
            }
        } else {
            // A failed open may still leave a handle, which must be closed.
            sqlite3_close_v2(read_only);
        }
    }
    // The reason reported is the read-write failure, not that of the read-only attempt.
    return fail(std::move(reason));
}

Outcome Shelf::migrate() {
    int from = 0;
    {
        // Finished before the schema changes: a table cannot be dropped under a running read.
        Statement version(db_, "PRAGMA user_version");
        if (version.step() != SQLITE_ROW) {
            return version.failure();
        }
        from = static_cast<int>(version.integer(0));
    }
    // Nothing is changed on a newer schema, because its tables may not match anything this code
    // reads.
    if (from > schema_version) {
        return {OutcomeKind::shelf_failed, 0,
                "written by a newer version of tovani (schema " + std::to_string(from) +
                    ", this one knows " + std::to_string(schema_version) + ")"};
    }
    // Each step commits on its own, so a later failure keeps the steps before it, and the next
    // open resumes from the recorded version.
    for (int v = from; v < schema_version; ++v) {
        // Foreign keys are off while the schema changes (they can only be switched outside a
        // transaction), so a table rebuilt takes nothing with it.
        if (Outcome off = exec(db_, "PRAGMA foreign_keys=OFF;"); !off.ok()) {
            return off;
        }
        Transaction t(db_);
        if (!t.begun().ok()) {
            return t.begun();
        }
        const std::string bump = "PRAGMA user_version = " + std::to_string(v + 1);
        // Returning on a failure lets the Transaction roll this step back, version included.
        if (Outcome o = exec(db_, migrations[v]); !o.ok()) {
            return o;
        }
        if (v == rebuilding_migration) {
            // Nothing may point at a book that is gone.
            Statement orphans(db_, "PRAGMA foreign_key_check");
            // Any row from foreign_key_check is a chapter or text whose book is gone, and
            // returning here rolls the rebuild back.
            if (orphans.step() == SQLITE_ROW) {
                return {OutcomeKind::shelf_failed, 0, "the shelf's chapters do not fit its books"};
            }
        }
        // The version is bumped inside the same transaction, so a step is either both done and
        // recorded, or neither.
        if (Outcome o = exec(db_, bump.c_str()); !o.ok()) {
            return o;
        }
        if (Outcome o = t.commit(); !o.ok()) {
            return o;
        }
    }
    return {};
}

Result<std::vector<ShelfBook>> Shelf::books() const {
    std::lock_guard lock(mutex_);
    Result<std::vector<ShelfBook>> out;
    // Most recently updated books come first, with ties broken by id.
    Statement s(db_, (std::string("SELECT ") + book_columns +
                      " FROM books b ORDER BY b.last_update DESC, b.id")
                         .c_str());
    out.outcome = s.rows([&] { out.value.push_back(read_book(s)); });
    return out;
}

Result<std::optional<ShelfBook>> Shelf::find(std::string_view name, std::string_view author) const {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string("SELECT ") + book_columns +
                      " FROM books b WHERE b.name = ?1 AND b.author = ?2")
                         .c_str());
    s.bind_stored(1, name).bind_stored(2, author);
    return first_book(s);
}

Result<std::optional<ShelfBook>> Shelf::find(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                (std::string("SELECT ") + book_columns + " FROM books b WHERE b.id = ?1").c_str());
    s.bind(1, id);
    return first_book(s);
}

Result<std::optional<ShelfBook>> Shelf::find_by_link(int source, std::string_view link) const {
    std::lock_guard lock(mutex_);
    // Several books may share a source and link, since books_by_link is not unique; the lowest id
    // is the one returned.
    Statement s(db_, (std::string("SELECT ") + book_columns +
                      " FROM books b WHERE b.source = ?1 AND b.link = ?2 ORDER BY b.id")
                         .c_str());
    s.bind(1, std::int64_t{source}).bind_stored(2, link);
    return first_book(s);
}

Result<std::int64_t> Shelf::save_book(const ShelfBook& book,
                                      const std::vector<ChapterEntry>& chapters) {
    std::lock_guard lock(mutex_);
    Result<std::int64_t> out;
    Transaction t(db_);
    if (!t.begun().ok()) {
        out.outcome = t.begun();
        return out;
    }
    // Where the book came from before this, if it was here.
    Statement before(db_, "SELECT id, source, link FROM books WHERE name = ?1 AND author = ?2");
    before.bind_stored(1, book.name).bind_stored(2, book.author);
    std::int64_t id = 0;
    bool moved = false;
    // moved is true when the book was already here but its source or link changed; its id is kept
    // for the rest of the save.
    if (const int rc = before.step(); rc == SQLITE_ROW) {
        id = before.integer(0);
        moved = static_cast<int>(before.integer(1)) != book.source || before.stored(2) != book.link;
    } else if (rc != SQLITE_DONE) {
        out.outcome = before.failure();
        return out;
    }

    // An unbound ?9 is NULL, so coalesce keeps the stored cover when the caller gives none.
    // last_check, last_update and last_read are left untouched on update.
    Statement upsert(db_, R"(INSERT INTO books(source, link, name, author, base_folder, formats,
                                               encoding, convert, cover)
                             VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
                             ON CONFLICT(name, author) DO UPDATE SET
                               source = excluded.source, link = excluded.link,
                               base_folder = excluded.base_folder, formats = excluded.formats,
                               encoding = excluded.encoding, convert = excluded.convert,
                               cover = coalesce(excluded.cover, cover))");
    upsert.bind(1, std::int64_t{book.source})
        .bind_stored(2, book.link)
        .bind_stored(3, book.name)
        .bind_stored(4, book.author)
        .bind_stored(5, book.base_folder)
        .bind_text(6, book.formats)
        .bind_text(7, book.encoding)
        .bind_text(8, book.convert);
    if (!book.cover.empty()) {
        upsert.bind(9, book.cover);
    }
    if (out.outcome = upsert.run(); !out.outcome.ok()) {
        return out;
    }
    if (id == 0) {
        // For a new book, the insert's rowid is its id; the update path does not set that rowid,
        // which is why the id of an existing book was read above.
        id = sqlite3_last_insert_rowid(db_);
    }

    // The new list, kept aside while texts are matched to it.
    for (const char* sql : {"CREATE TEMP TABLE IF NOT EXISTS incoming(position INTEGER "
                            "PRIMARY KEY, name BLOB NOT NULL, link BLOB NOT NULL)",
                            "DELETE FROM incoming"}) {
        if (out.outcome = exec(db_, sql); !out.outcome.ok()) {
            return out;
        }
    }
    Statement insert(db_, "INSERT INTO incoming(position, name, link) VALUES(?1, ?2, ?3)");
    int position = 0;
    for (const ChapterEntry& c : chapters) {
        insert.reset();
        // Positions are numbered from 1 in the order of the given list.
        insert.bind(1, std::int64_t{++position}).bind_stored(2, c.name).bind_stored(3, c.link);
        if (out.outcome = insert.run(); !out.outcome.ok()) {
            return out;
        }
    }
    if (moved) {
        // From another source or page: a chapter of the same name keeps its text.
        Statement match(db_, R"(INSERT OR IGNORE INTO texts(book, link, text, packed)
                                SELECT ?1, n.link, t.text, t.packed
                                FROM incoming n
                                JOIN chapters o ON o.book = ?1 AND o.name = n.name
                                JOIN texts t ON t.book = ?1 AND t.link = o.link
                                ORDER BY n.position, o.position)");
        match.bind(1, id);
        if (out.outcome = match.run(); !out.outcome.ok()) {
            return out;
        }
    }
    // Only the chapter list is replaced; texts are keyed by link and stay, so an unchanged link
    // keeps its text.
    Statement clear(db_, "DELETE FROM chapters WHERE book = ?1");
    clear.bind(1, id);
    Statement copy(db_, "INSERT INTO chapters(book, position, name, link) "
                        "SELECT ?1, position, name, link FROM incoming");
    copy.bind(1, id);
    if (out.outcome = clear.run(); !out.outcome.ok()) {
        return out;
    }
    if (out.outcome = copy.run(); !out.outcome.ok()) {
        return out;
    }
    if (out.outcome = t.commit(); !out.outcome.ok()) {
        return out;
    }
    out.value = id;
    return out;
}

Result<std::vector<Shelf::Chapter>> Shelf::chapters(std::int64_t book) const {
    std::lock_guard lock(mutex_);
    Result<std::vector<Chapter>> out;
    Statement s(db_, R"(SELECT c.position, c.name, c.link,
                               EXISTS(SELECT 1 FROM texts t WHERE t.book = c.book AND t.link = c.link)
                        FROM chapters c WHERE c.book = ?1 ORDER BY c.position)");
    s.bind(1, book);
    out.outcome = s.rows([&] {
        out.value.push_back(
            {{static_cast<int>(s.integer(0)), s.stored(1), s.stored(2)}, s.integer(3) != 0});
    });
    return out;
}

// Pulls link and text pairs from next until it returns false, and writes them all in one
// transaction, replacing any text already under a link. When next sets failed, nothing is
// committed.
Outcome Shelf::store_texts(std::int64_t book, const NextText& next) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    if (!t.begun().ok()) {
        return t.begun();
    }
    Statement insert(db_, "INSERT OR REPLACE INTO texts(book, link, text, packed) "
                          "VALUES(?1, ?2, ?3, ?4)");
    if (!insert.ok()) {
        return insert.failure();
    }
    std::string link;
    Bytes text;
    bool failed = false;
    while (next(link, text, failed)) {
        insert.reset();
        // A text that cannot be deflated is stored raw, and the packed column records which form
        // each row holds.
        const std::optional<std::string> packed = deflate_bytes(text.view());
        insert.bind(1, book).bind_stored(2, link);
        if (packed) {
            insert.bind(3, *packed).bind(4, std::int64_t{deflated});
        } else {
            insert.bind(3, text.view()).bind(4, std::int64_t{raw});
        }
        if (Outcome o = insert.run(); !o.ok()) {
            return o;
        }
    }
    if (failed) {
        return {OutcomeKind::file_failed, 0, "a chapter's text could not be read"};
    }
    return t.commit();
}

Result<std::optional<std::string>> Shelf::text(std::int64_t book, std::string_view link) const {
    // The lock is taken inside stored_text, so the GB18030 decoding here runs without it.
    Result<std::optional<Bytes>> stored = stored_text(book, link);
    Result<std::optional<std::string>> out;
    out.outcome = stored.outcome;
    if (stored.value) {
        out.value = decode_text(stored.value->view(), stored_charset);
    }
    return out;
}

Result<std::optional<Bytes>> Shelf::stored_text(std::int64_t book, std::string_view link) const {
    std::lock_guard lock(mutex_);
    Result<std::optional<Bytes>> out;
    Statement s(db_, "SELECT text, packed FROM texts WHERE book = ?1 AND link = ?2");
    s.bind(1, book).bind_stored(2, link);
    const int rc = s.step();
    // No stored text gives an empty value with a successful outcome.
    if (rc == SQLITE_DONE) {
        return out;
    }
    if (rc != SQLITE_ROW) {
        out.outcome = s.failure();
        return out;
    }
    // A packed value of raw (0) means the bytes were stored as given; any other value is treated
    // as deflated.
    if (s.integer(1) == raw) {
        out.value = Bytes(s.bytes(0));
        return out;
    }
    std::optional<std::string> text = inflate_bytes(s.bytes(0));
    if (!text) {
        out.outcome = {OutcomeKind::shelf_failed, 0, "a chapter's text on the shelf is damaged"};
        return out;
    }
    out.value = Bytes(std::move(*text));
    return out;
}

namespace {

// The SQL must take the new value as ?1 and the book id as ?2.
Outcome set_column(sqlite3* db, const char* sql, std::int64_t book, std::int64_t value) {
    Statement s(db, sql);
    s.bind(1, value).bind(2, book);
    return s.run();
}

} // namespace

Outcome Shelf::set_checked(std::int64_t book, std::time_t when) {
    std::lock_guard lock(mutex_);
    return set_column(db_, "UPDATE books SET last_check = ?1 WHERE id = ?2", book, when);
}

Outcome Shelf::set_updated(std::int64_t book, std::time_t when) {
    std::lock_guard lock(mutex_);
    return set_column(db_, "UPDATE books SET last_update = ?1 WHERE id = ?2", book, when);
}

Outcome Shelf::set_last_read(std::int64_t book, int chapter) {
    std::lock_guard lock(mutex_);
    return set_column(db_, "UPDATE books SET last_read = ?1 WHERE id = ?2", book, chapter);
}

// With foreign keys on, as open() leaves a writable shelf, the book's chapters and texts are
// deleted with it through ON DELETE CASCADE.
Outcome Shelf::remove(std::int64_t book) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "DELETE FROM books WHERE id = ?1");
    s.bind(1, book);
    return s.run();
}

Result<std::vector<std::string>> Shelf::check() const {
    std::lock_guard lock(mutex_);
    Result<std::vector<std::string>> out;
    Statement s(db_, "PRAGMA integrity_check");
    out.outcome = s.rows([&] {
        std::string line = s.bytes(0);
        // integrity_check returns the single line "ok" when it finds nothing wrong, so an empty
        // list means the file passed.
        if (line != "ok") {
            out.value.push_back(std::move(line));
        }
    });
    return out;
}

} // namespace tovani
