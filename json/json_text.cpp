/*
 * Turns JSON values into the text Java's toString gives for the values json-smart holds.
 * json_value_text is the top-level form. Values nested in arrays or objects go through
 * append_element_text, which differs for null and arrays, and append_map_text; these two call each
 * other for nested objects. Numbers go through java_number_text, and doubles through
 * java_double_text, which rearranges the shortest round-trip digits from std::to_chars.
 */
#include "json/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tovani::json {
namespace {

void append_map_text(std::string& out, const Json& object);

void append_element_text(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::array:
        // json-smart's JSONArray prints itself as JSON.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        break;
    case Json::value_t::object:
        append_map_text(out, value);
        break;
    default:
        out += json_value_text(value);
        break;
    }
}

void append_map_text(std::string& out, const Json& object) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : object.items()) {
        if (!first)
            out += ", ";
        first = false;
        // Keys are written bare and values in element form, so {"a":null,"b":[1]} gives `{a=null,
        // b=[1]}`.
        out += key;
        out += '=';
        append_element_text(out, value);
    }
    out += '}';
}

} // namespace

std::string java_double_text(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits and the decimal exponent of the first one.
    char buffer[64];
    // Without a precision, scientific to_chars gives the shortest digits that read back. For
    // example, 1234.5 comes out as `1.2345e+03`, which gives digits `12345` and exponent 3.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string digits;
    bool negative = false;
    for (char c : scientific.substr(0, e)) {
        if (c == '-')
            negative = true;
        else if (c != '.')
            digits += c;
    }
    // atoi reads the signed exponent together with its leading zeros, so `+03` is 3 and `-04` is
    // -4.
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

    std::string out = negative ? "-" : "";
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-3 && magnitude < 1e7) {
        if (exponent >= 0) {
            const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
            // When there are no more digits than integer places, zeros pad the digits and `.0`
            // follows. 12.0 is `1.2e+01`: digits `12` and two integer places give `12.0`, while
            // 1234.5 splits into `1234` and `.5`.
            if (digits.size() <= integer_digits) {
                out += digits;
                out.append(integer_digits - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, integer_digits);
                out += '.';
                out += digits.substr(integer_digits);
            }
        } else {
            // Values below 1 put `-exponent - 1` zeros after `0.`. 0.05 is `5e-02`, so one zero
            // precedes the digits, giving `0.05`.
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    // Outside the plain range, one digit precedes the point, and a lone digit gets `.0`: 1e7 gives
    // `1.0E7` and 0.00015 gives `1.5E-4`.
    out += digits[0];
    out += '.';
    out += digits.size() > 1 ? digits.substr(1) : "0";
    out += 'E';
    out += std::to_string(exponent);
    return out;
}

std::string java_number_text(const Json& number) {
    switch (number.type()) {
    case Json::value_t::number_integer:
        return std::to_string(number.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(number.get<std::uint64_t>());
    case Json::value_t::number_float:
        return java_double_text(number.get<double>());
    default:
        return {};
    }
}

std::string json_value_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return java_number_text(value);
    case Json::value_t::array: {
        std::string out;
        bool first = true;
        for (const Json& element : value) {
            // Top-level array elements are joined by newlines with no trailing one, and an empty
            // array gives an empty string.
            if (!first)
                out += '\n';
            first = false;
            append_element_text(out, element);
        }
        return out;
    }
    case Json::value_t::object: {
        std::string out;
        append_map_text(out, value);
        return out;
    }
    // null falls to this default, so it gives an empty string at the top level.
    default:
        return {};
    }
}

std::string json_element_text(const Json& value) {
    std::string out;
    append_element_text(out, value);
    return out;
}

} // namespace tovani::json
