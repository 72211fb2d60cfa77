// Book files from the chapter files of a 5000-chapter book: the GBK text book (the merge as it
// always was) against the EPUB, both from the same files; and the two opened again for the
// reader (every chapter cut out and decoded: what the reader waits for before it shows the
// first). Peak memory is the process's own: run each benchmark alone
// (--benchmark_filter=BM_EpubBook) to read it.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "demo/demo_library.h"
#include "store/store.h"
#include "text/encoding.h"
#include "workflow/book_file_reader.h"
#include "workflow/book_output.h"

namespace {

using namespace tovani;
namespace fs = std::filesystem;

// Number of chapters in the scale book: book() writes this many chapter files, and FolderChapters
// reports the same number of names.
constexpr int chapters = 5000;

// Chapter files of the scale book, written once per run.
class FolderChapters final : public ChapterSource {
public:
    FolderChapters(std::string folder, std::vector<std::string> names)
        : folder_(std::move(folder)), names_(std::move(names)) {}
    int count() const override { return static_cast<int>(names_.size()); }
    // Chapters are numbered from 1, so chapter 1 reads names_[0]. n must be within 1..count(),
    // because no check is made here.
    std::string name(int n) const override { return names_[static_cast<std::size_t>(n - 1)]; }
    // Sets the name first, because the file path is built from the folder, the number and that
    // name, the same way book() wrote it. Returns whatever read_file returns, so a missing file
    // makes the read fail.
    bool read(int n, BookChapter& c) override {
        c.name = name(n);
        return read_file(chapter_file_path(folder_, n, c.name), c.text);
    }

private:
    std::string folder_;
    std::vector<std::string> names_;
};

// The shared fixture. base is the root folder with a trailing slash, and bytes is the summed size
// of every chapter text.
struct Book {
    std::string base;
    std::unique_ptr<FolderChapters> chapters;
    BookInfo info;
    std::uintmax_t bytes = 0;
};

const Book& book() {
    // A function-local static is built on the first call only, so every benchmark in the process
    // reuses the same chapter files. The folder name carries the process id, and remove_all clears
    // anything an earlier process with that id left there.
    static const Book b = [] {
        Book book;
        const fs::path dir =
            fs::temp_directory_path() / ("tovani-books-bench-" + std::to_string(getpid()));
        fs::remove_all(dir);
        book.base = dir.string() + "/";
        demo::LibraryOptions options;
        options.scale_chapters = chapters;
        options.scale_chapter_bytes = 20000; // a realistic chapter, as the other benchmarks use
        const demo::DemoLibrary library(options);
        const demo::DemoBook& scale = library.scale_book();
        book.info = {scale.title, scale.author, "tovani:bench", {}, 1700000000};
        const std::string folder = book_folder(book.base, scale.title, scale.author);
        create_directory(folder);
        std::vector<std::string> names;
        for (int n = 1; n <= chapters; ++n) {
            names.push_back(library.chapter_name(scale, n));
            // Counts the text as generated, before any conversion, so chapters_MB is the same
            // figure for the text benchmark and the EPUB benchmark.
            const std::string text = library.expected_chapter_text(7, scale, n);
            book.bytes += text.size();
            write_file(chapter_file_path(folder, n, names.back()), text);
        }
        book.chapters = std::make_unique<FolderChapters>(folder, std::move(names));
        return book;
    }();
    return b;
}

// ru_maxrss is reported in kilobytes on Linux and is the highest value since the process started.
// It never falls between benchmarks, which is why each benchmark must run alone to read its own
// peak.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Only one of the two formats is requested, so each iteration writes a single book file. files[0]
// is the file that gets measured.
void run(benchmark::State& state, bool epub) {
    const Book& b = book();
    BookFormats formats;
    formats.txt = !epub;
    formats.epub = epub;
    for (auto _ : state) {
        const BookFilesResult r = write_book_files(b.base, b.info, *b.chapters, formats);
        if (!r.outcome.ok()) {
            state.SkipWithError(r.outcome.reason.c_str());
            return;
        }
        // Timing is paused so that stat-ing the new file is not counted. file_MB is overwritten on
        // each iteration and keeps the last size.
        state.PauseTiming();
        state.counters["file_MB"] = static_cast<double>(fs::file_size(r.files[0])) / 1e6;
        state.ResumeTiming();
    }
    state.counters["chapters_MB"] = static_cast<double>(b.bytes) / 1e6;
    // Converts kilobytes to megabytes: for example, 524288 KiB gives 512.
    state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

void BM_GbkTextBook(benchmark::State& state) {
    run(state, false);
}
void BM_EpubBook(benchmark::State& state) {
    run(state, true);
}

// Writes the book once, before the timed loop. Each iteration then reopens the same file and cuts
// out every chapter, and count keeps the chapter total from the last iteration.
void open(benchmark::State& state, bool epub) {
    const Book& b = book();
    BookFormats formats;
    formats.txt = !epub;
    formats.epub = epub;
    const BookFilesResult written = write_book_files(b.base, b.info, *b.chapters, formats);
    if (!written.outcome.ok()) {
        state.SkipWithError(written.outcome.reason.c_str());
        return;
    }
    std::size_t count = 0;
    for (auto _ : state) {
        const Result<OpenedBook> opened = open_book_file(written.files[0]);
        if (!opened.ok()) {
            state.SkipWithError(opened.outcome.reason.c_str());
            return;
        }
        count = opened.value.chapters.size();
    }
    state.counters["chapters"] = static_cast<double>(count);
    state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

void BM_OpenGbkTextBook(benchmark::State& state) {
    open(state, false);
}
void BM_OpenEpubBook(benchmark::State& state) {
    open(state, true);
}

} // namespace

// Benchmarks run in registration order. When they share one process, the open benchmarks run
// first, and the write benchmarks' peak memory already includes theirs.
BENCHMARK(BM_OpenGbkTextBook)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenEpubBook)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GbkTextBook)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EpubBook)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
