#pragma once
// HTML5 character references: the named table (generated) and the decoding rules the fast
// tree builder shares with gumbo.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovani::html {

struct NamedEntity {
    const char* name;  ///< without '&'; with the ';' when the reference needs one
    const char* value; ///< UTF-8
};

extern const NamedEntity named_entities[];
extern const std::size_t named_entity_count;

/// Decodes the character reference at `text[0] == '&'`, appending its characters to `out` and
/// returning the bytes consumed; returns 0 (appending nothing) when `&` starts no reference.
/// In attribute values a named reference without ';' followed by '=' or an alphanumeric is
/// not one, as HTML5 says. `out_of_range`, when given, is set for a numeric reference past
/// U+10FFFF (which gumbo reads differently).
std::size_t decode_reference(std::string_view text, bool in_attribute, std::string& out,
                             bool* out_of_range = nullptr);

/// Decodes every character reference in `text` (as in a text node, or an attribute value).
std::string decode_references(std::string_view text, bool in_attribute,
                              bool* out_of_range = nullptr);

} // namespace tovani::html
