// Legado rules on any text: a rule compiles or says why, and evaluating it on a fixed HTML page
// and a fixed JSON page as a list, a string and a string list never crashes or hangs (regexes
// stop at their backtracking limit); a valid UTF-8 rule gives valid UTF-8 text.
// Input: one byte choosing the shape and the page, then the rule.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "legado/rule_eval.h"

namespace {

const char* const html_page = R"(<html><head><title>t</title></head><body>
<div class="book item"><a href="/b/7.html">Name</a><p>作者：Foo</p><img data-src="/c.jpg"></div>
<ul id="list"><li>a</li><li class="x">b</li><li>c</li></ul>
<table><tr><td>1</td><td>2</td></tr></table>
<div id="c">line1<br>line2<script>s()</script>&nbsp;&amp;</div></body></html>)";

const char* const json_page = R"({"data":{"list":[{"name":"书","id":12,"vip":true},
  {"name":"二","id":13.5,"tags":["a","b"]}],"total":2,"obj":{"a":null}}})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovani::legado;
    if (size < 1 || size > 4096) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    const std::string_view rule(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool valid = tovani::fuzz::is_valid_utf8(rule);
    const RuleShape shape = (choice & 1) ? RuleShape::list : RuleShape::value;
    const CompileContext context{.regex_fields = (choice & 4) != 0};
    const CompiledRule compiled = compile_rule(rule, shape, context);
    if (!compiled.ok()) {
        FUZZ_CHECK(!compiled.error.empty());
        return 0;
    }
    auto page = std::make_shared<Page>((choice & 2) ? json_page : html_page, "https://h.test/a/b");
    RuleEvaluator evaluator(page, {});
    auto check_text = [&](const std::string& text) {
        if (valid) {
            FUZZ_CHECK(tovani::fuzz::is_valid_utf8(text));
        }
    };
    if (shape == RuleShape::list) {
        auto items = evaluator.get_elements(*compiled.program, "f");
        if (items.ok()) {
            for (const Item& item : items.value()) {
                check_text(item_text(item));
                evaluator.use_item(item);
                auto text =
                    evaluator.get_string(*compile_rule("text", RuleShape::value).program, "f");
                if (text.ok()) {
                    check_text(text.value());
                }
            }
        }
        return 0;
    }
    auto text = evaluator.get_string(*compiled.program, "f", {.url = (choice & 8) != 0});
    if (text.ok()) {
        check_text(text.value());
    } else {
        FUZZ_CHECK(text.failure().field == "f");
    }
    auto list = evaluator.get_string_list(*compiled.program, "f", (choice & 16) != 0);
    if (list.ok()) {
        for (const std::string& s : list.value()) {
            check_text(s);
        }
    }
    return 0;
}
