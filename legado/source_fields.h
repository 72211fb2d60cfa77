#pragma once
// The JSON keys of a book source and where each lands in BookSource: one table that drives the
// import's coercions and the export's write-back.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "legado/source.h"

namespace tovani::legado {

/// Where a key's value is kept, by type: text, int, long or boolean.
using FieldMember = std::variant<std::string BookSource::*, int BookSource::*,
                                 std::int64_t BookSource::*, bool BookSource::*>;

struct TopField {
    const char* key;
    FieldMember member;
};

/// Top-level keys other than the rule sections, in Legado's export order.
std::span<const TopField> top_fields();

/// One key of a rule section: a text member of the section's struct.
template <class Section> struct SectionField {
    const char* key;
    std::string Section::*member;
};

std::span<const SectionField<ListRules>> search_fields(); ///< ruleSearch (and ruleExplore)
std::span<const SectionField<BookInfoRules>> book_info_fields();
std::span<const SectionField<TocRules>> toc_fields();
std::span<const SectionField<ContentRules>> content_fields();

} // namespace tovani::legado
