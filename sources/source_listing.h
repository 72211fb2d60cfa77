#pragma once
// One list of every book source the program knows, whatever its kind: the built-in rules, the
// user's rule files and the imported Legado sources (switched off ones too), each with what a
// user manages it by.

#include <string>
#include <vector>

#include "sources/book_source.h"
#include "sources/source_table.h"

namespace tovani {

struct LegadoEntry;

struct SourceListing {
    int id = 0;
    SourceKind kind = SourceKind::builtin;
    std::string url{};   ///< a Legado source's bookSourceUrl; a rule's site root
    std::string name{};  ///< UTF-8
    std::string group{}; ///< bookSourceGroup as written; "" for rules
    std::string host{};  ///< "host" or "host:port"; "" when unusable
    bool enabled = true;
    /// The site's certificate is checked; false for a source the user trusts (a rule's
    /// verify_tls = false, tovani sources trust for an imported one).
    bool verify_tls = true;
    bool imported = false; ///< a Legado source the user imported
    /// Search, details, chapter list and chapter text can all run in this build.
    bool runnable = true;
    /// Why not, or what only part of it needs: one line per construct or problem.
    std::vector<std::string> problems{};
};

/// Every source of `table` in id order, then the Legado sources it left out because they are
/// switched off, all in id order.
std::vector<SourceListing> list_sources(const SourceTable& table);

/// The listing of one stored Legado source.
SourceListing legado_listing(const LegadoEntry& entry, bool scripts_available);

} // namespace tovani
