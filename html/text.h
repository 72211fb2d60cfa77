#pragma once
// The texts of nodes exactly as jsoup 1.16 computes them, which decide what readers see.
//
// White space for `text` and `own_text` is space, tab, LF, CR, FF and U+00A0; runs become one
// space, U+200B and U+00AD are dropped, and text inside pre, textarea, title and plaintext (up to
// six levels up) is kept as written. Script and style contents (data nodes) are never text.

#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"

namespace tovani::html {

/// jsoup Element.text(): the normalised text of the subtree, a space where a block element or
/// `<br>` starts or a block element ends, trimmed. For a text node: its normalised text.
std::string text(Node node);

/// jsoup Element.ownText(): the direct text children normalised, `<br>` children as a space
/// (none at the start), trimmed.
std::string own_text(Node node);

/// The direct text children, each normalised and trimmed, blank ones left out.
std::vector<std::string> text_nodes(Node node);

/// jsoup Element.wholeText(): every text of the subtree as written, `<br>` as "\n".
std::string whole_text(Node node);

/// jsoup Element.wholeOwnText(): the direct text children as written, `<br>` as "\n".
std::string whole_own_text(Node node);

/// jsoup Element.data(): the contents of data nodes (script, style) and comments in the subtree.
std::string data(Node node);

/// jsoup's StringUtil.normaliseWhitespace (runs of ASCII white space to one space, no trim).
std::string normalise_whitespace(std::string_view s);

/// Whether `s` is blank for jsoup (only ASCII white space).
bool is_blank(std::string_view s);

} // namespace tovani::html
