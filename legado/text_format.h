#pragma once
// Texts as readers see them: HTML 4 references decoded, HTML turned into paragraphs of plain
// text (§4.10 of the format), chapter images kept as <img src="absolute URL">.

#include <string>
#include <string_view>

namespace tovani::legado {

/// Named HTML 4 references ("&amp;", "&ldquo;") and numeric ones ("&#12345;", "&#x3000;")
/// decoded in one pass, each with its ";"; anything else stays as written.
std::string decode_html4(std::string_view text);

/// HTML as paragraphs: runs of &nbsp;, &ensp;, &emsp; become a space; &thinsp;, &zwnj;,
/// &zwj; (and U+2009, U+200C, U+200D) go; tags of div p br hr h1-h6 article dd dl become line
/// breaks; comments and other tags go (but <img> when `keep_images`); each line break with
/// the white space around it becomes "\n　　", leading white space "　　", trailing white
/// space nothing.
std::string html_to_text(std::string_view html, bool keep_images = false);

/// Every <img> of `html` as <img src="URL">, URL resolved against `base_url`: the src with a
/// ",{…}" suffix (kept), else the last src or data-src, else a data-* attribute.
std::string rewrite_images(std::string_view html, std::string_view base_url);

/// Each line trimmed of white space (U+3000 included), for replaceRegex.
std::string trim_lines(std::string_view text);

/// Each non-blank line trimmed and prefixed with "　　" (two U+3000); blank lines go.
std::string indent_lines(std::string_view text);

} // namespace tovani::legado
