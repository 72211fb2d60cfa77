// Differential check of the HTML tree builders: whenever the own fast builder takes a page, its
// tree must equal the tree built from gumbo's parse of the same page. Also walks the texts and
// HTML of the result, and reads the input's first line as a CSS selector and as an XPath run on
// that tree, so the queries meet every tree shape and every malformed query.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "html/document.h"
#include "html/selector.h"
#include "html/serialise.h"
#include "html/text.h"
#include "html/xpath.h"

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

    std::string_view query = page.substr(0, std::min<std::size_t>(page.find('\n'), 200));
    if (auto css = Selector::compile(query); css.ok()) {
        for (Node n : css->select(reference.root()))
            FUZZ_CHECK(n.is_element() || n.kind() == NodeKind::text);
    } else {
        FUZZ_CHECK(!css.error().message.empty());
    }
    if (auto xpath = XPath::compile(query); xpath.ok()) {
        // Literals of the expression come back as they are, so only a valid one must give
        // valid strings.
        const bool valid_query = tovani::fuzz::is_valid_utf8(query);
        for (const XPathItem& item : xpath->evaluate(reference.body()))
            FUZZ_CHECK(item.is_node() || !valid_query || tovani::fuzz::is_valid_utf8(item.text));
    } else {
        FUZZ_CHECK(!xpath.error().message.empty());
    }
    return 0;
}
