#pragma once
// The `{{expr}}` of URL templates that need no script engine: `key`, `page`, integer literals
// and + - * / % ( ) on them, with JavaScript's number semantics. The real engine replaces this
// when scripts land; anything else is reported as JavaScript.

#include <optional>
#include <string>
#include <string_view>

namespace tovani::legado {

struct MiniExprValues {
    std::optional<std::string> key{};
    std::optional<int> page{};
};

/// A number as JavaScript prints it: integral values without ".0" ("20", "0.5").
std::string js_number_text(double value);

/// True when `expr` is made only of what this evaluator understands.
bool mini_expr_supported(std::string_view expr);

/// The text of `expr` (numbers printed as JavaScript prints them, integral ones without ".0"),
/// or nullopt when it is not supported or names a value not given.
std::optional<std::string> eval_mini_expr(std::string_view expr, const MiniExprValues& values);

} // namespace tovani::legado
