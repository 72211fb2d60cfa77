// `update` of a shelf of 100 books where nothing changed, against the demo library with 50 ms
// latency on every page: one chapter-list request per book, books side by side, each site kept
// within its rule's limit of requests in flight.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "demo/demo_sites.h"
#include "tests/support/demo_site_table.h"
#include "workflow/book_update.h"

namespace {

using namespace tovani;
namespace fs = std::filesystem;

// Fills a shelf by downloading real books outside the timed loop, then times only update_books
// over that shelf.
void BM_UpdateUnchangedShelf(benchmark::State& state) {
    const int book_count = static_cast<int>(state.range(0));
    demo::DemoOptions options;
    options.free_ports = true;
    options.library.scale_chapters = 50;
    const auto sites = demo::DemoSites::start(options);
    if (!sites) {
        state.SkipWithError("the demo sites did not start");
        return;
    }
    const SourceTable table = tovani::test::demo_site_table(*sites);
    const fs::path dir =
        fs::temp_directory_path() / ("tovani-update-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string shelf_path = (dir / "shelf.db").string();
    // The shelf: every book of the library on every built-in source, downloaded in full.
    int made = 0;
    // Takes every library book from source 1, then source 2, and so on, stopping at book_count. If
    // eight sources hold fewer books than that, the shelf stays smaller, and the books counter
    // shows the real number.
    for (int source = 1; source <= 8 && made < book_count; ++source) {
        for (const demo::DemoBook& b : sites->library().books()) {
            if (made == book_count) {
                break;
            }
            BookDownloadRequest request;
            request.source = *table.find(source);
            request.link = sites->book_link(source, b.id);
            request.name = b.title;
            request.author = b.author;
            request.base_folder = dir.string() + "/";
            request.shelf_path = shelf_path;
            // wait() blocks until the download ends, so the shelf file is fully written before the
            // next book starts.
            const BookDownloadEnd end = BookDownload::start(std::move(request))->wait();
            // Any partial book ends the benchmark, because an update of such a book would find new
            // chapters and the unchanged case would not be measured.
            if (!end.outcome.ok() || !end.shelf.ok() || !end.summary.complete()) {
                state.SkipWithError("a book did not download whole");
                return;
            }
            ++made;
        }
    }
    // If the shelf does not open, books stays empty and the timed loop checks nothing.
    auto shelf = Shelf::open(shelf_path);
    // Latency is set only after the shelf is filled, so the downloads above are not slowed by it.
    sites->set_latency(std::chrono::milliseconds(50));
    const std::vector<ShelfBook> books = shelf ? shelf->books().value : std::vector<ShelfBook>{};
    UpdateOptions update;
    update.shelf_path = shelf_path;
    for (auto _ : state) {
        // Counts are cleared on each iteration, so the totals read after the loop cover the last
        // iteration only.
        sites->reset_counts();
        const std::vector<UpdateReport> reports = update_books(table, books, 16, update);
        for (const UpdateReport& r : reports) {
            if (!r.checked() || r.new_chapters != 0) {
                state.SkipWithError("a book did not come back unchanged");
                return;
            }
        }
    }
    std::uint64_t peak = 0;
    std::uint64_t requests = 0;
    // The peak is the highest value at any one site, while requests are summed over all eight
    // sites.
    for (int source = 1; source <= 8; ++source) {
        peak = std::max(peak, sites->counts(source).peak_concurrent);
        requests += sites->counts(source).total;
    }
    state.counters["books"] = static_cast<double>(books.size());
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["peak_per_site"] = static_cast<double>(peak);
    fs::remove_all(dir);
}

} // namespace

BENCHMARK(BM_UpdateUnchangedShelf)
    ->Arg(100)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
