/*
 * Helpers that classify and parse page text, plus Page's lazy accessors, which parse the HTML
 * document and the JSON value once each, on first request, even across threads.
 */
#include "legado/page.h"

#include "legado/text_util.h"

namespace tovani::legado {

bool looks_like_json(std::string_view text) {
    text = trim(text);
    return (text.starts_with("{") && text.ends_with("}")) ||
           (text.starts_with("[") && text.ends_with("]"));
}

std::shared_ptr<const html::Document> parse_html(std::string_view text) {
    const std::string_view trimmed = trim(text);
    // A fragment ending in a cell gets both row and table tags, one ending in a row gets only
    // table tags; the wrapped text is the trimmed one, while unwrapped text is parsed as given.
    if (trimmed.ends_with("</td>") || trimmed.ends_with("</tr>")) {
        const bool cells = trimmed.ends_with("</td>");
        std::string wrapped = cells ? "<table><tr>" : "<table>";
        wrapped += trimmed;
        wrapped += cells ? "</tr></table>" : "</table>";
        return html::Document::parse_shared(wrapped);
    }
    return html::Document::parse_shared(text);
}

std::shared_ptr<const json::Json> parse_json_value(std::string_view text) {
    json::JsonParse parsed = json::parse_lenient_json(text);
    // Unparseable text gives nullptr.
    if (!parsed.ok()) {
        return nullptr;
    }
    return std::make_shared<const json::Json>(std::move(*parsed.value));
}

std::shared_ptr<const html::Document> Page::document() const {
    std::call_once(document_once_, [this] { document_ = parse_html(text_); });
    return document_;
}

std::shared_ptr<const json::Json> Page::json() const {
    // call_once also caches a nullptr result, so text that is not JSON is not parsed again.
    std::call_once(json_once_, [this] { json_ = parse_json_value(text_); });
    return json_;
}

} // namespace tovani::legado
