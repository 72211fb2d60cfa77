// The progress file of a long book: building it at job start and reading every entry back
// must both stay linear in the number of chapters.

#include "store/store.h"

#include <benchmark/benchmark.h>

#include <string>

#include "text/encoding.h"

namespace {

// Every entry has the same name, and the links differ only by the chapter number; entries are
// numbered from 1 to chapters.
tovani::ProgressFile book_of(int chapters) {
    const std::string name = "第一千二百三十四章 风起云涌";
    tovani::ProgressFile file;
    for (int i = 1; i <= chapters; ++i)
        file.set_entry(i, name,
                       "https://www.example.com/book/12345/" + std::to_string(i) + ".html");
    return file;
}

// SetComplexityN lets the library fit the measured times against the chapter count, so growth
// above linear shows in the fitted curve.
void BM_ProgressFileBuild(benchmark::State& state) {
    const int chapters = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string text = book_of(chapters).text();
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(chapters);
    state.SetItemsProcessed(state.iterations() * chapters);
}

// Parses outside the loop and then looks up each entry by its number, so a lookup that scans the
// entries would make the whole pass quadratic.
void BM_ProgressFileReadEveryEntry(benchmark::State& state) {
    const int chapters = static_cast<int>(state.range(0));
    tovani::ProgressFile file;
    file.parse(book_of(chapters).text());
    for (auto _ : state) {
        for (int i = 1; i <= chapters; ++i) {
            std::string link = file.entry_link(i);
            std::string name = file.entry_name(i);
            benchmark::DoNotOptimize(link);
            benchmark::DoNotOptimize(name);
        }
    }
    state.SetComplexityN(chapters);
    state.SetItemsProcessed(state.iterations() * chapters);
}

void BM_ChapterFilePath(benchmark::State& state) {
    const std::string name = "第一千二百三十四章 风起云涌";
    for (auto _ : state) {
        std::string path = tovani::chapter_file_path("/home/reader/Desktop/", 1234, name);
        benchmark::DoNotOptimize(path);
    }
}

} // namespace

// A multiplier of 4 from 1000 to 64000 gives the sizes 1000, 4000, 16000 and 64000.
BENCHMARK(BM_ProgressFileBuild)->RangeMultiplier(4)->Range(1000, 64000)->Complexity(benchmark::oN);
BENCHMARK(BM_ProgressFileReadEveryEntry)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ChapterFilePath);
