/*
 * Checks templates whose {…} parts are JSON paths evaluated on one item. Each embedded path is
 * replaced by the text of its result, and a text with no embedded path is evaluated as a single
 * whole path. JsonTemplate::compile splits and compiles the template once and keeps the compile
 * errors, and render fills it in later.
 */
#include "json/json_template.h"

#include <gtest/gtest.h>

namespace tovani::json {
namespace {

TEST(JsonTemplate, EmbeddedPathsAreReplacedByTheirText) {
    const Json item = Json::parse(R"({"id":123,"book":{"id":"b7","tags":["a","b"]},"n":1.0})");
    // Missing values render as empty text, arrays as lines joined by newlines, and a double keeps
    // its decimal point (1.0). In "{{$.id}}" only the inner pair delimits the path.
    const struct {
        const char* text;
        const char* rendered;
    } cases[] = {
        {"/pc/chapter/{$.id}", "/pc/chapter/123"},
        {"/b/{$.book.id}/c/{$.id}.html", "/b/b7/c/123.html"},
        {"{$.id}", "123"},
        {"x{$.missing}y", "xy"},
        {"{$.book.tags}", "a\nb"},
        {"{$.book.tags[?(@ == 'b')]}!", "b!"},
        {"{$.book['id']}", "b7"},
        {"{$.n}", "1.0"},
        {"{$.id", ""},       // unclosed: no embedded path, and the text is no path either
        {"$.book.id", "b7"}, // no embedded path: the whole text is one
        {"book.id", "b7"},
        {"{{$.id}}", "{123}"}, // the outer braces are text
        {"{$.book.tags[?(@ == '}')]}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_embedded_paths(c.text, item), c.rendered) << c.text;
}

TEST(JsonTemplate, CompiledOnceReportsBadPaths) {
    // The error position counts from the start of the template. "/a/{" takes offsets 0 to 3, so
    // the space that breaks "$.x y" sits at 7. The bad slot renders empty, which gives "/a//5".
    const JsonTemplate compiled = JsonTemplate::compile("/a/{$.x y}/{$.id}");
    EXPECT_TRUE(compiled.has_embedded_paths());
    ASSERT_EQ(compiled.compile_errors().size(), 1u);
    EXPECT_EQ(compiled.compile_errors()[0].position, 7u);
    EXPECT_EQ(compiled.render(Json::parse(R"({"id":5})")), "/a//5");
    EXPECT_FALSE(JsonTemplate::compile("$.a").has_embedded_paths());
}

} // namespace
} // namespace tovani::json
