#pragma once
// HTML character references in text cut out of pages: "&amp;", "&ldquo;", "&#12345;",
// "&#x3000;" and the like become the characters they stand for.

#include <string>
#include <string_view>

namespace tovani {

/// Decodes every named reference the table knows (the common ones: "&nbsp;" becomes an
/// ordinary space) and every numeric one. Unknown names, references without their ";" and
/// numbers that are no character stay as they are.
std::string decode_html_entities(std::string_view text);

/// The same on GBK or GB18030 bytes, writing each decoded character in GB18030, so the bytes
/// decode to what decode_html_entities gives on their text, and lose nothing.
std::string decode_html_entities_gb18030(std::string_view bytes);

} // namespace tovani
