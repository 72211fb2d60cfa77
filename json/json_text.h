#pragma once
// JSON values as text the way Legado shows what a JSON rule read: Java's toString of the values
// json-smart holds (numbers, lists, LinkedHashMap objects).

#include <string>

#include "json/lenient_json.h"

namespace tovani::json {

/// Java's Double.toString: the shortest digits that read back, "12.0" for an integral value,
/// plain decimals for 1e-3 <= |d| < 1e7 and "1.0E7", "1.5E-4" style outside that range;
/// "NaN", "Infinity", "-Infinity", "-0.0".
std::string java_double_text(double value);

/// A JSON number as Java prints it: an integer (signed or unsigned) in decimal, a number that
/// was written with a fraction or an exponent as java_double_text ("12.0" stays "12.0").
/// Any other value gives "".
std::string java_number_text(const Json& number);

/// The text of a value read by a string rule:
/// - a string as it is; a number as java_number_text; true and false;
/// - null (and, for callers, a missing value) as "";
/// - an array as its elements in element form, one per line (joined with "\n");
/// - an object in Java map notation: `{a=1, b=x, c={d=2}, e=["p",1]}`.
std::string json_value_text(const Json& value);

/// The text of a value inside an array or object (Java's toString of a list element): as
/// json_value_text, except that null is "null" and an array is its compact JSON text.
std::string json_element_text(const Json& value);

} // namespace tovani::json
