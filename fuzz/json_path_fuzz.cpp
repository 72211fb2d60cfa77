// JSONPath on any path text: compiling never crashes; a compiled path evaluates on a fixed
// document within its step budget, and what it reads prints as well-formed UTF-8. The same text
// as a {$.path} template renders too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "json/json_path.h"
#include "json/json_template.h"

namespace {

const tovani::json::Json& document() {
    static const tovani::json::Json doc = tovani::json::Json::parse(R"({
        "code": 0,
        "data": {
            "list": [
                {"id": 1, "name": "星河渡舟", "author": "青衫客", "tags": ["仙侠", "完本"],
                 "score": 9.5, "vip": false, "chapters": [{"t": "第一章", "n": 1}]},
                {"id": "2", "name": "Moby Dick", "author": null, "tags": [], "score": 7,
                 "vip": true, "chapters": []},
                {"id": 3, "name": "", "extra": {"a": {"b": {"c": [1, [2, [3, {"d": "e"}]]]}}}}
            ],
            "total": 3,
            "next": "/page/2"
        },
        "store": {"book": [{"price": 8.95}, {"price": 12.99}], "bicycle": {"color": "red"}},
        "expensive": 10,
        "empty": {}, "nothing": null, "numbers": [1, 2.5, -3, 1e21, 18446744073709551615]
    })");
    return doc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovani::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const JsonPathCompile compile = JsonPath::compile(text);
    if (compile.ok()) {
        const JsonPathResult result = compile.path->evaluate(document());
        FUZZ_CHECK(!compile.path->is_definite() || result.values().size() <= 1);
        const std::optional<Json> read = result.read();
        FUZZ_CHECK(read.has_value() || compile.path->is_definite());
        if (read)
            FUZZ_CHECK(tovani::fuzz::is_valid_utf8(
                read->dump(-1, ' ', false, Json::error_handler_t::strict)));
        FUZZ_CHECK(tovani::fuzz::is_valid_utf8(result.text()));
        result.items();
    } else {
        FUZZ_CHECK(compile.error.position <= size);
        FUZZ_CHECK(!compile.error.message.empty());
    }
    // The template keeps its literal text as given: its output is well-formed when that is.
    const JsonTemplate compiled = JsonTemplate::compile(text);
    const std::string rendered = compiled.render(document());
    FUZZ_CHECK(!tovani::fuzz::is_valid_utf8(text) || tovani::fuzz::is_valid_utf8(rendered));
    return 0;
}
