#pragma once
// The names a jsLib declares with let, const or class at its top level. Its var and function
// declarations land on the global object, where the engine picks them up; these three stay in
// the script's own lexical scope, so the engine reads them back by name after the jsLib ran.

#include <string>
#include <string_view>
#include <vector>

namespace tovani::script {

/// The identifiers bound by `let`, `const` and `class` declarations outside every brace,
/// bracket and parenthesis of `code`, in order and without repeats; destructuring patterns give
/// every identifier they bind. Strings, template literals, comments and regular-expression
/// literals are skipped. A name too many is harmless to the caller; one missed stays reachable
/// only from the jsLib's own functions.
std::vector<std::string> top_level_lexical_names(std::string_view code);

} // namespace tovani::script
