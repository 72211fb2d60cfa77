#pragma once
// The text a chapter file holds. Chapter files, like progress files, are GB18030 on disk: it
// holds every character, and the GBK files of earlier releases read back as they were written,
// so their downloads resume and merge unchanged.

#include <string>
#include <string_view>

#include "store/file_io.h"
#include "text/bytes.h"

namespace tovani {

/// The charset of progress files and chapter files on disk.
inline constexpr const char* file_charset = "gb18030";

/// Writes `text` as the chapter file at `path`, atomically.
FileStatus write_chapter_file(std::string_view path, std::string_view text);

/// The text of the chapter file at `path`; false when it cannot be read (a missing file reads
/// as empty text and true, as read_file does).
bool read_chapter_file(std::string_view path, std::string& text);

/// A chapter file's bytes as text.
std::string chapter_file_text(std::string_view bytes);

} // namespace tovani
