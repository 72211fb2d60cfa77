#include "store/chapter_files.h"

#include "store/file_io.h"
#include "text/encoding.h"

namespace tovani {

FileStatus write_chapter_file(std::string_view path, std::string_view text) {
    return write_file(path, encode_text(text, TextEncoding::gb18030).bytes.view());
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
