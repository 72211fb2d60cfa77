#pragma once
// Whether a cover picture a site sent is an image an EPUB may hold. Checked by decoding it with
// the image libraries, not by its first bytes: a bare PNG signature, an HTML "not found" page or
// a JPEG cut short is no cover, and an EPUB that embeds one is refused by readers and checkers.

#include <string_view>

namespace tovani {

/// The file name and media type an EPUB gives a cover.
struct CoverKind {
    const char* file = nullptr; ///< "cover.png", "cover.jpg" or "cover.gif"; null: no cover
    const char* media_type = nullptr;
    explicit operator bool() const { return file != nullptr; }
};

/// The kind of `bytes` when they decode whole as a PNG, JPEG or GIF picture of a sane size;
/// an empty kind otherwise.
CoverKind decoded_cover_kind(std::string_view bytes);

} // namespace tovani
