#pragma once
// What in a source cannot run in this build, and whether it can be read at all: the problems
// and the runnable flag of an imported source.

#include <vector>

#include "legado/source.h"

namespace tovani::legado {

/// Compiles the source's rules into `source.programs`, adds to `problems` every construct
/// that cannot run here (one per field and kind) and every rule that does not compile, and
/// sets `source.problems` and `source.runnable`.
void finish_source(Source& source, std::vector<Problem> problems, bool scripts_available);

} // namespace tovani::legado
