#pragma once
// Text with JSONPaths embedded as `{$.path}`, as a rule's text reads in JSON mode:
// `/pc/chapter/{$.id}` on {"id":123} gives `/pc/chapter/123`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_path.h"

namespace tovani::json {

/// A text split once into literal pieces and embedded paths.
///
/// Every `{$.` starts an embedded path that runs to its balanced `}` (braces inside quotes
/// do not count); a `{$.` without its `}` is literal text. A text with no embedded path is
/// evaluated as one path as a whole (`$.name`, or `name`, which reads as `$.name`).
class JsonTemplate {
public:
    /// Never fails: an embedded path that does not compile, like a path that finds nothing,
    /// renders as "" (compile_errors() lists them).
    static JsonTemplate compile(std::string_view text);

    /// Whether the text holds at least one embedded path.
    bool has_embedded_paths() const { return embedded_; }

    /// The text with each embedded path replaced by its value's text (JsonPathResult::text).
    std::string render(const Json& document) const;

    /// The paths that did not compile, with their errors (positions within the whole text).
    const std::vector<JsonPathError>& compile_errors() const { return errors_; }

private:
    struct Piece {
        std::string literal;
        std::optional<JsonPath> path; // when set, the piece is this path's value
    };
    std::vector<Piece> pieces_;
    bool embedded_ = false;
    std::vector<JsonPathError> errors_;
};

/// JsonTemplate::compile(text).render(document), for a text used once.
std::string render_embedded_paths(std::string_view text, const Json& document);

} // namespace tovani::json
