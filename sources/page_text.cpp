/*
 * Decodes a fetched body from the rule's charset, then removes zero bytes from the decoded text
 * rather than from the raw body.
 */
#include "sources/page_text.h"

#include <algorithm>

#include "text/encoding.h"

namespace tovani {

void drop_zero_bytes(std::string& text) {
    if (text.find('\0') != std::string::npos) {
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    }
}

std::string page_text(std::string_view body, std::string_view charset) {
    std::string text = decode_text(body, charset);
    drop_zero_bytes(text);
    return text;
}

} // namespace tovani
