#include "workflow/book_file_reader.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "text/encoding.h"
#include "text/html_entities.h"

namespace tovani {
namespace {

// The code point at `text[i]` (well-formed UTF-8 assumed) and its length.
char32_t code_point(std::string_view text, std::size_t i, std::size_t& length) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A lead byte at the very end of the text comes back as itself with length 1, so the caller
    // always moves forward.
    if (b < 0x80 || i + 1 >= text.size()) {
        length = 1;
        return b;
    }
    if (b < 0xE0) {
        length = 2;
        // Two bytes, e.g. C2 A0: (0x02 << 6) | 0x20 = U+00A0.
        return (char32_t(b & 0x1F) << 6) | (text[i + 1] & 0x3F);
    }
    if (b < 0xF0 && i + 2 < text.size()) {
        length = 3;
        // Three bytes, e.g. 第 as E7 AC AC: 0x7000 | 0xB00 | 0x2C = U+7B2C. Every numeral, unit and
        // blank the heading test looks for is of this length or shorter.
        return (char32_t(b & 0x0F) << 12) | (char32_t(text[i + 1] & 0x3F) << 6) |
               (text[i + 2] & 0x3F);
    }
    length = std::min<std::size_t>(4, text.size() - i);
    // Any longer sequence comes back as U+10000, which matches nothing the heading test looks for;
    // its length is cut to the bytes left, so `i` never passes the end.
    return 0x10000;
}

bool is_numeral(char32_t c) {
    static const std::u32string numerals =
        U"零〇一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟";
    return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９') ||
           numerals.find(c) != std::u32string::npos;
}

// Whether `line` is a chapter heading: blanks, 第, numerals, a unit, then a short title.
bool is_heading(std::string_view line) {
    // Counted in bytes: about 50 CJK characters.
    if (line.size() > 150) {
        return false; // a paragraph that happens to start with 第…章
    }
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < line.size()) {
        const char32_t c = code_point(line, i, n);
        if (c != U' ' && c != U'\t' && c != U'\u3000') {
            break;
        }
        i += n;
    }
    if (i >= line.size() || code_point(line, i, n) != U'第') {
        return false;
    }
    i += n;
    int digits = 0;
    // At most 12 numerals, e.g. "第一百二十三章 归来" reads 6 numerals and then 章.
    while (i < line.size() && is_numeral(code_point(line, i, n)) && digits < 12) {
        i += n;
        ++digits;
    }
    // Needs at least one numeral and one more character for the unit.
    if (digits == 0 || i >= line.size()) {
        return false;
    }
    static const std::u32string units = U"章节回卷集部篇";
    return units.find(code_point(line, i, n)) != std::u32string::npos;
}

std::string trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = line.find_last_not_of(" \t");
    std::string out(line.substr(first, last - first + 1));
    // An ideographic space is 3 bytes in UTF-8; only leading ones are taken off here, after the
    // ASCII blanks.
    while (out.rfind("\u3000", 0) == 0) {
        out.erase(0, 3);
    }
    return out;
}

bool blank(std::string_view text) {
    // Text holding an ideographic space anywhere counts as not blank.
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos &&
           text.find("\u3000") == std::string_view::npos;
}

// The text between each `open` … `close` pair of `xhtml`, entities decoded.
std::vector<std::string> elements(std::string_view xhtml, std::string_view open,
                                  std::string_view close) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = xhtml.find(open, at)) != std::string_view::npos) {
        // The content starts after the opening tag's '>', so attributes such as class are skipped.
        const std::size_t start = xhtml.find('>', at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = xhtml.find(close, start);
        if (end == std::string_view::npos) {
            break;
        }
        out.push_back(decode_html_entities(xhtml.substr(start + 1, end - start - 1)));
        at = end + close.size();
    }
    return out;
}

Result<OpenedBook> failure(std::string reason) {
    Result<OpenedBook> out;
    out.outcome = {OutcomeKind::file_failed, 0, std::move(reason)};
    return out;
}

