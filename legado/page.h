#pragma once
// One fetched page as the rules read it: its text, its final URL, and its HTML document and
// JSON value, each parsed at most once, on first use, and shared by every field of every item.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "html/document.h"
#include "legado/transport.h"
#include "json/lenient_json.h"

namespace tovani::legado {

/// "text, trimmed, starts with { or [ and ends with } or ]": how Legado tells a JSON page.
bool looks_like_json(std::string_view text);

/// An HTML document of `text`: XML when it starts with "<?xml"; a fragment ending in </td> or
/// </tr> is wrapped in table tags first, so its cells survive HTML5 parsing.
std::shared_ptr<const html::Document> parse_html(std::string_view text);

class Page {
public:
    Page(std::string text, std::string url, int status = 200, HeaderList headers = {})
        : text_(std::move(text)), url_(std::move(url)), status_(status),
          headers_(std::move(headers)) {}
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    const std::string& text() const { return text_; }
    /// The final URL (after redirects).
    const std::string& url() const { return url_; }
    bool is_json() const { return looks_like_json(text_); }
    /// The HTTP status it came with (200 for pages that were not fetched).
    int status() const { return status_; }
    /// The response's headers (none for pages that were not fetched).
    const HeaderList& headers() const { return headers_; }

    /// The parsed document; thread-safe, parsed once.
    std::shared_ptr<const html::Document> document() const;
    /// The parsed JSON, or nullptr when the text is not JSON even read leniently.
    std::shared_ptr<const json::Json> json() const;

private:
    std::string text_;
    std::string url_;
    int status_ = 200;
    HeaderList headers_;
    mutable std::once_flag document_once_;
    mutable std::shared_ptr<const html::Document> document_;
    mutable std::once_flag json_once_;
    mutable std::shared_ptr<const json::Json> json_;
};

/// `text` parsed as lenient JSON, or nullptr.
std::shared_ptr<const json::Json> parse_json_value(std::string_view text);

} // namespace tovani::legado
