#pragma once
// Turning a fetched body into the text the adapters cut apart.

#include <string>
#include <string_view>

namespace tovani {

/// Decodes `body` from `charset` (a rule's `decode`) into text. Zero bytes are dropped: a page
/// is never cut short at one.
std::string page_text(std::string_view body, std::string_view charset);

/// Drops the zero bytes of `text` in place.
void drop_zero_bytes(std::string& text);

} // namespace tovani
