#include "store/chapter_files.h"

#include <algorithm>

#include "store/file_io.h"
#include "text/encoding.h"

namespace tovani {

FileStatus write_chapter_file(std::string_view path, std::string_view text) {
    // Encoded a piece at a time, cut between characters: a chapter of tens of megabytes never
    // has a second whole copy in memory.
    constexpr std::size_t piece = std::size_t{1} << 20;
    AtomicFileWriter file(path);
    while (!text.empty()) {
        std::size_t n = std::min(piece, text.size());
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
        if (n == 0) {
            n = std::min(piece, text.size()); // no character starts in the piece: not UTF-8
        }
        if (!file.append(encode_text(text.substr(0, n), TextEncoding::gb18030).bytes.view())) {
            break;
        }
        text.remove_prefix(n);
    }
    return file.commit();
}

bool read_chapter_file(std::string_view path, std::string& text) {
    std::string bytes;
    if (!read_file(path, bytes)) {
        text.clear();
        return false;
    }
    text = chapter_file_text(bytes);
    return true;
}

std::string chapter_file_text(std::string_view bytes) {
    return decode_text(bytes, file_charset);
}

} // namespace tovani
