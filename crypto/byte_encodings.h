#pragma once
// Bytes written as text: Base64 as Android's android.util.Base64 and java.util.Base64 write it,
// lenient Base64 reading, and hexadecimal.

#include <string>
#include <string_view>

#include "crypto/crypto_result.h"

namespace tovani::crypto {

/// How Base64 is written. The defaults are java.util.Base64's encoder and Legado's
/// base64Encode: padded, on one line, standard alphabet.
struct Base64Options {
    bool padding = true;     ///< end with '=' to a multiple of four characters
    bool wrap_lines = false; ///< a line break after every 76 characters and at the end
    bool crlf = false;       ///< line breaks are "\r\n" instead of "\n"
    bool url_safe = false;   ///< '-' and '_' instead of '+' and '/'

    /// Android's flags: DEFAULT 0 (wrapped), NO_PADDING 1, NO_WRAP 2, CRLF 4, URL_SAFE 8;
    /// other bits are ignored.
    static Base64Options from_android_flags(int flags);
};

std::string base64_encode(const Bytes& bytes, Base64Options options = {});

/// Reads Base64 leniently: white space anywhere is skipped, missing '=' padding is
/// tolerated, and the standard and URL-safe alphabets may be mixed. Any other character, data
/// after padding or a lone last character (six bits) is a bad_input error.
BytesResult base64_decode(std::string_view text);

/// Lowercase hexadecimal, two digits per byte.
std::string hex_encode(const Bytes& bytes);

/// Hex digits in either case, two per byte; an odd count or any other character is a
/// bad_input error.
BytesResult hex_decode(std::string_view text);

/// Hutool's decoding of cipher text given as a string: hex when it consists of hex digits
/// only, else Base64.
BytesResult hex_or_base64_decode(std::string_view text);

} // namespace tovani::crypto
