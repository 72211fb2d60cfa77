#pragma once
// Percent-encoding of the parts of a request as Legado sends them: the GET query in the
// option's charset, form bodies, JavaScript-escape() encoding, and the path (always UTF-8).

#include <string>
#include <string_view>

namespace tovani::legado {

/// The query of a GET (the text after the first "?"). A query made only of safe characters
/// and valid %XX escapes is returned unchanged; otherwise every character that is neither
/// RFC 3986 unreserved nor one of !$%&()*+,/:;=?@[\]^`{|} becomes %XX of its bytes in
/// `charset` (UTF-8 when empty; "escape" selects escape()), upper-case hex. "%" is never
/// re-encoded. Example: gbk "q=斗破 2" gives "q=%B6%B7%C6%C6%202".
std::string encode_query(std::string_view query, std::string_view charset);

/// A form body: split on every "&", then at the first "="; each name and value form-encoded
/// (space as "+", only A-Za-z0-9*-._ kept) in `charset`. Without a charset, a part that is
/// already valid form encoding passes unchanged; with one, every part is encoded.
std::string encode_form(std::string_view body, std::string_view charset);

/// One text form-encoded in `charset` (UTF-8 when empty): java.net.URLEncoder.encode.
std::string form_encode(std::string_view text, std::string_view charset);

/// JavaScript's escape() as Legado's "escape" charset does it: [0-9A-Za-z] kept, other
/// characters below 256 as %xx, the rest as %uxxxx (UTF-16 units), lower-case hex.
std::string escape_encode(std::string_view text);

/// The path and anything before the query, as the HTTP client sends it: non-ASCII characters
/// as UTF-8 %XX, and space " < > ^ ` { } | and controls escaped; "%" kept.
std::string encode_path(std::string_view url_without_query);

/// `text` (UTF-8) in `charset` (empty: UTF-8); unknown charsets give UTF-8.
std::string to_charset(std::string_view text, std::string_view charset);

} // namespace tovani::legado
