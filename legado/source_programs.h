#pragma once
// Every rule of a source compiled once, at import, and kept with the source.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "legado/regex.h"
#include "legado/rule_program.h"
#include "legado/source.h"

namespace tovani::legado {

using ProgramPtr = std::shared_ptr<const RuleProgram>;

/// ruleSearch or ruleExplore.
struct ListPrograms {
    ProgramPtr book_list, name, author, intro, kind, last_chapter, book_url, cover_url, word_count;
};

struct SourcePrograms {
    ListPrograms search{};
    /// ruleExplore, or ruleSearch's programs when ruleExplore.bookList is blank.
    ListPrograms explore{};
    ProgramPtr init, name, author, intro, kind, last_chapter, cover_url, toc_url, word_count;
    ProgramPtr chapter_list, chapter_name, chapter_url, is_volume, is_vip, is_pay, update_time,
        next_toc_url;
    ProgramPtr content, title, next_content_url, replace_regex;
    std::optional<Regex> book_url_pattern{};
};

/// Compiles every rule of `source`; a rule that does not compile is left empty and reported in
/// `problems` as a bad rule naming its field (blocking unless it is of explore).
std::shared_ptr<const SourcePrograms> compile_source_programs(const BookSource& source,
                                                              std::vector<Problem>& problems);

} // namespace tovani::legado
