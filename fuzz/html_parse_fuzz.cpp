// Differential check of the HTML tree builders: whenever the own fast builder takes a page, its
// tree must equal the tree built from gumbo's parse of the same page. Also walks the texts and
// HTML of the result, so the queries meet every tree shape the parsers can make.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "html/document.h"
#include "html/serialise.h"
#include "html/text.h"

using namespace tovani::html;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view page(reinterpret_cast<const char*>(data), size);
    Document fast = Document::parse(
        page, {.syntax = ParseOptions::Syntax::html, .engine = ParseOptions::Engine::fast_only});
    Document reference = Document::parse(
        page, {.syntax = ParseOptions::Syntax::html, .engine = ParseOptions::Engine::reference});
    if (fast.parsed_by() == ParsedBy::fast_path) {
        std::string a = debug_tree(fast), b = debug_tree(reference);
        if (a != b) {
            std::fprintf(stderr, "fast builder:\n%s\ngumbo:\n%s\n", a.c_str(), b.c_str());
            FUZZ_CHECK(a == b);
        }
    }
    FUZZ_CHECK(tovani::fuzz::is_valid_utf8(text(reference.root())));
    FUZZ_CHECK(tovani::fuzz::is_valid_utf8(outer_html(reference.root())));
    Document xml = Document::parse(page, {.syntax = ParseOptions::Syntax::xml});
    FUZZ_CHECK(tovani::fuzz::is_valid_utf8(outer_html(xml.root())));
    return 0;
}
