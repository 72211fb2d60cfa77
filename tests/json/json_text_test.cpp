/*
 * Pins how numbers and values become text. java_double_text writes a double the way Java's
 * Double.toString does. json_value_text renders a value on its own, and json_element_text renders
 * it as part of a list or map.
 */
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovani::json {
namespace {

TEST(JsonText, DoublesPrintAsJavaPrintsThem) {
    // Plain decimals are used from 10^-3 up to below 10^7 and scientific form outside that range:
    // 0.001 stays, but 0.0001 becomes 1.0E-4; 9999999.0 stays, but 1e7 becomes 1.0E7. The digits
    // are the shortest that read back as the same double, which is why 0.1+0.2 prints
    // 0.30000000000000004.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {12.0, "12.0"},
        {1.5, "1.5"},
        {-0.25, "-0.25"},
        {100.0, "100.0"},
        {0.001, "0.001"},
        {0.0001, "1.0E-4"},
        {9999999.0, "9999999.0"},
        {1e7, "1.0E7"},
        {12345678.9, "1.23456789E7"},
        {1e21, "1.0E21"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(java_double_text(c.value), c.text) << c.text;
}

TEST(JsonText, ValuesAsLegadoShowsThem) {
    // On its own, null is empty text and an array is its elements one per line, so [] is empty. As
    // an element, null prints as null and an array as JSON. Objects print as {key=value, ...} both
    // ways, with nested arrays as JSON. 1e2 is read as a double, so it prints 100.0.
    const struct {
        const char* json;
        const char* value_text;   // on its own
        const char* element_text; // inside a list or map
    } cases[] = {
        {R"("a b")", "a b", "a b"},
        {"12", "12", "12"},
        {"12.0", "12.0", "12.0"},
        {"-3", "-3", "-3"},
        {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
        {"1e2", "100.0", "100.0"},
        {"true", "true", "true"},
        {"null", "", "null"},
        {R"(["x",1,null,{"k":"v"}])", "x\n1\nnull\n{k=v}", R"(["x",1,null,{"k":"v"}])"},
        {R"({"a":1,"b":"x","c":{"d":2.5},"e":[1,"p"],"f":null})",
         R"({a=1, b=x, c={d=2.5}, e=[1,"p"], f=null})",
         R"({a=1, b=x, c={d=2.5}, e=[1,"p"], f=null})"},
        {"{}", "{}", "{}"},
        {"[]", "", "[]"},
    };
    for (const auto& c : cases) {
        const Json value = Json::parse(c.json);
        EXPECT_EQ(json_value_text(value), c.value_text) << c.json;
        EXPECT_EQ(json_element_text(value), c.element_text) << c.json;
    }
}

} // namespace
} // namespace tovani::json
