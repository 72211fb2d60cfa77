#include "legado/json_lenient.h"

namespace tovani::legado {

JsonParse parse_json_strict(std::string_view text) {
    JsonParse result;
    result.value = nlohmann::ordered_json::parse(text, nullptr, false, false);
    if (result.value.is_discarded()) {
        result.value = nullptr;
        result.error = "malformed JSON";
    }
    return result;
}

JsonParse parse_json_lenient(std::string_view text) {
    JsonParse result;
    result.value = nlohmann::ordered_json::parse(text, nullptr, false, true);
    if (result.value.is_discarded()) {
        result.value = nullptr;
        result.error = "malformed JSON";
    }
    return result;
}

} // namespace tovani::legado
