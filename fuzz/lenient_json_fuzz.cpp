// The lenient JSON parser on any bytes: it never crashes, what it gives is well-formed UTF-8
// that prints as JSON, and every text a strict parser accepts (within the nesting limit) gives
// the strict parser's value, key order included.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "json/json_path.h"
#include "json/json_text.h"
#include "json/lenient_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovani::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const JsonParse parse = parse_lenient_json(text);

    // nlohmann's parser takes a zero byte for the end of the text: such texts are not compared.
    const Json strict = text.find('\0') == std::string_view::npos
                            ? Json::parse(text, nullptr, false)
                            : Json(Json::value_t::discarded);
    if (!strict.is_discarded() && !(!parse.ok() && parse.error.kind == JsonErrorKind::too_deep)) {
        FUZZ_CHECK(parse.ok());
        FUZZ_CHECK(*parse.value == strict);
    }
    if (!parse.ok()) {
        FUZZ_CHECK(parse.error.line >= 1 && parse.error.column >= 1);
        FUZZ_CHECK(parse.error.offset <= size);
        FUZZ_CHECK(!parse.error.message.empty());
        return 0;
    }
    // Strings and keys are valid UTF-8, so the strict printer takes them.
    const std::string printed = parse.value->dump();
    FUZZ_CHECK(tovani::fuzz::is_valid_utf8(printed));
    const Json reread = Json::parse(printed, nullptr, false);
    FUZZ_CHECK(!reread.is_discarded());
    FUZZ_CHECK(tovani::fuzz::is_valid_utf8(json_value_text(*parse.value)));
    // A deep scan visits every value without trouble.
    static const JsonPath everything = *JsonPath::compile("$..*").path;
    everything.evaluate(*parse.value).text();
    return 0;
}
