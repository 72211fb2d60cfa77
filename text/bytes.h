#pragma once
// Bytes as they cross the program's edges — a fetched page, a chapter file, a book in a legacy
// encoding — with no character encoding implied. Text inside the program is UTF-8 in
// std::string; turning bytes into text or text into bytes is always a named conversion
// (decode_text, encode_text in text/encoding.h), so the type says which of the two a value is.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tovani {

class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
    explicit Bytes(const char* bytes) : bytes_(bytes) {}

    std::string_view view() const { return bytes_; }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    /// The storage itself, for readers and writers that fill or append to it in place.
    std::string& storage() { return bytes_; }
    const std::string& storage() const { return bytes_; }
    std::string release() && { return std::move(bytes_); }

    bool operator==(const Bytes&) const = default;

private:
    std::string bytes_;
};

} // namespace tovani
