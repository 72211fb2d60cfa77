#pragma once
// Decoding fetched bytes into the program's text and encoding text for the outside: pages in
// any charset, GBK and GB18030 files, UTF-16, URL encoding of keywords.
//
// Text inside the program is UTF-8 in std::string (always well-formed: decoding replaces what
// cannot be read by U+FFFD). Bytes (text/bytes.h) are what crosses the edges; the GBK family
// appears only there, where the user or a site asks for it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/bytes.h"

namespace tovani {

inline constexpr int code_page_gbk = 936;
inline constexpr int code_page_utf8 = 65001;

/// Decodes `bytes` in `charset` into text. Names are matched in any letter case; an empty name
/// means UTF-8; the labels of the GBK family (gbk, gb2312, cp936, …) are read with the GB18030
/// decoder, as browsers do, so four-byte sequences and GBK-only characters survive; big5 is
/// read as Big5-HKSCS; any other name iconv knows works too, and an unknown one is read as
/// UTF-8. A byte-order mark is dropped. Every undecodable sequence becomes U+FFFD and the rest
/// is kept; zero bytes are kept.
std::string decode_text(std::string_view bytes, std::string_view charset);

/// Whether decode_text knows `charset` (rather than falling back to UTF-8).
bool is_known_charset(std::string_view charset);

/// Whether the text `needle` can be found at whole characters of bytes in `charset`, so that
/// cutting the bytes there and decoding the piece gives the same text as decoding first: any
/// needle in UTF-8 (a plain byte search), an ASCII needle in the GBK family (find_in_gbk_bytes).
/// False otherwise.
bool finds_whole_characters(std::string_view needle, std::string_view charset);

/// Whether `charset` names the GBK family (gbk, gb2312, gb18030, cp936, …).
bool is_gbk_family(std::string_view charset);

/// The first occurrence of the ASCII `needle` in GBK/GB18030 `bytes` at or after `from` (a
/// character boundary), at whole characters as the decoder reads them: an ASCII byte that is
/// the second byte of a two-byte character is no match. npos when there is none.
std::size_t find_in_gbk_bytes(std::string_view bytes, std::string_view needle, std::size_t from);

/// Well-formed UTF-8 of `text`: every malformed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

/// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// The encodings a book or chapter file is written in.
enum class TextEncoding {
    gbk,     ///< GBK (code page 936); a character GBK lacks is written as "?"
    gb18030, ///< GBK's bytes for what GBK holds, four-byte sequences for the rest: lossless
    utf8,    ///< UTF-8: lossless
};

/// "gbk", "gb18030" or "utf-8", as the shelf and the command line name an encoding.
const char* encoding_name(TextEncoding encoding);
/// The encoding of such a name (any letter case, "utf8" too); nullopt for any other name.
std::optional<TextEncoding> encoding_named(std::string_view name);

/// Bytes of a text in an encoding, and how many characters had to be replaced by "?" because
/// the encoding cannot hold them (only GBK ever replaces).
struct EncodedText {
    Bytes bytes;
    std::size_t replaced = 0;
};

EncodedText encode_text(std::string_view text, TextEncoding encoding);

/// Builds the GBK/GB18030 tables now (a few milliseconds, once per process) rather than at the
/// first page or text that needs them: called on a thread of its own while a page is on its way.
/// Thread-safe; later calls return at once.
void prepare_gbk_tables();

/// `text` in `charset` when the charset holds every character of it; nullopt when it does not
/// (or the charset is unknown). For what is sent to a site, where "?" would be a wrong answer.
std::optional<Bytes> encode_exactly(std::string_view text, std::string_view charset);

/// GB18030 bytes (chapter files) as GBK: identical bytes, but each four-byte sequence (a
/// character GBK lacks) becomes "?" and is counted.
EncodedText gbk_from_gb18030(std::string_view bytes);

/// Bytes in `code_page` (936 or 65001) to UTF-16LE bytes ending in one zero unit.
/// Empty input (up to its first zero byte) gives empty bytes; an unknown code page gives empty
/// bytes.
std::string code_page_to_utf16(std::string_view bytes, int code_page);

/// UTF-16LE bytes (up to the first zero unit) to bytes in `code_page`, without terminator.
std::string utf16_to_code_page(std::string_view utf16, int code_page);

/// Text to UTF-16LE bytes with a terminating zero unit ("A" gives 41 00 00 00).
std::string to_utf16(std::string_view text);

/// UTF-16LE bytes to text.
std::string utf16_to_text(std::string_view utf16);

/// Reads the UTF-8 character at byte `at` of `utf8` (at < size) into `cp` and returns its
/// length. A malformed sequence gives U+FFFD and the length of its longest valid start (at
/// least 1), so the bytes after it are read afresh.
std::size_t read_utf8_char(std::string_view utf8, std::size_t at, char32_t& cp);

/// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

/// Percent-encodes `bytes` (a keyword already in the site's charset): spaces become "+",
/// unreserved bytes are kept when `keep_unreserved`, everything else becomes %XX.
std::string url_encode(std::string_view bytes, bool keep_unreserved = false);

/// Decodes `bytes` from `from_charset` and encodes the result in `to_charset`, returning the
/// bytes from `start_offset` on. Both names are required for the program's own use; empty
/// names mean "UTF-8" and "GBK". Names are matched in any letter case; gb2312 and gbk are
/// decoded as GB18030. Undecodable input and characters the target cannot hold become a visible
/// replacement ("?" in GBK, U+FFFD in UTF-8); the rest of the text is always kept. An unknown
/// charset gives empty bytes.
std::string convert_charset(std::string_view bytes, std::string_view from_charset = {},
                            std::string_view to_charset = {},
                            std::optional<std::size_t> start_offset = std::nullopt);

} // namespace tovani
