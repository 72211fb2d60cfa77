/*
 * Implements the Java-style text helpers: percent decoding, splitting a URL into the parts
 * java.toURL shows, and converting between UTF-8 and other charsets. Text is held as UTF-8 in
 * std::string throughout. An empty or UTF-8 charset name skips conversion, and other names must
 * pass is_known_charset first. url_parts uses url_decode for its query pairs, and url_decode hands
 * its decoded bytes to text_from_charset for the final reading.
 */
#include "script/java_text.h"

#include <cctype>

#include "legado/url_resolve.h"
#include "text/encoding.h"

namespace tovani::script {

namespace {

// Returns -1 for a non-hex character, so callers test the sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Compares case-insensitively, so "UTF-8", "utf8" and "" all count as UTF-8, while a name like
// "UTF_8" does not.
bool is_utf8_name(std::string_view charset) {
    std::string lower;
    for (char c : charset) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.empty() || lower == "utf-8" || lower == "utf8";
}

} // namespace

std::optional<std::string> url_decode(std::string_view text, std::string_view charset) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The '+' is handled before any percent escape, so "a+b" gives "a b" while "%2B" gives a
        // literal '+'.
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%') {
            // Each digit is bounds-checked, so a "%4" at the end of the text yields -1 and fails.
            // Input "%41" gives 4*16+1 = 65.
            const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            bytes += static_cast<char>(high * 16 + low);
            // Skips the two hex digits just consumed; the loop's own increment moves past the '%'.
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Can still be nullopt if the charset is unknown or the decoded bytes do not read in it.
    return text_from_charset(Bytes(std::move(bytes)), charset);
}

std::optional<UrlParts> url_parts(std::string_view url, std::string_view base) {
    UrlParts parts;
    // Resolves against `base` first, so the scheme check below applies to the resolved URL.
    parts.href = base.empty() ? std::string(url) : legado::resolve_url(base, url);
    std::string_view rest = parts.href;
    const std::size_t colon = rest.find(':');
    // The scheme must start with a letter and end before a colon. "h.com/a" (no colon) and "1a:x"
    // both give nullopt.
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(rest[0]))) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
        parts.protocol += static_cast<char>(std::tolower(c));
    }
    parts.protocol += ':';
    rest.remove_prefix(colon + 1);
    // The fragment is cut before the query, so in "x?a#b?c" the search is "?a" and the hash is
    // "#b?c".
    if (const std::size_t at = rest.find('#'); at != std::string_view::npos) {
        parts.hash = std::string(rest.substr(at));
        rest = rest.substr(0, at);
    }
    if (const std::size_t at = rest.find('?'); at != std::string_view::npos) {
        parts.search = std::string(rest.substr(at));
        rest = rest.substr(0, at);
    }
    // Only "//" after the scheme starts an authority. "mailto:x" leaves host, hostname, port and
    // origin empty and has the pathname "x".
    const bool has_authority = rest.starts_with("//");
    if (has_authority) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Uses the last '@', dropping any user info so that it reaches neither host nor hostname.
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        parts.host = std::string(authority);
        // A colon only starts a port when it follows any ']', so "[::1]:8080" splits into "[::1]"
        // and "8080" while "[::1]" has no port.
        const std::size_t bracket = authority.rfind(']');
        const std::size_t port_colon = authority.rfind(':');
        if (port_colon != std::string_view::npos &&
            (bracket == std::string_view::npos || port_colon > bracket)) {
            parts.hostname = std::string(authority.substr(0, port_colon));
            parts.port = std::string(authority.substr(port_colon + 1));
        } else {
            parts.hostname = std::string(authority);
        }
        // Only hostname is lowercased; host and origin keep the original case.
        for (char& c : parts.hostname) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        parts.origin = parts.protocol;
        parts.origin.append("//").append(parts.host);
    }
    parts.pathname = std::string(rest);
    if (has_authority && parts.pathname.empty()) {
        parts.pathname.push_back('/'); // (not = "/": GCC 12 warns wrongly about overlap there)
    }
    std::string_view query = parts.search;
    if (!query.empty()) {
        query.remove_prefix(1);
    }
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2", are skipped.
        if (pair.empty()) {
            continue;
        }
        const std::size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Decoded as UTF-8. A pair with a bad escape keeps its raw text instead of being dropped.
        parts.search_params.emplace_back(url_decode(name, "").value_or(std::string(name)),
                                         url_decode(value, "").value_or(std::string(value)));
    }
    return parts;
}

std::optional<Bytes> text_in_charset(std::string_view text, std::string_view charset) {
    // UTF-8 text is returned as its own bytes, without validation.
    if (is_utf8_name(charset)) {
        return Bytes(text);
    }
    if (!is_known_charset(charset)) {
        return std::nullopt;
    }
    // Converts from UTF-8 because all text here is held as UTF-8.
    return Bytes(convert_charset(text, "UTF-8", charset));
}

std::optional<std::string> text_from_charset(const Bytes& bytes, std::string_view charset) {
    if (is_utf8_name(charset)) {
        // For UTF-8, the bytes are only checked, not converted.
        return valid_utf8(bytes.view());
    }
    if (!is_known_charset(charset)) {
        return std::nullopt;
    }
    return decode_text(bytes.view(), charset);
}

} // namespace tovani::script
