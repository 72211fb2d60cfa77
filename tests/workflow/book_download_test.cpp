// The book workflow against the demo library over loopback, with the chapter fetch scripted
// where a test needs to hold, fail or count it: the whole walk from a book's link to its file and
// shelf record, a cancel in the middle, the failure kind that reaches the caller, and a book
// taken up again from another source.

#include "workflow/book_download.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "demo/demo_sites.h"
#include "shelf/shelf.h"
#include "store/store.h"
#include "tests/support/demo_site_table.h"

namespace tovani {
namespace {

namespace fs = std::filesystem;

class BookDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        demo::DemoOptions options;
        options.free_ports = true;
        options.library.scale_chapters = 60;
        std::string error;
        sites_ = demo::DemoSites::start(options, &error).release();
        ASSERT_NE(sites_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete sites_;
        sites_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(sites_, nullptr);
        sites_->clear_faults();
        base_ = fs::temp_directory_path() /
                ("tovani-flow-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }

    const demo::DemoBook& scale_book() const { return sites_->library().scale_book(); }

    // A download as the windows start one: with the names the search row gave (the first test
    // reads them from the site instead).
    BookDownloadRequest request(int source) const {
        BookDownloadRequest r;
        r.source = *test::demo_site_table(*sites_).find(source);
        r.link = sites_->book_link(source, scale_book().id);
        r.name = scale_book().title;
        r.author = scale_book().author;
        r.formats.txt = true;
        r.thread_count = 4;
        r.base_folder = base_.string() + "/";
        r.retry.attempts = 2;
        r.retry.backoff = std::chrono::milliseconds(1);
        r.shelf_path = (base_ / "shelf.db").string();
        return r;
    }

    std::string folder() const {
        return book_folder(base_.string() + "/", scale_book().title, scale_book().author);
    }

    static demo::DemoSites* sites_;
    fs::path base_;
};

demo::DemoSites* BookDownloadTest::sites_ = nullptr;

// Counts the chapter pages fetched, and can hold the fetches from the n-th on until released.
struct ScriptedChapters {
    std::mutex mutex;
    std::condition_variable changed;
    int fetched = 0;
    int hold_from = -1; ///< the fetch that waits; -1: none waits
    bool released = false;
    std::set<std::string> links;

    DownloadJob::ChapterFetch fetch() {
        return [this](const std::string& url, const FetchCall& call) {
            {
                std::unique_lock lock(mutex);
                const int n = ++fetched;
                links.insert(url);
                changed.notify_all();
                if (hold_from > 0 && n >= hold_from) {
                    changed.wait(lock, [this] { return released; });
                }
            }
            return network_fetchers().page(url, call);
        };
    }
    void wait_for(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return fetched >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(BookDownloadTest, FromTheLinkToTheBookFileAndTheShelf) {
    ScriptedChapters chapters;
    BookDownloadRequest r = request(1);
    r.name.clear();
    r.author.clear();
    r.chapter_fetch = chapters.fetch();
    std::vector<std::string> order;
    std::mutex order_mutex;
    auto note = [&](std::string what) {
        std::lock_guard lock(order_mutex);
        if (order.empty() || order.back() != what) {
            order.push_back(std::move(what));
        }
    };
    BookDownloadEvents events;
    events.resolved = [&](const ResolvedBook&) { note("resolved"); };
    events.progress = [&](const DownloadProgress&) { note("progress"); };
    events.finished = [&](const BookDownloadEnd&) { note("finished"); };
    const BookDownloadEnd end = BookDownload::start(std::move(r), std::move(events))->wait();

    ASSERT_TRUE(end.outcome.ok()) << outcome_text(end.outcome);
    const int total = scale_book().chapter_count;
    EXPECT_EQ(end.book.name, scale_book().title);
    EXPECT_EQ(end.book.author, scale_book().author);
    EXPECT_EQ(end.book.chapters, total);
    EXPECT_EQ(end.summary.downloaded, total);
    EXPECT_EQ(chapters.fetched, total);
    EXPECT_EQ(end.stored, total);
    EXPECT_TRUE(end.shelf.ok()) << outcome_text(end.shelf);
    EXPECT_TRUE(end.files_made);
    ASSERT_EQ(end.files.files.size(), 1u);
    EXPECT_TRUE(fs::exists(end.files.files[0])) << end.files.files[0];
    EXPECT_FALSE(fs::exists(folder())) << "the chapter files go once the book file is whole";
    EXPECT_EQ(order, (std::vector<std::string>{"resolved", "progress", "finished"}));

    auto shelf = Shelf::open((base_ / "shelf.db").string());
    ASSERT_NE(shelf, nullptr);
    const auto book = shelf->find(scale_book().title, scale_book().author);
    ASSERT_TRUE(book.ok() && book.value);
    EXPECT_EQ(book.value->id, end.shelf_book);
    EXPECT_EQ(book.value->source, 1);
    EXPECT_EQ(book.value->chapters_downloaded, total);
}

// A cancel in the middle: the end says cancelled, its counts are the chapter files on disk and
// the texts on the shelf, and the next run fetches only the rest.
TEST_F(BookDownloadTest, ACancelKeepsWhatCameAndTheNextRunFetchesTheRest) {
    ScriptedChapters chapters;
    chapters.hold_from = 11;
    BookDownloadRequest r = request(2);
    r.thread_count = 1; // one chapter at a time: exactly ten come before the hold
    r.chapter_fetch = chapters.fetch();
    auto download = BookDownload::start(std::move(r));
    chapters.wait_for(11);
    download->cancel();
    chapters.release();
    const BookDownloadEnd end = download->wait();

    EXPECT_EQ(end.outcome.kind, OutcomeKind::cancelled) << outcome_text(end.outcome);
    EXPECT_TRUE(end.summary.cancelled);
    const int came = end.summary.downloaded;
    EXPECT_GE(came, 10);
    EXPECT_LE(came, 11);
    EXPECT_EQ(end.stored, came);
    EXPECT_FALSE(end.files_made);
    int files = 0;
    ASSERT_TRUE(fs::is_directory(folder())) << folder() << " / " << end.book.folder;
    for (const auto& entry : fs::directory_iterator(folder())) {
        files += entry.path().extension() == ".txt" ? 1 : 0;
    }
    EXPECT_EQ(files, came);

    ScriptedChapters again;
    BookDownloadRequest rerun = request(2);
    rerun.chapter_fetch = again.fetch();
    const BookDownloadEnd second = BookDownload::start(std::move(rerun))->wait();
    ASSERT_TRUE(second.outcome.ok()) << outcome_text(second.outcome);
    EXPECT_EQ(second.book.kept, came);
    EXPECT_EQ(again.fetched, scale_book().chapter_count - came);
    EXPECT_TRUE(second.files_made);
}

// What went wrong reaches the caller as its kind, whichever step it was.
TEST_F(BookDownloadTest, TheFailureKindReachesTheCaller) {
    struct Case {
        const char* what;
        FetchedPage book_page; ///< status 0 and no failure: the real page
        FetchedPage chapter;   ///< the same
        OutcomeKind kind;
    };
    FetchedPage real;
    FetchedPage refused;
    refused.status = 403;
    FetchedPage broken;
    broken.status = 500;
    FetchedPage gone;
    gone.failure = FetchFailure::unreachable;
    gone.reason = "Connection refused";
    FetchedPage odd;
    odd.status = 200;
    odd.body = "<html><body>nothing of a book here</body></html>";
    const Case cases[] = {
        {"the book page cannot be reached", gone, real, OutcomeKind::unreachable},
        {"the book page is refused", refused, real, OutcomeKind::blocked},
        {"the book page is another page", odd, real, OutcomeKind::layout_changed},
        {"every chapter fails", real, broken, OutcomeKind::http_error},
        {"no chapter can be reached", real, gone, OutcomeKind::unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base_);
        fs::create_directories(base_);
        BookDownloadRequest r = request(1);
        auto scripted = [](const FetchedPage& page) {
            return [page](const std::string& url, const FetchCall& call) {
                if (page.status == 0 && page.failure == FetchFailure::none) {
                    return network_fetchers().page(url, call);
                }
                return page;
            };
        };
        r.fetchers.page = scripted(c.book_page);
        r.chapter_fetch = scripted(c.chapter);
        r.retry.attempts = 1;
        const BookDownloadEnd end = BookDownload::start(std::move(r))->wait();
        EXPECT_EQ(end.outcome.kind, c.kind)
            << outcome_name(end.outcome.kind) << ": " << end.outcome.reason;
        EXPECT_FALSE(end.files_made);
    }
}

// The texts reach the shelf while the download runs, not only after its last chapter: with the
// download held at its 21st chapter, the 20 before it are on the shelf already.
TEST_F(BookDownloadTest, TextsReachTheShelfWhileTheDownloadRuns) {
    ScriptedChapters chapters;
    chapters.hold_from = 21;
    BookDownloadRequest r = request(1);
    r.thread_count = 1;
    r.chapter_fetch = chapters.fetch();
    const std::string shelf_path = r.shelf_path;
    auto download = BookDownload::start(std::move(r));
    chapters.wait_for(21);

    std::unique_ptr<Shelf> shelf = Shelf::open(shelf_path);
    ASSERT_TRUE(shelf);
    const auto count_kept = [&] {
        const auto book = shelf->find(scale_book().title, scale_book().author);
        int kept = 0;
        if (book.ok() && book.value) {
            for (const Shelf::Chapter& c : shelf->chapters(book.value->id).value) {
                kept += c.downloaded ? 1 : 0;
            }
        }
        return kept;
    };
    // The shelf's thread stores them soon after; give it time, without timing it.
    int kept = count_kept();
    for (int tries = 0; kept < 20 && tries < 1000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kept = count_kept();
    }
    EXPECT_EQ(kept, 20);
    chapters.release();
    const BookDownloadEnd end = download->wait();
    ASSERT_TRUE(end.outcome.ok()) << outcome_text(end.outcome);
    EXPECT_EQ(end.stored, scale_book().chapter_count);
    EXPECT_EQ(count_kept(), scale_book().chapter_count);
}

// The same book from another source: the texts already kept are matched by chapter name and
// only the rest is fetched; the book keeps its one folder and its one shelf entry.
TEST_F(BookDownloadTest, AnotherSourceFetchesOnlyWhatIsMissing) {
    ScriptedChapters first;
    first.hold_from = 21;
    BookDownloadRequest r = request(1);
    r.thread_count = 1;
    r.chapter_fetch = first.fetch();
    auto download = BookDownload::start(std::move(r));
    first.wait_for(21);
    download->cancel();
    first.release();
    const BookDownloadEnd cut = download->wait();
    ASSERT_EQ(cut.outcome.kind, OutcomeKind::cancelled);
    const int came = cut.stored;
    ASSERT_GE(came, 20);

    ScriptedChapters second;
    BookDownloadRequest other = request(2);
    other.chapter_fetch = second.fetch();
    const BookDownloadEnd end = BookDownload::start(std::move(other))->wait();
    ASSERT_TRUE(end.outcome.ok()) << outcome_text(end.outcome);
    ASSERT_TRUE(end.book.switched_from.has_value());
    EXPECT_EQ(*end.book.switched_from, 1);
    EXPECT_EQ(end.book.kept, came);
    EXPECT_EQ(second.fetched, scale_book().chapter_count - came);
    for (const std::string& link : second.links) {
        EXPECT_NE(link.find(sites_->host(2)), std::string::npos) << link;
    }
    EXPECT_TRUE(end.files_made);

    auto shelf = Shelf::open((base_ / "shelf.db").string());
    ASSERT_NE(shelf, nullptr);
    const auto books = shelf->books();
    ASSERT_TRUE(books.ok());
    ASSERT_EQ(books.value.size(), 1u);
    EXPECT_EQ(books.value[0].source, 2);
    EXPECT_EQ(books.value[0].chapters_downloaded, scale_book().chapter_count);
}

} // namespace
} // namespace tovani
