/*
 * Builds an EPUB 3 archive with libzip in the temporary file of an AtomicFileWriter and commits it
 * only after zip_close succeeds. write_epub_book first adds the fixed entries and a checked cover.
 * It then adds the package, nav and NCX, built from chapter names alone. Last comes one
 * function-backed entry per chapter: a ChapterEntry reads and renders its chapter only when libzip
 * pulls it during zip_close, and drops it on close, so one chapter's text is held at a time.
 * Archive keeps a sticky failure flag: after a failed add the rest are skipped and close reports
 * failure. Text reaches XML through xml_escape or append_paragraphs, which drop what XML 1.0
 * cannot hold.
 */
#include "books/epub_writer.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "books/cover_image.h"
#include "store/file_io.h"
#include "text/encoding.h"
#include "text/safe_text.h"

namespace tovani {
namespace {

// Chapters are stored uncompressed: deflating thousands of small entries costs several times
// the joining of the chapter files, for a book that is not much larger stored.

std::string chapter_file(int number) {
    // Five zero-padded digits: chapter 42 is c00042.xhtml; numbers past 99999 just get more digits
    // and the names stay distinct.
    char name[32];
    std::snprintf(name, sizeof name, "c%05d.xhtml", number);
    return name;
}

// The form dcterms:modified needs, always in UTC through gmtime_r, so the local time zone plays no
// part.
std::string iso_time(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The decoded code point at `p` and its length, or length 0 for bytes that are no UTF-8.
std::size_t utf8_char(const unsigned char* p, std::size_t n, char32_t& cp) {
    // Callers pass n ≥ 1, since p[0] is read before any length check.
    if (p[0] < 0x80) {
        cp = p[0];
        return 1;
    }
    // Lead bytes 0x80–0xC1 give length 0: continuation bytes and the overlong two-byte leads. A
    // lead above 0xF4 would start a value beyond U+10FFFF.
    std::size_t len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
    if (len == 0 || len > n || p[0] > 0xF4) {
        return 0;
    }
    // Keeps the lead's payload bits: for a three-byte lead the mask is 0xFF >> 4 = 0x0F. Example:
    // E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
    cp = p[0] & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and surrogates are refused: E0 80 80 decodes to 0,
    // below least[3] = 0x800.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

const char* const css = R"(body { margin: 0 5%; line-height: 1.6; }
h2 { text-align: center; margin: 1.5em 0; }
p { text-indent: 2em; margin: 0.3em 0; }
)";

// Points readers at OEBPS/content.opf, the package write_epub_book adds.
const char* const container = R"(<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles>
    <rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>
  </rootfiles>
</container>
)";

// title must already be escaped; it goes into the title element as given.
std::string xhtml_head(const std::string& title) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"zh\" lang=\"zh\">\n"
           "<head>\n<meta charset=\"UTF-8\"/>\n<title>" +
           title +
           "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n"
           "</head>\n";
}

// Appends `text` escaped as xml_escape does. Runs of characters that need nothing (nearly all
// of a chapter) are appended whole.
void append_xml_escaped(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0; // start of the characters not yet appended
    std::size_t i = 0;
    // flush appends the pending run up to, not including, index to. Each escaped or dropped byte
    // then moves run past itself.
    auto flush = [&](std::size_t to) { out.append(text.data() + run, to - run); };
    while (i < n) {
        const unsigned char b = p[i];
        // Printable ASCII: only the five XML specials are replaced, so a<b becomes a&lt;b; every
        // other byte stays in the run.
        if (b >= 0x20 && b < 0x80) {
            const char* escaped = b == '&'    ? "&amp;"
                                  : b == '<'  ? "&lt;"
                                  : b == '>'  ? "&gt;"
                                  : b == '"'  ? "&quot;"
                                  : b == '\'' ? "&apos;"
                                              : nullptr;
            if (escaped != nullptr) {
                flush(i);
                out += escaped;
                run = i + 1;
            }
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (b != '\t' && b != '\n' && b != '\r') {
                flush(i); // another control character: no XML 1.0 character
                run = i + 1;
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = utf8_char(p + i, n - i, cp);
        // A byte that is no UTF-8 is dropped alone, so decoding picks up again at the next byte; a
        // valid character just stays in the run.
        if (len == 0 || cp == 0xFFFE || cp == 0xFFFF) {
            flush(i); // a byte that is no UTF-8, or a noncharacter XML refuses
            i += len == 0 ? 1 : len;
            run = i;
            continue;
        }
        i += len;
    }
    flush(n);
}

// `text` without U+FFFE and U+FFFF, which no XML document may hold (a site may send them).
std::string without_noncharacters(std::string text) {
    // Erasing at the found position and searching on from there also catches one noncharacter
    // right after another.
    for (const std::string_view bad :
         {std::string_view("\xEF\xBF\xBE"), std::string_view("\xEF\xBF\xBF")}) {
        for (std::size_t at = text.find(bad); at != std::string::npos; at = text.find(bad, at)) {
            text.erase(at, bad.size());
        }
    }
    return text;
}

// Calls fn(line) for every paragraph of `text`: its lines (ended by LF or CR) without the
// indent of ASCII and ideographic spaces before and after, empty lines left out.
template <class Fn> void for_each_paragraph(std::string_view text, Fn&& fn) {
    static constexpr std::string_view ideographic_space = "\xE3\x80\x80"; // U+3000
    std::size_t begin = 0;
    const std::size_t n = text.size();
    while (begin < n) {
        // memchr finds the line ends quickly in Chinese text.
        const void* lf = std::memchr(text.data() + begin, '\n', n - begin);
        // A line ends at the first CR before the next LF, else at that LF, else at the end.
        // Example: "a\r\nb" gives "a", then an empty line between CR and LF that is skipped, then
        // "b".
        std::size_t end = lf ? static_cast<const char*>(lf) - text.data() : n;
        if (const void* cr = std::memchr(text.data() + begin, '\r', end - begin)) {
            end = static_cast<const char*>(cr) - text.data();
        }
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        // Repeats until no blank is left at either end, so mixed runs go too: two ideographic
        // spaces and a tab before the text are all taken off.
        for (bool trimmed = true; trimmed && !line.empty();) {
            trimmed = false;
            for (std::string_view blank :
                 {std::string_view(" "), std::string_view("\t"), ideographic_space}) {
                if (line.starts_with(blank)) {
                    line.remove_prefix(blank.size());
                    trimmed = true;
                }
                if (line.ends_with(blank)) {
                    line.remove_suffix(blank.size());
                    trimmed = true;
                }
            }
        }
        if (!line.empty()) {
            fn(line);
        }
    }
}

// Appends every paragraph of `text` as <p>…</p>, escaped as xml_escape does. `text` is the
// program's well-formed UTF-8; noncharacters XML refuses are taken out first, so only ASCII needs
// a look here: one pass, no copies of the paragraphs.
void append_paragraphs(std::string& out, std::string_view text) {
    for_each_paragraph(text, [&out](std::string_view line) {
        out += "<p>";
        std::size_t run = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Eight bytes at a time while none is below 0x40 (only ASCII there needs a look).
            while (i + 8 <= line.size()) {
                std::uint64_t word;
                std::memcpy(&word, line.data() + i, 8);
                constexpr std::uint64_t ones = 0x0101010101010101ull;
                // Nonzero when, and only when, some of the eight bytes is below 0x40. Bytes of
                // 0x80 and up never set it, so a run of Chinese text is passed eight bytes per
                // step.
                if (((word - ones * 0x40) & ~word & ones * 0x80) != 0) {
                    break;
                }
                i += 8;
            }
            // The word loop can reach the end of the line; the pending run is then appended after
            // the loop.
            if (i >= line.size()) {
                break;
            }
            const auto b = static_cast<unsigned char>(line[i]);
            if (b >= 0x40) {
                continue; // letters and every byte of a multi-byte character
            }
            // Control bytes other than tab map to the empty string and are dropped. Tab, digits
            // and the other punctuation below 0x40 fall to nullptr and stay.
            const char* escaped = b == '&'                ? "&amp;"
                                  : b == '<'              ? "&lt;"
                                  : b == '>'              ? "&gt;"
                                  : b == '"'              ? "&quot;"
                                  : b == '\''             ? "&apos;"
                                  : b < 0x20 && b != '\t' ? ""
                                                          : nullptr;
            if (escaped != nullptr) {
                out.append(line.data() + run, i - run);
                out += escaped;
                run = i + 1;
            }
        }
        out.append(line.data() + run, line.size() - run);
        out += "</p>\n";
    });
}

// One chapter's XHTML, rendered when the archive reads it.
struct ChapterEntry {
    // Both pointers are borrowed: the source and converter must outlive zip_close, when libzip
    // asks for the chapter.
    ChapterSource* chapters;
    const ScriptConverter* converter;
    int number;
    // data holds the rendered chapter only between OPEN and CLOSE; offset is how far READ has
    // copied it.
    std::string data;
    std::size_t offset = 0;
    zip_error_t error;
    // Set by render when the source cannot read the chapter; OPEN then fails with ZIP_ER_READ,
    // which makes zip_close fail.
    bool read_failed = false;

    std::string render() {
        BookChapter chapter;
        if (!chapters->read(number, chapter)) {
            read_failed = true;
            return {};
        }
        const std::string name =
            xml_escape(converter->convert(chapter_name_or_number(number, chapter.name)));
        const std::string text = without_noncharacters(converter->convert(chapter.text));
        std::string out = xhtml_head(name);
        // Room for escapes and tags: a 20000-byte text reserves 22500 + 256 bytes beyond the head.
        out.reserve(out.size() + text.size() * 9 / 8 + 256);
        out += "<body>\n<section epub:type=\"chapter\">\n<h2>";
        out += name;
        out += "</h2>\n";
        append_paragraphs(out, text);
        out += "</section>\n</body>\n</html>\n";
        return out;
    }
};

zip_int64_t chapter_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* entry = static_cast<ChapterEntry*>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Each OPEN reads and renders the chapter again and restarts at offset 0.
        entry->data = entry->render();
        entry->offset = 0;
        if (entry->read_failed) {
            zip_error_set(&entry->error, ZIP_ER_READ, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        // Returns 0 once offset reaches the end, which is how libzip learns the entry's length,
        // since STAT gives no size.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len),
                                                    entry->data.size() - entry->offset);
        std::memcpy(data, entry->data.data() + entry->offset, n);
        entry->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        std::string().swap(entry->data); // one chapter in memory at a time
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // Only the modification time is given; size and checksum are left to libzip from the data
        // it reads.
        st->mtime = std::time(nullptr);
        st->valid |= ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&entry->error, data, len);
    // libzip sends FREE when it lets go of the source, so once the source exists the entry made in
    // add_chapter is deleted here and nowhere else.
    case ZIP_SOURCE_FREE:
        zip_error_fini(&entry->error);
        delete entry;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // -1 ends the list; any command not listed reaches default and fails with
        // ZIP_ER_OPNOTSUPP.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&entry->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The archive being written, discarded unless closed successfully.
class Archive {
public:
    // ZIP_TRUNCATE empties a file already at the path. When opening fails, libzip's error code is
    // turned into a system errno where there is one.
    explicit Archive(const std::string& system_path) {
        int error = 0;
        zip_ = zip_open(system_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (zip_ == nullptr) {
            zip_error_t why;
            zip_error_init_with_code(&why, error);
            system_error_ = system_error_of(&why);
            zip_error_fini(&why);
        }
    }
    // An archive that was never closed, or whose close failed, is discarded without writing.
    ~Archive() {
        if (zip_ != nullptr) {
            zip_discard(zip_);
        }
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool ok() const { return zip_ != nullptr && ok_; }

    // Adds a copy of `bytes`; `store` keeps it uncompressed (the mimetype must be).
    void add(const std::string& name, std::string_view bytes, bool store = false) {
        if (!ok()) {
            return;
        }
        // malloc(0) may return null, so an empty entry still gets one byte and the null check
        // stays meaningful; the size given to libzip stays 0.
        void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
        if (copy == nullptr) {
            ok_ = false;
            return;
        }
        std::memcpy(copy, bytes.data(), bytes.size());
        // The final 1 hands the copy to libzip, which frees it with the source; it is freed here
        // only when no source was made.
        zip_source_t* source = zip_source_buffer(zip_, copy, bytes.size(), 1);
        if (source == nullptr) {
            std::free(copy);
            ok_ = false;
            return;
        }
        finish_add(name, source, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }

    void add_chapter(const std::string& name, ChapterSource& chapters,
                     const ScriptConverter& converter, int number) {
        if (!ok()) {
            return;
        }
        // The entry is freed by the FREE command once the source exists, or just below when making
        // the source fails.
        auto* entry = new ChapterEntry{&chapters, &converter, number, {}, 0, {}, false};
        zip_error_init(&entry->error);
        zip_source_t* source = zip_source_function(zip_, chapter_callback, entry);
        if (source == nullptr) {
            zip_error_fini(&entry->error);
            delete entry;
            ok_ = false;
            return;
        }
        finish_add(name, source, ZIP_CM_STORE, 0);
    }

    bool close() {
        if (!ok()) {
            return false;
        }
        // zip_close is where every chapter is rendered and all data written. On success the handle
        // is gone, so the destructor leaves it alone.
        const bool closed = zip_close(zip_) == 0;
        if (closed) {
            zip_ = nullptr;
        } else {
            // A failed close keeps zip_ so the destructor discards it; the errno comes from
            // libzip's error when it is a system error.
            system_error_ = system_error_of(zip_get_error(zip_));
        }
        return closed;
    }

    /// The system's error number behind the last failure, EIO when the archive gave none.
    int system_error() const { return system_error_ != 0 ? system_error_ : EIO; }

private:
    void finish_add(const std::string& name, zip_source_t* source, zip_int32_t method,
                    zip_uint32_t level) {
        // On failure the archive has not taken the source, so it is freed here, releasing its
        // buffer or ChapterEntry.
        const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            ok_ = false;
            return;
        }
        // Level 0 leaves the method at its default level.
        if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), method, level) != 0) {
            ok_ = false;
        }
    }

    static int system_error_of(zip_error_t* error) {
        return zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    }

    zip_t* zip_ = nullptr;
    bool ok_ = true;
    int system_error_ = 0;
};

} // namespace

