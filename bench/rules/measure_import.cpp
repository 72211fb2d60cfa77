// Imports Legado collections and prints what came in: sources, skipped entries, how many can
// run without JavaScript, the most frequent problems, time and peak memory.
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

long peak_rss_kib() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return 0;
#endif
}

void print_top(const char* title, const std::map<std::string, int>& counts, std::size_t n) {
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("%s\n", title);
    for (std::size_t i = 0; i < sorted.size() && i < n; ++i) {
        std::printf("  %6d  %s\n", sorted[i].second, sorted[i].first.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace tovani::legado;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COLLECTION.json...\n", argv[0]);
        return 2;
    }
    int total = 0, runnable = 0, skipped = 0, replaced = 0;
    std::map<std::string, int> by_kind;  // sources with at least one problem of the kind
    std::map<std::string, int> by_field; // "kind in field"
    std::map<std::string, int> blocking; // sources not runnable, by their first blocking kind
    double seconds = 0;
    std::size_t bytes = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes += text.size();
        const auto start = std::chrono::steady_clock::now();
        ImportResult result = import_collection(text);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.ok()) {
            std::printf("%s: not a collection: %s\n", argv[i], result.error.c_str());
            continue;
        }
        int file_runnable = 0;
        for (const auto& source : result.sources) {
            file_runnable += source->runnable ? 1 : 0;
            std::map<std::string, bool> kinds;
            std::string first_blocking;
            for (const Problem& p : source->problems) {
                kinds[problem_kind_name(p.kind)] = true;
                by_field[std::string(problem_kind_name(p.kind)) + " in " + p.field]++;
                if (p.blocking && first_blocking.empty()) {
                    first_blocking = problem_kind_name(p.kind);
                }
            }
            for (const auto& [k, _] : kinds) {
                by_kind[k]++;
            }
            if (!source->runnable) {
                blocking[first_blocking]++;
            }
        }
        std::printf("%s: %zu sources, %zu skipped, %zu replaced, %d runnable without JavaScript\n",
                    argv[i], result.sources.size(), result.skipped.size(), result.replaced,
                    file_runnable);
        total += static_cast<int>(result.sources.size());
        runnable += file_runnable;
        skipped += static_cast<int>(result.skipped.size());
        replaced += static_cast<int>(result.replaced);
    }
    std::printf("total: %d sources imported (%d skipped, %d replaced), %d runnable without "
                "JavaScript (%.1f%%)\n",
                total, skipped, replaced, runnable, total ? 100.0 * runnable / total : 0.0);
    print_top("sources with a problem, by kind:", by_kind, 20);
    print_top("why a source cannot run (its first blocking problem):", blocking, 20);
    print_top("top problems by field:", by_field, 25);
    std::printf("import time: %.3f s for %.1f MB; peak RSS: %.1f MB\n", seconds, bytes / 1e6,
                peak_rss_kib() / 1024.0);
    return 0;
}
