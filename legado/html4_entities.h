#pragma once
// The HTML 4 named character references, the set rule results are decoded with.

#include <optional>
#include <string_view>

namespace tovani::legado {

/// The character of `&name;` (name without "&" and ";"; case-sensitive), or nullopt.
std::optional<char32_t> html4_entity(std::string_view name);

} // namespace tovani::legado