std::string xml_escape(std::string_view utf8_text) {
    std::string out;
    out.reserve(utf8_text.size() + utf8_text.size() / 8);
    append_xml_escaped(out, utf8_text);
    return out;
}

// Uses the same splitting and trimming as the EPUB's <p> elements, but returns the paragraphs as
// strings.
std::vector<std::string> paragraphs_of(std::string_view text) {
    std::vector<std::string> out;
    for_each_paragraph(text, [&out](std::string_view line) { out.emplace_back(line); });
    return out;
}

WriteResult write_epub_book(std::string_view path, const BookInfo& info, ChapterSource& chapters,
                            const ScriptConverter& converter) {
    WriteResult result;
    // A book with no chapters is refused before any file is touched, reported as
    // chapter_unreadable with the path as detail.
    if (chapters.count() < 1) {
        result.failure = WriteFailure::chapter_unreadable;
        result.detail = std::string(path);
        return result;
    }
    // libzip writes beside the file it is given and renames when the archive is whole; given
    // the writer's short temporary name, its own temporary stays short whatever the book's name
    // and is known to the clean-up of a killed run.
    AtomicFileWriter file(path);
    auto not_written = [&](FileStatus status) {
        result.failure = WriteFailure::not_written;
        result.detail = std::string(path);
        result.file = std::move(status);
        return result;
    };
    // An empty temporary path means the writer could not make its temporary file; its status says
    // why.
    if (file.temporary_path().empty())
        return not_written(file.status());
    Archive zip(file.temporary_path());
    if (!zip.ok())
        return not_written(FileStatus{zip.system_error(), "create", std::string(path)});
    // Title and author are converted to the chosen script and then escaped once; these escaped
    // forms go into the OPF, nav and NCX.
    const std::string title = xml_escape(converter.convert(info.title));
    const std::string author = xml_escape(converter.convert(info.author));
    // An empty or broken cover is left out entirely: no file, no cover meta and no manifest item.
    const CoverKind cover = decoded_cover_kind(info.cover);

    // The mimetype comes first and uncompressed, so a reader can recognise the file.
    zip.add("mimetype", "application/epub+zip", true);
    zip.add("META-INF/container.xml", container);
    zip.add("OEBPS/style.css", css);
    if (cover.file != nullptr) {
        zip.add(std::string("OEBPS/") + cover.file, info.cover);
    }

    std::string manifest;
    std::string spine;
    std::string nav_list;
    std::string nav_points;
    const int count = chapters.count();
    // Built from name(n) alone, so no chapter text is read before zip_close. Chapter 7 gets id c7,
    // file c00007.xhtml, and navPoint n7 with playOrder 7.
    for (int n = 1; n <= count; ++n) {
        const std::string file = chapter_file(n);
        const std::string id = "c" + std::to_string(n);
        const std::string name =
            xml_escape(converter.convert(chapter_name_or_number(n, chapters.name(n))));
        manifest += "    <item id=\"" + id + "\" href=\"" + file +
                    "\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "    <itemref idref=\"" + id + "\"/>\n";
        nav_list += "      <li><a href=\"" + file + "\">" + name + "</a></li>\n";
        nav_points += "    <navPoint id=\"n" + std::to_string(n) + "\" playOrder=\"" +
                      std::to_string(n) + "\"><navLabel><text>" + name +
                      "</text></navLabel><content src=\"" + file + "\"/></navPoint>\n";
    }

    // The identifier is escaped but not script-converted, so it stays the same whatever script the
    // book is written in.
    std::string opf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                      "unique-identifier=\"book-id\" xml:lang=\"zh\">\n"
                      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                      "    <dc:identifier id=\"book-id\">" +
                      xml_escape(info.identifier) +
                      "</dc:identifier>\n"
                      "    <dc:title>" +
                      title + "</dc:title>\n    <dc:creator>" + author +
                      "</dc:creator>\n    <dc:language>zh</dc:language>\n"
                      "    <meta property=\"dcterms:modified\">" +
                      iso_time(info.modified) + "</meta>\n";
    if (cover.file != nullptr) {
        opf += "    <meta name=\"cover\" content=\"cover-image\"/>\n";
    }
    opf += "  </metadata>\n  <manifest>\n"
           "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
           "properties=\"nav\"/>\n"
           "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
           "    <item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n";
    if (cover.file != nullptr) {
        opf += std::string("    <item id=\"cover-image\" href=\"") + cover.file +
               "\" media-type=\"" + cover.media_type + "\" properties=\"cover-image\"/>\n";
    }
    opf += manifest + "  </manifest>\n  <spine toc=\"ncx\">\n" + spine + "  </spine>\n</package>\n";
    zip.add("OEBPS/content.opf", opf);

    zip.add("OEBPS/nav.xhtml",
            xhtml_head(title) + "<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>" + title +
                "</h1>\n<ol>\n" + nav_list + "</ol>\n</nav>\n</body>\n</html>\n");
    zip.add("OEBPS/toc.ncx",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
            "  <head>\n    <meta name=\"dtb:uid\" content=\"" +
                xml_escape(info.identifier) + "\"/>\n  </head>\n  <docTitle><text>" + title +
                "</text></docTitle>\n  <navMap>\n" + nav_points + "  </navMap>\n</ncx>\n");

    // These calls only register sources; the chapters are read, rendered and written during close.
    for (int n = 1; n <= count; ++n) {
        zip.add_chapter("OEBPS/" + chapter_file(n), chapters, converter, n);
    }
    // A chapter that cannot be read also ends here, as a failed close reported as not written.
    if (!zip.close())
        return not_written(FileStatus{zip.system_error(), "write", std::string(path)});
    // Only now does the finished archive replace the book file; every earlier return leaves the
    // old book as it was.
    if (FileStatus committed = file.commit(); !committed)
        return not_written(std::move(committed));
    return result;
}

} // namespace tovani
