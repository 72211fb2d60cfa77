/*
 * Builds the paths of a download's files from a base folder, the book, its author and a chapter,
 * and passes every name taken from a site through safe_file_name. clean_name_characters works one
 * UTF-8 character at a time: control characters and malformed bytes become "_", and the ASCII
 * characters that file systems refuse become their full-width forms. safe_file_name then shortens
 * the stem so that stem plus extension fits file_name_limit. book_stem joins book and author with
 * two spaces, and the folder, progress-file and book-file names all use it, so they always agree.
 */
#include "store/file_names.h"

#include "text/encoding.h"
#include "text/safe_text.h"
#include "text/text_helpers.h"

namespace tovani {
namespace {

// Characters that a file name may not hold on Linux ("/") or on the Windows and FAT file
// systems that desktops are often synced or copied to.
bool is_refused_in_file_name(char c) {
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

// Each character of `name` either kept, or replaced so that it is allowed in a file name.
std::string clean_name_characters(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp;
        const std::size_t length = read_utf8_char(name, i, cp);
        // A genuine U+FFFD in the name is replaced as well, since it cannot be told apart from a
        // malformed byte here.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFD) {
            out += '_'; // control characters, and bytes that make no character
        } else if (cp < 0x80 && is_refused_in_file_name(static_cast<char>(cp))) {
            // Every refused character lies at or above 0x21, so the subtraction cannot underflow:
            // '/' (0x2F) becomes U+FF0F and '|' (0x7C) becomes U+FF5C.
            append_utf8(out, 0xFF01 + (cp - 0x21)); // its full-width form
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
    }
    return out;
}

const std::string& download_folder_name() {
    static const std::string name = "小说下载";
    return name;
}

std::string book_stem(std::string_view book_name, std::string_view author) {
    std::string stem(book_name);
    stem += "  ";
    stem += author;
    return stem;
}

} // namespace

std::string safe_file_name(std::string_view name, std::string_view extension) {
    std::string stem = clean_name_characters(name);
    const std::string ext = clean_name_characters(extension);
    if (stem.size() + ext.size() > file_name_limit) {
        // For example, a 300-byte stem with ".txt" gets a budget of 235 bytes; for 3-byte Chinese
        // characters that keeps 78 of them (234 bytes). An extension of file_name_limit bytes or
        // more gives a budget of 0 and an empty stem.
        const std::size_t budget = ext.size() < file_name_limit ? file_name_limit - ext.size() : 0;
        stem.resize(utf8_prefix_length(stem, budget)); // whole characters only
    }
    std::string result = stem + ext;
    // This check runs after the extension is joined, so only a bare name can reach it: "" gives
    // "_", "." gives "_" and ".." gives "__".
    if (result.empty() || result == "." || result == "..")
        result = result.empty() ? "_" : std::string(result.size(), '_');
    return result;
}

std::string with_trailing_slash(std::string_view folder) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    return out;
}

std::string download_folder(std::string_view base_folder) {
    return with_trailing_slash(base_folder) + download_folder_name();
}

std::string book_folder(std::string_view base_folder, std::string_view book_name,
                        std::string_view author) {
    // The folder and the progress file inside it carry the same cleaned stem.
    return download_folder(base_folder) + "/" + safe_file_name(book_stem(book_name, author));
}

std::string progress_file_path(std::string_view base_folder, std::string_view book_name,
                               std::string_view author) {
    return book_folder(base_folder, book_name, author) + "/" +
           safe_file_name(book_stem(book_name, author), ".ini");
}

std::string chapter_file_path(std::string_view book_folder, int number,
                              std::string_view chapter_name) {
    // The number comes first, so shortening, which cuts from the end, never drops it.
    std::string stem = "【" + std::to_string(number) + "】";
    stem += chapter_name_or_number(number, chapter_name);
    return std::string(book_folder) + "/" + safe_file_name(stem, ".txt");
}

std::string book_file_path(std::string_view base_folder, std::string_view book_name,
                           std::string_view author, std::string_view extension) {
    return download_folder(base_folder) + "/" +
           safe_file_name(book_stem(book_name, author), extension);
}

} // namespace tovani
