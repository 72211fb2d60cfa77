#pragma once
// What in a source cannot run in this build, and whether it can be read at all: the problems
// and the runnable flag of an imported source.

#include <string_view>
#include <vector>

#include "legado/source.h"

namespace tovani::legado {

/// Whether a field of a section ("ruleSearch", "coverUrl") is needed to read a book. The
/// others (author, intro, kind, covers, counts, dates, flags, a content title) only decorate:
/// when one cannot run it stays empty and the operation goes on.
bool essential_field(std::string_view section, std::string_view field);

/// Compiles the source's rules (to check them; see Source::compiled), adds to `problems` every
/// construct
/// that cannot run here (one per field and kind) and every rule that does not compile, and
/// sets `source.problems` and `source.runnable`.
void finish_source(Source& source, std::vector<Problem> problems, bool scripts_available);

} // namespace tovani::legado
