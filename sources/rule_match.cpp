/*
 * Runs one of a rule's patterns over a page and turns its matches into field texts. run_pattern
 * compiles and matches in a single create call on the caller's RegexObject, which then holds the
 * matches that read_field reads by match index and group. apply_field cuts and decorates any text
 * in a fixed order. pattern_origin and stopped_reason build the texts that say where a pattern
 * stands and why a run stopped.
 */
#include "sources/rule_match.h"

#include "text/text_helpers.h"

namespace tovani {

PatternRun run_pattern(RegexObject& re, std::string_view pattern, std::string_view text,
                       PatternOptions options, std::string_view origin) {
    // The one option value sets both flags: strict makes case count and lines anchor, loose turns
    // both off.
    const bool strict = options == PatternOptions::strict;
    RegexOptions o;
    o.case_sensitive = strict;
    o.multiline = strict;
    o.global = true;
    o.expand_quote_token = true;
    o.origin = origin;
    if (!re.create(pattern, text, o)) {
        return PatternRun::compile_failed;
    }
    // Checked before the count: a run stopped on a limit may still hold some matches and would
    // otherwise be reported as matched.
    if (re.limit_hit()) {
        return PatternRun::limit_hit;
    }
    return re.match_count() == 0 ? PatternRun::no_match : PatternRun::matched;
}

std::string pattern_origin(const SourceRule& rule, std::string_view key) {
    std::string out = rule.file;
    if (const auto line = rule.pattern_lines.find(key); line != rule.pattern_lines.end()) {
        out += ":" + std::to_string(line->second);
    }
    return out + " " + std::string(key);
}

std::string stopped_reason(std::string_view what, const RegexObject& re) {
    std::string out(what);
    if (const std::optional<MatchFailure> failure = re.failure()) {
        // The failure text goes inside full-width parentheses; with no failure, `what` comes back
        // unchanged.
        out += "（" + failure->describe() + "）";
    }
    return out;
}

std::string apply_field(const FieldRule& field, std::string_view text, const LinkBases& bases) {
    std::string out(text);
    // Each step works on the result of the one before, so a later marker is searched only in what
    // earlier cuts left.
    if (field.between) {
        out = text_between(out, field.between->first, field.between->second);
    }
    if (!field.before.empty()) {
        out = text_before(out, field.before);
    }
    if (!field.after.empty()) {
        out = text_after(out, field.after);
    }
    for (const std::string& piece : field.remove) {
        out = replace_text(out, piece, "");
    }
    if (!field.repair_when.empty() && contains_text(out, field.repair_when)) {
        out = text_before(out, field.repair_before);
    }
    std::string base;
    switch (field.base) {
    case LinkBase::none:
        break;
    case LinkBase::site_root:
        base = bases.site_root;
        break;
    case LinkBase::book_link:
        base = bases.book_link;
        break;
    }
    // A field with no base, prefix or suffix returns its cut text as it is; an empty base from
    // `bases` counts as no base.
    if (base.empty() && field.prefix.empty() && field.suffix.empty()) {
        return out;
    }
    return base + field.prefix + out + field.suffix;
}

std::string read_field(const FieldRule& field, const RegexObject& re, int index,
                       const LinkBases& bases) {
    // Group 0 yields "" without touching the match.
    if (field.group == 0) {
        return {};
    }
    return apply_field(field, re.submatch_text(index, field.group), bases);
}

} // namespace tovani
