// Imports Legado collections and prints what came in: sources, skipped entries, how many can
// run without JavaScript and how many with the script engine, the most frequent problems, time
// and peak memory.
// Usage: tovani_legado_measure FILE... (scripts/measure-legado runs it on the shared
// collections).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "legado/import.h"

namespace {

// Returns ru_maxrss unchanged, which the caller divides by 1024 to print MB, or 0 where rusage is
// not compiled in.
long peak_rss_kib() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return 0;
#endif
}

// Copies the map and orders it by count, highest first. std::sort is not stable, so entries with
// equal counts come out in no fixed order. At most n lines are printed.
void print_top(const char* title, const std::map<std::string, int>& counts, std::size_t n) {
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("%s\n", title);
    for (std::size_t i = 0; i < sorted.size() && i < n; ++i) {
        std::printf("  %6d  %s\n", sorted[i].second, sorted[i].first.c_str());
    }
}

// names[i] and texts[i] describe the same file. Both are filled in the same order.
struct Files {
    std::vector<std::string> names;
    std::vector<std::string> texts;
};

// One import of every file with `options`; `label` says what runnable means in it.
void measure(const Files& files, const tovani::legado::ImportOptions& options, const char* label,
             bool print_times) {
    using namespace tovani::legado;
    int total = 0, runnable = 0, skipped = 0, replaced = 0;
    // Counts each source once per kind through the per-source `kinds` map. A source with three
    // problems of one kind adds 1 here but 3 to by_field.
    std::map<std::string, int> by_kind;  // sources with at least one problem of the kind
    std::map<std::string, int> by_field; // "kind in field"
    std::map<std::string, int> blocking; // sources not runnable, by their first blocking kind
    std::map<std::string, int> blocking_detail; // the same with its field and detail
    double seconds = 0;
    std::size_t bytes = 0;
    // Bytes are added before the import is tried, so a file that is not a collection still counts
    // toward the MB figure.
    for (std::size_t i = 0; i < files.texts.size(); ++i) {
        const std::string& text = files.texts[i];
        bytes += text.size();
        // Only import_collection is timed, not file reading or tallying.
        const auto start = std::chrono::steady_clock::now();
        ImportResult result = import_collection(text, options);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.ok()) {
            std::printf("%s: not a collection: %s\n", files.names[i].c_str(), result.error.c_str());
            continue;
        }
        int file_runnable = 0;
        for (const auto& source : result.sources) {
            file_runnable += source->runnable ? 1 : 0;
            std::map<std::string, bool> kinds;
            std::string first_blocking;
            std::string first_detail;
            for (const Problem& p : source->problems) {
                kinds[problem_kind_name(p.kind)] = true;
                by_field[std::string(problem_kind_name(p.kind)) + " in " + p.field]++;
                // Only the first blocking problem of a source is kept. Later blocking problems do
                // not reach `blocking`.
                if (p.blocking && first_blocking.empty()) {
                    first_blocking = problem_kind_name(p.kind);
                    // The detail is cut to its first 60 bytes so that entries group together and
                    // lines stay short.
                    first_detail = first_blocking + " in " + p.field +
                                   (p.detail.empty() ? "" : ": " + p.detail.substr(0, 60));
                }
            }
            for (const auto& [k, _] : kinds) {
                by_kind[k]++;
            }
            // A source that is not runnable but has no blocking problem is tallied under the empty
            // key.
            if (!source->runnable) {
                blocking[first_blocking]++;
                blocking_detail[first_detail]++;
            }
        }
        std::printf("%s: %zu sources, %zu skipped, %zu replaced, %d runnable %s\n",
                    files.names[i].c_str(), result.sources.size(), result.skipped.size(),
                    result.replaced, file_runnable, label);
        total += static_cast<int>(result.sources.size());
        runnable += file_runnable;
        skipped += static_cast<int>(result.skipped.size());
        replaced += static_cast<int>(result.replaced);
    }
    std::printf("total: %d sources imported (%d skipped, %d replaced), %d runnable %s (%.1f%%)\n",
                total, skipped, replaced, runnable, label, total ? 100.0 * runnable / total : 0.0);
    print_top("sources with a problem, by kind:", by_kind, 20);
    print_top("why a source cannot run (its first blocking problem):", blocking, 20);
    print_top("the same by field and detail:", blocking_detail, 20);
    print_top("top problems by field:", by_field, 25);
    // Only the first pass prints times, since peak RSS is process-wide and would repeat the first
    // pass's figure.
    if (print_times) {
        std::printf("import time: %.3f s for %.1f MB; peak RSS: %.1f MB\n", seconds, bytes / 1e6,
                    peak_rss_kib() / 1024.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COLLECTION.json...\n", argv[0]);
        // Exit code 2 for a usage error.
        return 2;
    }
    Files files;
    for (int i = 1; i < argc; ++i) {
        // A file that cannot be opened gives an empty text, which is still passed to the import
        // under its name.
        std::ifstream in(argv[i], std::ios::binary);
        files.names.emplace_back(argv[i]);
        files.texts.emplace_back(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>());
    }
    std::printf("-- without a script engine\n");
    // Both passes import the same texts and differ only in scripts_available, so the two runnable
    // counts can be compared directly.
    measure(files, {.scripts_available = false}, "without JavaScript", true);
    std::printf("\n-- with the script engine\n");
    measure(files, {.scripts_available = true}, "with scripts", false);
    return 0;
}
