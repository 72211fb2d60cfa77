#pragma once
// Tag names as small integers (atoms) and the per-tag facts the parser, the text rules and the
// serialiser share. Known HTML names have fixed atoms below `tag::known_count`; a document
// interns any other name into atoms of its own above it.

#include <cstdint>
#include <string_view>

namespace tovani::html {

using Atom = std::uint32_t;

// clang-format off
#define TOVANI_HTML_TAGS(X) \
    X(a) X(abbr) X(acronym) X(address) X(applet) X(area) X(article) X(aside) X(audio) X(b)      \
    X(base) X(basefont) X(bdi) X(bdo) X(bgsound) X(big) X(blockquote) X(body) X(br) X(button)   \
    X(canvas) X(caption) X(center) X(cite) X(code) X(col) X(colgroup) X(command) X(data)        \
    X(datalist) X(dd) X(del) X(details) X(device) X(dfn) X(dialog) X(dir) X(div) X(dl) X(dt)    \
    X(em) X(embed) X(fieldset) X(figcaption) X(figure) X(font) X(footer) X(form) X(frame)       \
    X(frameset) X(h1) X(h2) X(h3) X(h4) X(h5) X(h6) X(head) X(header) X(hgroup) X(hr) X(html)   \
    X(i) X(iframe) X(image) X(img) X(input) X(ins) X(isindex) X(kbd) X(keygen) X(label)         \
    X(legend) X(li) X(link) X(listing) X(main) X(map) X(mark) X(marquee) X(math) X(menu)        \
    X(menuitem) X(meta) X(meter) X(mi) X(mn) X(mo) X(msup) X(mtext) X(nav) X(nobr) X(noembed)   \
    X(noframes) X(noscript) X(object) X(ol) X(optgroup) X(option) X(output) X(p) X(param)       \
    X(picture) X(plaintext) X(pre) X(progress) X(q) X(rb) X(rp) X(rt) X(rtc) X(ruby) X(s)       \
    X(samp) X(script) X(search) X(section) X(select) X(slot) X(small) X(source) X(span)         \
    X(strike) X(strong) X(style) X(sub) X(summary) X(sup) X(svg) X(table) X(tbody) X(td)        \
    X(template_) X(text) X(textarea) X(tfoot) X(th) X(thead) X(time) X(title) X(tr) X(track)    \
    X(tt) X(u) X(ul) X(var) X(video) X(wbr) X(xmp)
// clang-format on

namespace tag {
#define TOVANI_HTML_TAG_ENUM(name) name,
enum : Atom { TOVANI_HTML_TAGS(TOVANI_HTML_TAG_ENUM) known_count };
#undef TOVANI_HTML_TAG_ENUM
} // namespace tag

/// Facts about a tag; unknown names get jsoup's defaults for unknown tags.
enum TagFlag : std::uint32_t {
    flag_known = 1u << 0,
    flag_block = 1u << 1,          ///< jsoup Tag.isBlock
    flag_format_block = 1u << 2,   ///< jsoup Tag.formatAsBlock
    flag_empty = 1u << 3,          ///< jsoup Tag.isEmpty (void; printed without end tag)
    flag_preserve_space = 1u << 4, ///< jsoup Tag.preserveWhitespace
    flag_special = 1u << 5,        ///< HTML5 "special" category
    flag_formatting = 1u << 6,     ///< HTML5 formatting elements
    flag_implied_end = 1u << 7,    ///< closed by "generate implied end tags"
    flag_scope_boundary = 1u << 8, ///< ends "has an element in scope"
    flag_heading = 1u << 9,        ///< h1 to h6
    flag_closes_p = 1u << 10,      ///< start tag closes an open p (address, div, ul...)
};

/// The lower-case name of a known atom; empty for atoms at or above `tag::known_count`.
std::string_view known_tag_name(Atom atom);
/// The atom of a lower-case known name, or `tag::known_count` when the name is not known.
Atom find_known_tag(std::string_view lower_name);
/// Flags of a known atom; unknown atoms (and names) get `flag_format_block` only.
std::uint32_t tag_flags(Atom atom);

} // namespace tovani::html
