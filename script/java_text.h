#pragma once
// The text helpers of the script API that Java's library answers in Legado: URLDecoder, the
// parts of a URL for java.toURL, text to bytes in a charset and back.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/bytes.h"

namespace tovani::script {

/// java.net.URLDecoder.decode(text, charset): "+" is a space, %XX a byte; the bytes are read in
/// `charset` (empty: UTF-8). nullopt for a "%" not followed by two hex digits, as Java refuses.
std::optional<std::string> url_decode(std::string_view text, std::string_view charset);

/// What java.toURL(url[, base]) shows of a URL.
struct UrlParts {
    std::string href{};     ///< the whole URL, resolved
    std::string protocol{}; ///< "https:"
    std::string host{};     ///< "h.com:8080" (port when given)
    std::string hostname{}; ///< "h.com"
    std::string port{};     ///< "8080", or ""
    std::string origin{};   ///< "https://h.com:8080"
    std::string pathname{}; ///< "/a/b.html", "/" when the URL has an authority and no path
    std::string search{};   ///< "?x=1", or ""
    std::string hash{};     ///< "#top", or ""
    /// The query's name=value pairs, in order, URL-decoded as UTF-8.
    std::vector<std::pair<std::string, std::string>> search_params{};
};

/// `url` resolved against `base` (when not empty) the way rule URLs are, then cut into parts;
/// nullopt when the result has no scheme.
std::optional<UrlParts> url_parts(std::string_view url, std::string_view base);

/// The bytes of `text` in `charset` (empty: UTF-8), characters it cannot hold as "?" the way
/// Java's getBytes writes them; nullopt for a charset this program does not know.
std::optional<Bytes> text_in_charset(std::string_view text, std::string_view charset);

/// `bytes` read in `charset` (empty: UTF-8); nullopt for an unknown charset.
std::optional<std::string> text_from_charset(const Bytes& bytes, std::string_view charset);

} // namespace tovani::script
