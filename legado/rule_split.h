#pragma once
// Cutting rule text apart: combinators (§4.3), Default-syntax segments (§4.4), `@put:{…}`
// objects and the pieces of template steps (§4.9).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "legado/rule_program.h"

namespace tovani::legado {

struct CombinatorSplit {
    Combinator op = Combinator::none;
    std::vector<std::string_view> parts{};
};

/// Finds the first `&&`, `||` or `%%` outside `[…]`, `(…)` and quotes inside them; that
/// operator alone then splits the rule (the other two stay literal).
CombinatorSplit split_combinators(std::string_view rule);

/// Splits on "@" outside `[…]` and `(…)`; empty pieces (a leading "@") are dropped.
std::vector<std::string_view> split_segments(std::string_view rule);

struct PutSplit {
    std::string rest{}; ///< the step without its `@put:{…}` objects
    std::vector<std::pair<std::string, std::string>> puts{}; ///< key, rule
    std::string error{}; ///< an object that did not parse (the text is then kept as it is)
};

/// Removes every `@put:{…}` (braces balanced) and reads it, strictly then leniently.
PutSplit extract_puts(std::string_view step);

/// A step's text cut into template pieces, then split on "##" outside the pieces:
/// parts[0] is the rule part, parts[1] the regex, parts[2] the replacement, and a fourth part
/// means first match only. `$n` pieces are recognised in the rule part only. Pieces of kind
/// rule carry their text; the compiler compiles them.
std::vector<Template> split_template_parts(std::string_view step);

/// Whether a template holds anything but literal text.
bool has_placeholders(const Template& pieces);

/// The literal text of a template of literals only.
std::string literal_text(const Template& pieces);

} // namespace tovani::legado
