/*
 * Tests the lenient JSON reader. The cases cover which non-standard inputs it accepts and the
 * strict value each becomes, and whether key order and integer, unsigned and float kinds survive.
 * They also cover how numbers beyond a double's range come out and how errors report kind,
 * message, line and column. Deep nesting must be refused at a depth limit without recursion, and
 * strict input must read exactly as the strict parser reads it.
 */
#include "json/lenient_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tovani::json {
namespace {

struct LenientCase {
    const char* what;
    const char* text;
    const char* expected; // strict JSON of the value
};

TEST(LenientJson, ReadsWhatGsonAcceptsInLenientMode) {
    // An unquoted token that is not exactly a JSON literal becomes a string: 01, NaN, 12abc,
    // trueish and $.id all do. Keywords match in any letter case. In arrays, an empty slot before
    // or after a comma is null. A repeated key keeps its first position and takes its last value.
    const LenientCase cases[] = {
        {"strict object", R"({"a":1,"b":[true,null,"x"]})", R"({"a":1,"b":[true,null,"x"]})"},
        {"line comment", "{\"a\":1 // one\n}", R"({"a":1})"},
        {"hash comment", "{\"a\":1 # one\n,\"b\":2}", R"({"a":1,"b":2})"},
        {"block comment", "/* head */[1,/* mid */2]", "[1,2]"},
        {"single-quoted name and value", "{'a':'b'}", R"({"a":"b"})"},
        {"single-quoted escapes", R"({'a':'it\'s \"q\"'})", R"({"a":"it's \"q\""})"},
        {"unquoted name", "{bid:1}", R"({"bid":1})"},
        {"unquoted value is a string", "{a:abc,b:$.id}", R"({"a":"abc","b":"$.id"})"},
        {"equals for colon", "{a=1}", R"({"a":1})"},
        {"arrow for colon", "{a=>1}", R"({"a":1})"},
        {"semicolon for comma in objects", "{a:1;b:2}", R"({"a":1,"b":2})"},
        {"semicolon for comma in arrays", "[1;2]", "[1,2]"},
        {"trailing comma in an array is null", "[1,]", "[1,null]"},
        {"empty elements are null", "[,]", "[null,null]"},
        {"empty element in the middle", "[1,,2]", "[1,null,2]"},
        {"leading empty element", "[,1]", "[null,1]"},
        {"keywords in any case", "[True,FALSE,Null]", "[true,false,null]"},
        {"leading zero is not a number", "[01]", R"(["01"])"},
        {"NaN is a string", "[NaN,-Infinity]", R"(["NaN","-Infinity"])"},
        {"number glued to letters is a string", "[12abc]", R"(["12abc"])"},
        {"keyword glued to letters is a string", "[trueish]", R"(["trueish"])"},
        {"top-level scalar", "  42  ", "42"},
        {"top-level unquoted string", "hello", R"("hello")"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "{}"},
        {"non-execute prefix", ")]}'\n[1]", "[1]"},
        {"escaped line break", "['a\\\nb']", R"(["a\nb"])"},
        {"surrogate pair", R"(["\uD83D\uDE00"])", "[\"\xF0\x9F\x98\x80\"]"},
        {"lone surrogate", R"(["\uD800x"])", "[\"\xEF\xBF\xBDx\"]"},
        {"malformed UTF-8 mended", "[\"a\xFF\"]", "[\"a\xEF\xBF\xBD\"]"},
        {"raw control character kept", "[\"a\tb\"]", R"(["a\tb"])"},
        {"repeated key: first place, last value", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
    };
    for (const auto& c : cases) {
        const JsonParse parse = parse_lenient_json(c.text);
        ASSERT_TRUE(parse.ok()) << c.what << ": " << describe(parse.error);
        // Both sides go through the strict parser's dump, so key order and number form must match
        // as well as the values.
        EXPECT_EQ(parse.value->dump(), Json::parse(c.expected).dump()) << c.what;
    }
}

TEST(LenientJson, KeepsKeyOrderAndNumberKinds) {
    // 18446744073709551615 is 2^64-1, above the signed 64-bit range, so it must stay unsigned. 1.0
    // must stay a float although its value is whole.
    const JsonParse parse =
        parse_lenient_json(R"({"z":1,"a":1.0,"m":-5,"u":18446744073709551615})");
    ASSERT_TRUE(parse.ok());
    EXPECT_EQ(parse.value->dump(), R"({"z":1,"a":1.0,"m":-5,"u":18446744073709551615})");
    EXPECT_TRUE((*parse.value)["z"].is_number_integer());
    EXPECT_TRUE((*parse.value)["a"].is_number_float());
    EXPECT_TRUE((*parse.value)["u"].is_number_unsigned());
}

struct ErrorCase {
    const char* what;
    const char* text;
    JsonErrorKind kind;
    const char* message;
    std::size_t line, column;
};

TEST(LenientJson, NumbersPastTheRangeOfADoubleAreInfiniteOrZero) {
    // Exponents past the double range overflow to plus or minus infinity and underflow to zero,
    // keeping the sign: -0.0001e-999 gives -0. 0e999 is simply 0.
    const JsonParse parse = parse_lenient_json("[1e400, -12.5e999, 1e-400, -0.0001e-999, 0e999]");
    ASSERT_TRUE(parse.ok());
    const Json& v = *parse.value;
    EXPECT_EQ(v[0].get<double>(), HUGE_VAL);
    EXPECT_EQ(v[1].get<double>(), -HUGE_VAL);
    EXPECT_EQ(v[2].get<double>(), 0.0);
    EXPECT_TRUE(std::signbit(v[3].get<double>()));
    EXPECT_EQ(v[4].get<double>(), 0.0);
}

TEST(LenientJson, ErrorsSayWhatAndWhere) {
    const ErrorCase cases[] = {
        {"trailing comma in an object", "{\"a\":1,}", JsonErrorKind::syntax, "Expected name", 1, 8},
        {"comma only in an object", "{,}", JsonErrorKind::syntax, "Expected name", 1, 2},
        {"missing colon", "{\"a\" 1}", JsonErrorKind::syntax, "Expected ':'", 1, 6},
        {"missing value", "{\"a\":}", JsonErrorKind::syntax, "Expected value", 1, 6},
        {"unterminated array", "[1 2]", JsonErrorKind::syntax, "Unterminated array", 1, 4},
        {"unterminated object", "{\"a\":1 \"b\":2}", JsonErrorKind::syntax, "Unterminated object",
         1, 8},
        {"unterminated string on line 2", "[\n  \"abc", JsonErrorKind::syntax,
         "Unterminated string", 2, 3},
        {"column counts characters", "[\"中文\" x]", JsonErrorKind::syntax, "Unterminated array", 1,
         7},
        {"bad escape", R"(["\q"])", JsonErrorKind::syntax, "Invalid escape sequence", 1, 3},
        {"bad unicode escape", R"(["\u12G4"])", JsonErrorKind::syntax, "Malformed Unicode escape",
         1, 3},
        {"unterminated comment", "[1 /* x", JsonErrorKind::syntax, "Unterminated comment", 1, 4},
        {"second value", "{} {}", JsonErrorKind::syntax, "JSON document was not fully consumed", 1,
         4},
        {"slash that starts no comment", "[a/b]", JsonErrorKind::syntax, "Unterminated array", 1,
         3},
        {"end inside an array", "[1,", JsonErrorKind::syntax, "Expected value", 1, 4},
        {"empty text", "  // nothing\n", JsonErrorKind::no_value, "No JSON value", 2, 1},
    };
    for (const auto& c : cases) {
        const JsonParse parse = parse_lenient_json(c.text);
        ASSERT_FALSE(parse.ok()) << c.what;
        EXPECT_EQ(parse.error.kind, c.kind) << c.what;
        EXPECT_EQ(parse.error.message, c.message) << c.what;
        EXPECT_EQ(parse.error.line, c.line) << c.what;
        EXPECT_EQ(parse.error.column, c.column) << c.what;
    }
}

TEST(LenientJson, NestingIsBoundedWithoutRecursion) {
    // 100000 opening brackets are refused without exhausting the stack. The error offset 512 is
    // the 513th bracket, so 512 levels were accepted before it.
    const std::string deep(100000, '[');
    const JsonParse parse = parse_lenient_json(deep);
    ASSERT_FALSE(parse.ok());
    EXPECT_EQ(parse.error.kind, JsonErrorKind::too_deep);
    EXPECT_EQ(parse.error.offset, 512u);

    const std::string fits = std::string(40, '[') + std::string(40, ']');
    // Forty nested arrays fit max_depth 40 exactly and fail at 39, so the limit counts the open
    // containers including the last.
    EXPECT_TRUE(parse_lenient_json(fits, {.max_depth = 40}).ok());
    EXPECT_FALSE(parse_lenient_json(fits, {.max_depth = 39}).ok());
}

TEST(LenientJson, LargeObjectsKeepEveryKeyOnce) {
    // 5000 distinct keys are followed by repeats of k17 and k4999. The size stays 5000 and k0
    // stays first, the repeated keys take the later values, and k18 keeps its number.
    std::string text = "{";
    for (int i = 0; i < 5000; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k17\":\"again\",\"k4999\":\"last\"}";
    const JsonParse parse = parse_lenient_json(text);
    ASSERT_TRUE(parse.ok()) << describe(parse.error);
    ASSERT_EQ(parse.value->size(), 5000u);
    EXPECT_EQ(parse.value->begin().key(), "k0");
    EXPECT_EQ((*parse.value)["k17"], "again");
    EXPECT_EQ((*parse.value)["k4999"], "last");
    EXPECT_EQ((*parse.value)["k18"], 18);
}

TEST(LenientJson, StrictInputGivesTheStrictValue) {
    const char* texts[] = {
        R"({"bookSourceUrl":"https://x.test#🎃","enabled":true,"weight":0,"ruleSearch":{"bookList":"$.data[*]","name":"$.name"},"header":"{\"User-Agent\":\"a\"}"})",
        R"([1.5e3, -0, 0.1, 9223372036854775807, -9223372036854775808, 1e308, "\u00e9\n"])",
        "[]",
        "{}",
        "\"\"",
    };
    for (const char* text : texts) {
        const JsonParse parse = parse_lenient_json(text);
        ASSERT_TRUE(parse.ok()) << text;
        EXPECT_EQ(*parse.value, Json::parse(text)) << text;
        EXPECT_EQ(parse.value->dump(), Json::parse(text).dump()) << text;
    }
}

} // namespace
} // namespace tovani::json
