/*
 * Turns a download, or a shelf book, into book files on disk. Two ChapterSource classes feed the
 * book writers: DownloadChapters reads each chapter from the download's own file and falls back to
 * the shelf's stored text, while ShelfChapters reads only from the shelf. write_book_files creates
 * the download folder, loads the script converter, then writes the TXT before the EPUB and stops
 * at the first failure. fetch_cover and book_identifier give the cover picture and the identifier
 * string a book file carries.
 */
#include "workflow/book_output.h"

#include <ctime>

#include "books/cover_image.h"
#include "books/epub_writer.h"
#include "sources/outcome.h"
#include "store/chapter_files.h"
#include "store/desktop_folder.h"
#include "store/file_io.h"
#include "store/file_names.h"
#include "text/encoding.h"

namespace tovani {

// Both formats are joined by a comma; otherwise the one that is set is returned, or "" when
// neither is.
std::string BookFormats::names() const {
    if (txt && epub) {
        return "txt,epub";
    }
    return txt ? "txt" : epub ? "epub" : "";
}

// Formats are found by substring search, so "txt,epub", "epub,txt" or any string holding both
// words sets both flags. An encoding name that encoding_named does not know falls back to GBK.
BookFormats BookFormats::of(const ShelfBook& book) {
    BookFormats f;
    f.txt = book.formats.find("txt") != std::string::npos;
    f.epub = book.formats.find("epub") != std::string::npos;
    f.encoding = encoding_named(book.encoding).value_or(TextEncoding::gbk);
    f.convert = conversion_named(book.convert);
    return f;
}

// Chapter numbers run from 1 to count() in all of these sources.
int DownloadChapters::count() const {
    return static_cast<int>(job_.request().chapters.size());
}

// number is 1-based, so name(1) reads chapters[0].
std::string DownloadChapters::name(int number) const {
    return job_.request().chapters[static_cast<std::size_t>(number - 1)].name;
}

// The name is set before the text is read, so a chapter that fails to read still carries its name.
// The stored bytes from read_gb18030 are turned into text by chapter_file_text.
bool DownloadChapters::read(int number, BookChapter& chapter) {
    chapter.name = name(number);
    Bytes text;
    if (!read_gb18030(number, text)) {
        return false;
    }
    chapter.text = chapter_file_text(text.view());
    return true;
}

// The download's own file wins over the shelf's copy. The shelf is searched by the chapter's link,
// not by its number.
bool DownloadChapters::read_gb18030(int number, Bytes& text) {
    // A missing file is a chapter this download did not write: the shelf may have it.
    const std::string path = job_.chapter_file(number);
    if (file_exists(path)) {
        return read_file(path, text.storage());
    }
    if (shelf_ == nullptr) {
        return false;
    }
    const std::string& link = job_.request().chapters[static_cast<std::size_t>(number - 1)].link;
    Result<std::optional<Bytes>> kept = shelf_->stored_text(book_, link);
    // A shelf error and a chapter with no stored text both count as unreadable.
    if (!kept.ok() || !kept.value) {
        return false;
    }
    text = std::move(*kept.value);
    return true;
}

int ShelfChapters::count() const {
    return static_cast<int>(chapters_.size());
}

std::string ShelfChapters::name(int number) const {
    return chapters_[static_cast<std::size_t>(number - 1)].entry.name;
}

// Unlike read_gb18030, this asks the shelf for the chapter's text rather than its stored bytes.
bool ShelfChapters::read(int number, BookChapter& chapter) {
    const Shelf::Chapter& c = chapters_[static_cast<std::size_t>(number - 1)];
    chapter.name = c.entry.name;
    Result<std::optional<std::string>> text = shelf_.text(book_, c.entry.link);
    if (!text.ok() || !text.value) {
        return false;
    }
    chapter.text = std::move(*text.value);
    return true;
}

bool ShelfChapters::read_gb18030(int number, Bytes& text) {
    Result<std::optional<Bytes>> kept =
        shelf_.stored_text(book_, chapters_[static_cast<std::size_t>(number - 1)].entry.link);
    if (!kept.ok() || !kept.value) {
        return false;
    }
    text = std::move(*kept.value);
    return true;
}

// An empty chapter list counts as complete.
bool ShelfChapters::complete() const {
    for (const Shelf::Chapter& c : chapters_) {
        if (!c.downloaded) {
            return false;
        }
    }
    return true;
}

namespace {

// A none failure maps to a default, ok Outcome. not_written, and any value the switch does not
// list, fall through to the write-failure message.
Outcome written_outcome(const WriteResult& written) {
    switch (written.failure) {
    case WriteFailure::none:
        return {};
    case WriteFailure::chapter_unreadable:
        return {OutcomeKind::file_failed, 0, "无法读取章节：" + written.detail};
    case WriteFailure::not_written:
        break;
    }
    return {OutcomeKind::file_failed, 0, "无法写入书籍文件：" + written.detail};
}

} // namespace

BookFilesResult write_book_files(const std::string& chosen_base, const BookInfo& info,
                                 ChapterSource& chapters, const BookFormats& formats) {
    BookFilesResult result;
    const std::string base_folder = chosen_or_desktop(chosen_base);
    if (!create_directory(download_folder(base_folder))) {
        result.outcome = {OutcomeKind::file_failed, 0,
                          "无法写入下载文件夹：" + download_folder(base_folder)};
        return result;
    }
    // The converter is loaded before any file is written, so missing conversion data fails with
    // nothing written.
    const ScriptConverter converter(formats.convert);
    if (!converter.ok()) {
        result.outcome = {OutcomeKind::file_failed, 0, "无法加载简繁转换数据（OpenCC）"};
        return result;
    }
    if (formats.txt) {
        const std::string path = book_file_path(base_folder, info.title, info.author, ".txt");
        const WriteResult written =
            write_text_book(path, info, chapters, formats.encoding, converter);
        // A failed TXT returns before the EPUB is tried.
        if (!written.ok()) {
            result.outcome = written_outcome(written);
            return result;
        }
        // Only the text book reports replaced characters.
        result.replaced = written.replaced;
        result.files.push_back(path);
    }
    if (formats.epub) {
        const std::string path = book_file_path(base_folder, info.title, info.author, ".epub");
        const WriteResult written = write_epub_book(path, info, chapters, converter);
        // When the EPUB fails after the TXT was written, files still lists the TXT path next to
        // the failed outcome.
        if (!written.ok()) {
            result.outcome = written_outcome(written);
            return result;
        }
        result.files.push_back(path);
    }
    return result;
}

// An empty URL gives state none without any fetch. The bytes are kept only when decoded_cover_kind
// recognises them as a picture.
CoverFetch fetch_cover(const BookSource& source, const std::string& url, const Fetchers& fetchers) {
    if (url.empty()) {
        return {};
    }
    const FetchedPage page = fetchers.page(url, page_call(source));
    if (!fetch_outcome(page).ok()) {
        return {CoverFetch::State::unreachable, {}};
    }
    if (!decoded_cover_kind(page.body)) {
        return {CoverFetch::State::not_an_image, {}};
    }
    return {CoverFetch::State::ok, page.body};
}

// For example, source 3 and link "/b/12" give "tovani:3:/b/12".
std::string book_identifier(int source, const std::string& book_link) {
    return "tovani:" + std::to_string(source) + ":" + book_link;
}

} // namespace tovani
