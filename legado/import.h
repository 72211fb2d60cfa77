#pragma once
// Reading collections of Legado book sources: a JSON array, one object, a subscription
// {"sourceUrls":[…]}, or an http(s) URL of an array; and writing sources back as JSON.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "legado/source.h"

namespace tovani::legado {

class Transport;

struct ImportOptions {
    /// Fetches subscriptions and URL input; without one both are refused with an error.
    Transport* transport = nullptr;
    /// Scripts can run (a script engine is present): JavaScript is then no problem.
    bool scripts_available = false;
    /// Larger input is refused as a whole.
    std::size_t max_bytes = std::size_t{256} << 20;
};

/// An entry of the input that is not a source.
struct SkippedEntry {
    std::size_t index = 0; ///< 0-based position in its array
    std::string reason{};
};

struct ImportResult {
    /// One per distinct bookSourceUrl; within the input the last occurrence wins, at the
    /// position of the first.
    std::vector<std::shared_ptr<const Source>> sources{};
    std::vector<SkippedEntry> skipped{};
    std::size_t replaced = 0; ///< earlier occurrences of a key the later ones replaced
    /// Why the input as a whole is not a source collection; empty when it is.
    std::string error{};

    bool ok() const { return error.empty(); }
};

/// Reads `input` (UTF-8, a BOM allowed): lenient JSON as Gson reads it, every coercion of the
/// format; a broken source never stops the others. Never throws.
ImportResult import_collection(std::string_view input, const ImportOptions& options = {});

/// Builds a source from its fields and the object it came from: compiles its rules, lists its
/// problems and decides whether it can run. `original_json` may be empty (a new source).
std::shared_ptr<const Source> build_source(BookSource fields, std::string original_json,
                                           const ImportOptions& options = {});

/// The sources as a JSON array: each one's original object with its current fields written
/// over the keys they came from, unknown keys kept in place.
std::string export_sources(std::span<const std::shared_ptr<const Source>> sources);

} // namespace tovani::legado
