/*
 * Builds, once and on first use, two tables: flag bits for each known tag atom, and an
 * open-addressed hash index from lowercase tag name to atom. The constructor starts every known
 * tag as known, block and format-as-block, then applies the lists in order, each clearing or
 * adding bits. Order matters: the format-inline list clears format-as-block on tags the inline
 * list left as blocks. The public functions only read these tables; atoms outside the known range
 * get defaults.
 */
#include "html/tags.h"

#include <array>
#include <cstring>

namespace tovani::html {
namespace {

// Stringises each tag from the tag list macro, so names[atom] is the atom's identifier as spelt in
// the source.
#define TOVANI_HTML_TAG_NAME(name) #name,
constexpr std::array<std::string_view, tag::known_count> names = {
    TOVANI_HTML_TAGS(TOVANI_HTML_TAG_NAME)};
#undef TOVANI_HTML_TAG_NAME

// The identifier template_ would stringise with its underscore, so its real name is given here.
constexpr std::string_view name_of(Atom atom) {
    return atom == tag::template_ ? std::string_view("template") : names[atom];
}

struct FlagRow {
    std::initializer_list<Atom> atoms;
    std::uint32_t flags;
};

// jsoup 1.16 Tag.java: blockTags, inlineTags, emptyTags, formatAsInlineTags, preserveWhitespace.
struct Tables {
    std::array<std::uint32_t, tag::known_count> flags{};
    // Open addressing over the names; 512 slots keep probes short for ~150 names.
    std::array<std::uint16_t, 512> slots{};

    // 32-bit FNV-1a over the bytes.
    static std::uint32_t hash(std::string_view s) {
        std::uint32_t h = 2166136261u;
        for (unsigned char c : s)
            h = (h ^ c) * 16777619u;
        return h;
    }

    Tables() {
        using namespace tag;
        // Every known tag starts as a block; the lists below narrow this.
        for (Atom a = 0; a < known_count; ++a)
            flags[a] = flag_known | flag_format_block | flag_block;
        const Atom inline_tags[] = {
            object,   base,    font,   tt,       i,       b,        u,        big,    small,
            em,       strong,  dfn,    code,     samp,    kbd,      var,      cite,   abbr,
            time,     acronym, mark,   ruby,     rt,      rp,       rtc,      a,      img,
            br,       wbr,     map,    q,        sub,     sup,      bdo,      iframe, embed,
            span,     input,   select, textarea, label,   button,   optgroup, option, legend,
            datalist, keygen,  output, progress, meter,   area,     param,    source, track,
            summary,  command, device, basefont, bgsound, menuitem, data,     bdi,    s,
            strike,   nobr,    rb,     text,     mi,      mo,       msup,     mn,     mtext};
        // Inline tags lose both block and format-as-block.
        for (Atom t : inline_tags)
            flags[t] &= ~(flag_block | flag_format_block);
        // Known to the parser but not to jsoup's Tag table: jsoup treats them as unknown tags.
        for (Atom t : {image, isindex, picture, search, slot, dialog})
            flags[t] = (flags[t] & ~flag_block) | flag_format_block;
        // Void elements: they print without a closing tag when they have no children.
        const Atom empty_tags[] = {meta,  link,     base,    frame,    img,   br,      wbr,
                                   embed, hr,       input,   keygen,   col,   command, device,
                                   area,  basefont, bgsound, menuitem, param, source,  track};
        for (Atom t : empty_tags)
            flags[t] |= flag_empty;
        // These keep or lack block status but print their content inline; a and s were already
        // inline, so clearing the bit again changes nothing for them.
        const Atom format_inline[] = {title,   a,  p,  h1, h2,     h3,    h4,  h5,  h6, pre,
                                      address, li, th, td, script, style, ins, del, s};
        for (Atom t : format_inline)
            flags[t] &= ~flag_format_block;
        for (Atom t : {pre, plaintext, title, textarea})
            flags[t] |= flag_preserve_space;
        const Atom special[] = {
            address,    applet,  area,   article, aside,     base,     basefont, bgsound,
            blockquote, body,    br,     button,  caption,   center,   col,      colgroup,
            dd,         details, dir,    div,     dl,        dt,       embed,    fieldset,
            figcaption, figure,  footer, form,    frame,     frameset, h1,       h2,
            h3,         h4,      h5,     h6,      head,      header,   hgroup,   hr,
            html,       iframe,  img,    input,   keygen,    li,       link,     listing,
            main,       marquee, menu,   meta,    nav,       noembed,  noframes, noscript,
            object,     ol,      p,      param,   plaintext, pre,      script,   section,
            select,     source,  style,  summary, table,     tbody,    td,       template_,
            textarea,   tfoot,   th,     thead,   title,     tr,       track,    ul,
            wbr,        xmp};
        for (Atom t : special)
            flags[t] |= flag_special;
        for (Atom t : {a, b, big, code, em, font, i, nobr, s, small, strike, strong, tt, u})
            flags[t] |= flag_formatting;
        for (Atom t : {dd, dt, li, optgroup, option, p, rb, rp, rt, rtc})
            flags[t] |= flag_implied_end;
        for (Atom t : {applet, caption, html, table, td, th, marquee, object, template_})
            flags[t] |= flag_scope_boundary;
        for (Atom t : {h1, h2, h3, h4, h5, h6})
            flags[t] |= flag_heading;
        // Gumbo 0.10.1's list: it knows neither dialog nor search, so they stay ordinary tags.
        const Atom closes_p[] = {address, article, aside,   blockquote, center,     details,
                                 dir,     div,     dl,      fieldset,   figcaption, figure,
                                 footer,  header,  hgroup,  main,       menu,       nav,
                                 ol,      p,       section, summary,    ul};
        for (Atom t : closes_p)
            flags[t] |= flag_closes_p;

        // Linear probing, storing atom+1 so that 0 marks a free slot. known_count must stay below
        // 512 for insertion to end and for each value to fit in 16 bits.
        for (Atom a = 0; a < known_count; ++a) {
            std::uint32_t slot = hash(name_of(a)) & (slots.size() - 1);
            while (slots[slot] != 0)
                slot = (slot + 1) & (slots.size() - 1);
            slots[slot] = static_cast<std::uint16_t>(a + 1);
        }
    }
    // Probes until it reaches a free slot and compares exact bytes, so names must be lowercase;
    // known_count means not found.
    Atom find(std::string_view name) const {
        std::uint32_t slot = hash(name) & (slots.size() - 1);
        while (slots[slot] != 0) {
            Atom a = slots[slot] - 1u;
            if (name_of(a) == name)
                return a;
            slot = (slot + 1) & (slots.size() - 1);
        }
        return tag::known_count;
    }
};

// A function-local static, built once on first call; C++ makes that initialisation thread-safe.
const Tables& tables() {
    static const Tables t;
    return t;
}

} // namespace

// Atoms outside the known range give an empty name.
std::string_view known_tag_name(Atom atom) {
    return atom < tag::known_count ? name_of(atom) : std::string_view();
}

Atom find_known_tag(std::string_view lower_name) {
    return tables().find(lower_name);
}

// Unknown atoms are laid out as blocks but are not blocks, and lack flag_known.
std::uint32_t tag_flags(Atom atom) {
    return atom < tag::known_count ? tables().flags[atom] : std::uint32_t(flag_format_block);
}

} // namespace tovani::html
