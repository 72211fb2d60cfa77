/*
 * Tells whether cover bytes are a whole PNG, JPEG or GIF picture by decoding them fully with
 * libpng, libjpeg-turbo or giflib. The first bytes only pick which decoder to try. The picture
 * passes only when that decoder reads it to the end without complaint and both sides are between 1
 * and max_side. The result names the EPUB file and media type for it.
 */
#include "books/cover_image.h"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tovani {
namespace {

// A cover larger than this in either direction is no book cover; it is not decoded.
constexpr std::uint32_t max_side = 8192;

bool decodes_as_png(std::string_view bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return false;
    }
    // The size is checked from the header before any pixel buffer is made: at the limit an RGBA
    // buffer is 8192 × 8192 × 4 = 268,435,456 bytes.
    if (image.width == 0 || image.height == 0 || image.width > max_side ||
        image.height > max_side) {
        png_image_free(&image);
        return false;
    }
    // With RGBA and the minimal row stride (0) passed below, PNG_IMAGE_SIZE is exactly the buffer
    // the read needs.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    // A warning means libpng mended the file (a missing end, a bad checksum): not a whole image.
    return ok && (image.warning_or_error & PNG_IMAGE_WARNING) == 0;
}

bool decodes_as_jpeg(std::string_view bytes) {
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle) {
        return false;
    }
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) !=
            0 ||
        width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > max_side ||
        static_cast<std::uint32_t>(height) > max_side) {
        return false;
    }
    // Three bytes a pixel for TJPF_RGB; the pitch 0 passed below means rows of width × 3 bytes.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    // Any complaint, a warning about a file cut short included, makes it no cover.
    return tjDecompress2(handle.get(), data, size, pixels.data(), width, 0, height, TJPF_RGB,
                         TJFLAG_STOPONWARNING) == 0;
}

struct GifInput {
    std::string_view bytes;
    std::size_t at = 0;
};

// Feeds giflib from memory. It copies at most the bytes left, so at never passes the end, and a
// short count tells giflib the data ran out.
int read_gif(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    const std::size_t n = std::min(static_cast<std::size_t>(length), in->bytes.size() - in->at);
    std::memcpy(out, in->bytes.data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

bool decodes_as_gif(std::string_view bytes) {
    GifInput input{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, read_gif, &error);
    if (gif == nullptr) {
        return false;
    }
    const bool sane = gif->SWidth > 0 && gif->SHeight > 0 &&
                      static_cast<std::uint32_t>(gif->SWidth) <= max_side &&
                      static_cast<std::uint32_t>(gif->SHeight) <= max_side;
    // DGifSlurp reads every frame, so a GIF cut short fails here; the handle is closed whether or
    // not it passed.
    const bool ok = sane && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    DGifCloseFile(gif, &error);
    return ok;
}

} // namespace

CoverKind decoded_cover_kind(std::string_view bytes) {
    // Empty or unknown bytes match no signature and give the empty kind, which the EPUB writer
    // takes as no cover.
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
        return decodes_as_png(bytes) ? CoverKind{"cover.png", "image/png"} : CoverKind{};
    }
    if (bytes.starts_with("\xFF\xD8\xFF")) {
        return decodes_as_jpeg(bytes) ? CoverKind{"cover.jpg", "image/jpeg"} : CoverKind{};
    }
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
        return decodes_as_gif(bytes) ? CoverKind{"cover.gif", "image/gif"} : CoverKind{};
    }
    return {};
}

} // namespace tovani
