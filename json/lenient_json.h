#pragma once
// JSON as Gson reads it in lenient mode: the parser behind the import of book sources and of the
// JSON texts inside them (options objects, rule sections stored as strings).
//
// Accepted beyond strict JSON: `//`, `/* */` and `#` comments; names and strings in single quotes
// or without quotes; `=` or `=>` for `:`; `;` for `,`; keywords in any letter case (`True`); a
// `)]}'` line before the document. A trailing comma in an object is an error; in an array an
// empty element is null (`[1,]` is [1, null], `[,]` is [null, null]).
// An unquoted value that is neither a keyword nor a JSON number is a string (`01`, `NaN`, `abc`).
// Strict JSON parses to the same value as a strict parser gives. Keys keep their order; a repeated
// key keeps its first place and takes the last value. Text in strings is UTF-8: malformed bytes
// and unpaired surrogate escapes become U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovani::json {

using Json = nlohmann::ordered_json;

enum class JsonErrorKind {
    syntax,   ///< the text is not JSON, even leniently read
    too_deep, ///< arrays and objects nest deeper than the options allow
    no_value, ///< the text holds only white space and comments
};

/// Where and why a text is not JSON. `line` and `column` are 1-based; the column counts
/// characters (code points) from the start of the line; `offset` is the byte offset.
struct JsonError {
    JsonErrorKind kind = JsonErrorKind::syntax;
    std::string message{};
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t offset = 0;
};

/// The parsed value, or the error when there is none.
struct JsonParse {
    std::optional<Json> value{};
    JsonError error{};

    bool ok() const { return value.has_value(); }
};

struct LenientJsonOptions {
    /// Deepest nesting of arrays and objects accepted; deeper input is a too_deep error.
    std::size_t max_depth = 512;
};

/// Parses `text` (UTF-8) as Gson's lenient mode does. Runs in time and memory linear in the
/// size of the text, without recursion; a value is followed only by white space and comments.
JsonParse parse_lenient_json(std::string_view text, LenientJsonOptions options = {});

/// "line 3, column 7: Expected name" — the error as one line for logs and messages.
std::string describe(const JsonError& error);

} // namespace tovani::json
