/*
 * Writes a text book from a ChapterSource one chapter at a time into an AtomicFileWriter, which is
 * committed only after every chapter has gone in. Each chapter takes one of two paths. With no
 * script conversion and a GBK or GB18030 book, the source's GB18030 bytes are copied. Otherwise
 * the read text is converted, then written as UTF-8 with LF or encoded with CR LF. Replaced
 * characters are summed in the result.
 */
#include "books/book_writer.h"

#include "store/file_io.h"
#include "text/encoding.h"
#include "text/safe_text.h"

namespace tovani {

bool ChapterSource::read_gb18030(int number, Bytes& text) {
    BookChapter chapter;
    if (!read(number, chapter)) {
        return false;
    }
    // Default for sources that keep no GB18030 bytes: the text from read(), encoded again on every
    // call.
    text = encode_text(chapter.text, TextEncoding::gb18030).bytes;
    return true;
}

namespace {

// CR LF and lone CR become LF.
std::string unix_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Example: "a\r\nb\rc" becomes "a\nb\nc"; the LF after a CR is skipped, so a CR LF pair
        // yields one newline, not two.
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

WriteResult write_text_book(std::string_view path, const BookInfo& info, ChapterSource& chapters,
                            TextEncoding encoding, const ScriptConverter& converter) {
    WriteResult result;
    AtomicFileWriter book(path);
    // Appends text in the book's encoding, counting what it cannot hold.
    auto append = [&](std::string_view text) {
        EncodedText encoded = encode_text(text, encoding);
        result.replaced += encoded.replaced;
        book.append(encoded.bytes.view());
    };
    // Only UTF-8 books get the title and author header, and their text goes in unencoded, so
    // nothing is counted as replaced for them.
    const bool utf8 = encoding == TextEncoding::utf8;
    if (utf8) {
        book.append(converter.convert(info.title) + "\n");
        book.append(converter.convert("作者：" + info.author) + "\n\n");
    }
    // Stored GB18030 texts go into a GBK or GB18030 book as they are, or nearly so.
    const bool copy_stored = !utf8 && converter.conversion() == ScriptConversion::none;
    BookChapter chapter;
    Bytes stored;
    for (int n = 1; n <= chapters.count(); ++n) {
        if (copy_stored) {
            if (!chapters.read_gb18030(n, stored)) {
                result.failure = WriteFailure::chapter_unreadable;
                result.detail = chapter_name_or_number(n, chapters.name(n));
                return result;
            }
            // The heading comes from name(n) here, since no BookChapter is read on this path, and
            // the stored bytes keep whatever line endings they have.
            append(chapter_name_or_number(n, chapters.name(n)));
            book.append("\r\n");
            if (encoding == TextEncoding::gbk) {
                const EncodedText gbk = gbk_from_gb18030(stored.view());
                result.replaced += gbk.replaced;
                book.append(gbk.bytes.view());
            } else {
                book.append(stored.view());
            }
            book.append("\r\n\r\n");
            continue;
        }
        if (!chapters.read(n, chapter)) {
            result.failure = WriteFailure::chapter_unreadable;
            result.detail = chapter_name_or_number(n, chapters.name(n));
            return result;
        }
        const std::string name = converter.convert(chapter_name_or_number(n, chapter.name));
        const std::string text = converter.convert(chapter.text);
        if (utf8) {
            book.append(name + "\n");
            book.append(unix_lines(text));
            book.append("\n\n");
        } else {
            append(name);
            book.append("\r\n");
            append(text);
            book.append("\r\n\r\n");
        }
    }
    // commit is the one step that puts the book in place; every earlier return leaves the old book
    // as it was, and a failed commit's status goes back in result.file.
    if (FileStatus committed = book.commit(); !committed) {
        result.failure = WriteFailure::not_written;
        result.detail = std::string(path);
        result.file = std::move(committed);
        return result;
    }
    return result;
}

} // namespace tovani
