#pragma once
// Lenient JSON as Gson reads it, into nlohmann's ordered JSON, for the importer and the
// option objects of URL rules.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tovani::legado {

struct JsonParse {
    nlohmann::ordered_json value{};
    std::string error{}; ///< empty when the text parsed

    bool ok() const { return error.empty(); }
};

/// Parses `text` as Gson does in lenient mode; never throws.
JsonParse parse_json_lenient(std::string_view text);

/// Parses `text` as strict JSON; never throws.
JsonParse parse_json_strict(std::string_view text);

} // namespace tovani::legado
