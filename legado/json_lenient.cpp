/*
 * Offers two parsers with one result shape: strict parsing through nlohmann, without exceptions or
 * comments, and lenient parsing handed to the json module, whose error code is turned into text.
 */
#include "legado/json_lenient.h"

#include "json/lenient_json.h"

namespace tovani::legado {

JsonParse parse_json_strict(std::string_view text) {
    JsonParse result;
    result.value = nlohmann::ordered_json::parse(text, nullptr, false, false);
    if (result.value.is_discarded()) {
        // The discarded marker is replaced by null.
        result.value = nullptr;
        result.error = "malformed JSON";
    }
    return result;
}

JsonParse parse_json_lenient(std::string_view text) {
    json::JsonParse parsed = json::parse_lenient_json(text);
    JsonParse result;
    if (!parsed.ok()) {
        result.error = json::describe(parsed.error);
        return result;
    }
    result.value = std::move(*parsed.value);
    return result;
}

} // namespace tovani::legado