Result<OpenedBook> open_epub(const std::string& path) {
    int error = 0;
    // zip_discard closes the archive without writing anything back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error),
                                                       &zip_discard);
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string reason = path + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return failure(std::move(reason));
    }
    auto read = [&](zip_uint64_t index, std::string& into) {
        zip_stat_t st;
        if (zip_stat_index(zip.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > (zip_uint64_t{64} << 20)) {
            return false;
        }
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(zip.get(), index, 0), &zip_fclose);
        if (!file) {
            return false;
        }
        into.resize(st.size);
        return zip_fread(file.get(), into.data(), st.size) == static_cast<zip_int64_t>(st.size);
    };
    // The chapters are OEBPS/c00001.xhtml on, in the order of their numbers (the spine's).
    std::vector<std::pair<std::string, zip_uint64_t>> files;
    Result<OpenedBook> out;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr) {
            continue;
        }
        const std::string_view n(name);
        // 18 characters: "OEBPS/c", five more, then ".xhtml". The names have a fixed width, so the
        // sort below puts c00002 before c00010.
        if (n.size() == 18 && n.rfind("OEBPS/c", 0) == 0 && n.substr(12) == ".xhtml") {
            files.emplace_back(std::string(n), static_cast<zip_uint64_t>(i));
        } else if (n == "OEBPS/content.opf") {
            std::string opf;
            if (read(static_cast<zip_uint64_t>(i), opf)) {
                const auto titles = elements(opf, "<dc:title", "</dc:title>");
                if (!titles.empty()) {
                    out.value.title = titles.front();
                }
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& [name, index] : files) {
        std::string xhtml;
        if (!read(index, xhtml)) {
            return failure(path + ": " + name + " cannot be read");
        }
        OpenedChapter chapter;
        const auto heading = elements(xhtml, "<h2", "</h2>");
        chapter.name = heading.empty() ? std::string() : heading.front();
        for (const std::string& p : elements(xhtml, "<p", "</p>")) {
            chapter.text += p;
            chapter.text += '\n';
        }
        out.value.chapters.push_back(std::move(chapter));
    }
    if (out.value.chapters.empty()) {
        // A title alone is not enough: an EPUB without such chapter files fails.
        return failure(path + ": no chapters of a book this program wrote");
    }
    return out;
}

} // namespace

std::vector<OpenedChapter> split_chapters(std::string_view text) {
    std::vector<OpenedChapter> chapters;
    // Text before the first heading collects under 前言.
    OpenedChapter current{"前言", {}};
    bool seen_heading = false;
    std::size_t at = 0;
    // `<=` also visits the last line when it has no newline; `at` then passes the size and the
    // loop ends.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (is_heading(line)) {
            // The preface is kept only if it holds text, e.g. "第一章 起\n内容\n" gives one chapter, 第一章
            // 起, holding "内容".
            if (seen_heading || !blank(current.text)) {
                chapters.push_back(std::move(current));
            }
            current = {trimmed(line), {}};
            seen_heading = true;
        } else if (!blank(line) || !current.text.empty()) {
            current.text.append(line);
            current.text += '\n';
        }
        at = end + 1;
    }
    if (!seen_heading) {
        // Without headings the whole text is one chapter, 正文; an empty or blank file yields no
        // chapter at all.
        current.name = "正文";
    }
    if (seen_heading || !blank(current.text)) {
        chapters.push_back(std::move(current));
    }
    for (OpenedChapter& c : chapters) {
        while (!c.text.empty() && c.text.back() == '\n') {
            c.text.pop_back(); // the blank lines between chapters
        }
    }
    return chapters;
}

Result<OpenedBook> open_book_file(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The extension is compared in lower case, so "Book.EPUB" opens as an EPUB.
    if (lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".epub") == 0) {
        return open_epub(path);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return failure(path + ": " + std::strerror(errno));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A UTF-8 byte order mark is dropped before the encoding is judged.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        bytes.erase(0, 3);
    }
    // UTF-8 when it is that, else the GBK family (GB18030 reads every GBK file).
    const std::string text = is_valid_utf8(bytes) ? bytes : decode_text(bytes, "gb18030");
    Result<OpenedBook> out;
    const std::size_t slash = path.find_last_of("/\\");
    out.value.title = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // `dot > 0` keeps a name such as ".txt" whole; "/books/书.txt" gives the title 书.
    if (const std::size_t dot = out.value.title.rfind('.'); dot != std::string::npos && dot > 0) {
        out.value.title.erase(dot);
    }
    out.value.chapters = split_chapters(text);
    if (out.value.chapters.empty()) {
        // Reached when the text held nothing but blanks.
        return failure(path + ": the file is empty");
    }
    return out;
}

} // namespace tovani
