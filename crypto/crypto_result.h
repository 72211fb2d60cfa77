#pragma once
// What the script-support functions return: a value, or why there is none. Nothing here throws.
//
// Byte strings are tovani::Bytes (keys, IVs, cipher text, digests); text is UTF-8 in
// std::string. A function that takes or gives text says so in its name or contract, and
// converts at that edge only (text's bytes are its UTF-8 bytes).

#include <optional>
#include <string>
#include <string_view>

#include "text/bytes.h"

namespace tovani::crypto {

enum class CryptoErrorKind {
    unknown_algorithm, ///< a digest, MAC, cipher, mode or padding this program does not know
    bad_key,           ///< a key of the wrong length for the algorithm
    bad_iv,            ///< an IV missing or of the wrong length for the mode
    bad_input,         ///< Base64 or hex that does not decode; data of a length the mode refuses
    bad_padding,       ///< decrypted data whose padding does not check out (wrong key or IV)
    bad_pattern,       ///< a date pattern Java's SimpleDateFormat would refuse
    failed,            ///< the cryptographic library failed
};

struct CryptoError {
    CryptoErrorKind kind = CryptoErrorKind::failed;
    std::string message{};
};

/// Bytes, or why there are none.
struct BytesResult {
    Bytes bytes{};
    std::optional<CryptoError> error{};

    bool ok() const { return !error.has_value(); }
    static BytesResult failure(CryptoErrorKind kind, std::string message) {
        return BytesResult{.bytes = Bytes(), .error = CryptoError{kind, std::move(message)}};
    }
};

/// Text (UTF-8), or why there is none.
struct TextResult {
    std::string text{};
    std::optional<CryptoError> error{};

    bool ok() const { return !error.has_value(); }
    static TextResult failure(CryptoErrorKind kind, std::string message) {
        return TextResult{.text = std::string(), .error = CryptoError{kind, std::move(message)}};
    }
};

/// The UTF-8 bytes of a text, as Java's getBytes("UTF-8") gives them.
inline Bytes utf8_bytes(std::string_view text) {
    return Bytes(text);
}

} // namespace tovani::crypto
