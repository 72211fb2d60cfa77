#pragma once
// The four operations of the program on a Legado source, through the source table's runtime:
// the engine's values mapped into the program's rows, its failures into outcomes. The public
// operations (search.h, chapter_list.h, chapter_text.h, book_details.h) call these for a
// BookSource of the Legado kind.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "legado/outcome.h"
#include "sources/book_details.h"
#include "sources/chapter_list.h"
#include "sources/chapter_text.h"
#include "sources/search.h"

namespace tovani {

/// Which operation a failure ended: a list that finds nothing means "no results" in a search
/// and "the page does not fit" elsewhere.
enum class LegadoStep { search, explore, details, chapters, text };

/// The outcome for an engine failure: its kind mapped onto the program's kinds, its text
/// (source, step, field, detail) as the reason.
Outcome legado_outcome(const legado::Failure& failure, LegadoStep step);

SearchOutcome legado_search(const BookSource& source, std::string_view keyword);
DetailsOutcome legado_details(const BookSource& source, const SearchHit& hit);
ChapterListResult legado_chapters(const BookSource& source, std::string_view book_link);
ChapterRead legado_read(const BookSource& source, const ChapterEntry& chapter,
                        std::chrono::milliseconds timeout);

/// One entry of a source's 发现 (explore) list; one without a URL is a section heading.
struct ExploreCategory {
    std::string title;
    std::string url;
    bool operator==(const ExploreCategory&) const = default;
};

/// The 发现 categories of a Legado source, in its order; not runnable for other sources.
Result<std::vector<ExploreCategory>> legado_explore_categories(const BookSource& source);

/// Page `page` (from 1) of the books of one category, rows numbered from 1 as a search's.
SearchOutcome legado_explore(const BookSource& source, const ExploreCategory& category,
                             int page = 1);

} // namespace tovani
