#pragma once
// The three tree builders behind Document::parse. Each receives the page already normalised
// (valid UTF-8, no BOM, line feeds only) and stored at offset 0 of the document's text.

#include <string>
#include <string_view>

#include "html/document_impl.h"

namespace tovani::html {

/// Valid UTF-8 (each invalid sequence one U+FFFD, as the WHATWG decoder does; controls and
/// noncharacters U+FFFD too, as gumbo reads them), without a
/// leading BOM, with CR LF and lone CR turned into LF. Returns false and leaves `out` empty when
/// `text` needs none of that.
bool normalise_input(std::string_view text, std::string& out);

/// `text` with each invalid UTF-8 sequence made one U+FFFD; false (and `out` untouched) when
/// it is valid already.
bool repair_utf8(std::string_view text, std::string& out);

/// The own HTML5 tree builder for the common well-formed cases. False, with a short reason,
/// when the page needs a part of the algorithm it leaves to gumbo; the builder is then spent.
bool build_fast(DocumentBuilder& builder, std::string_view page, std::string& refusal);

/// Gumbo's HTML5 parse, converted.
void build_with_gumbo(DocumentBuilder& builder, std::string_view page);

/// jsoup-style XML: names keep their case, no implied elements, unmatched end tags ignored.
void build_xml(DocumentBuilder& builder, std::string_view page);

} // namespace tovani::html
