#pragma once
// Small text helpers of the engine, on UTF-8 text: trimming as Java's trim() does, ASCII case,
// numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovani::legado {

/// Without leading and trailing characters <= U+0020, as Java's String.trim().
std::string_view trim(std::string_view text);
/// Without Unicode white space (Java's isWhitespace and U+00A0, U+3000) at both ends.
std::string_view trim_unicode(std::string_view text);
/// True when `text` holds nothing but white space (Kotlin's isBlank).
bool is_blank(std::string_view text);
std::string_view strip_bom(std::string_view text);
std::string ascii_lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);
/// Position of `needle` in `text` ignoring ASCII case, or npos.
std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from = 0);
/// A whole decimal number with optional sign, or nullopt.
std::optional<std::int64_t> parse_int64(std::string_view text);
/// Splits on every occurrence of `separator`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);
/// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

} // namespace tovani::legado
