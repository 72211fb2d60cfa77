#pragma once
// A book from its link to its book files, in one place for every front end: the chapter list
// and the book's names read from the site, its record and texts kept on the shelf, the chapters
// not yet kept fetched by a download job, the book files written in the chosen formats with the
// cover, and the chapter files let go once those are whole.
//
// A book is its name and author: a book already on the shelf (from this source or another)
// fetches only the chapters whose texts the shelf does not have, matched by link, or by name
// when the book now comes from another source. An update is the same walk.
//
// The work runs on a thread of its own; it tells its progress and its end through callbacks
// (on its threads: a GUI queues them to its own), and a cancel is a call.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_job.h"
#include "download/host_gate.h"
#include "workflow/book_output.h"

namespace tovani {

/// What a download makes of the chapters once they are all in.
enum class BookFiles {
    make,               ///< the book files in the chosen formats, then the chapter files go
    keep_chapter_files, ///< nothing more: the chapter files stay
    ask,                ///< the `downloaded` event asks; make_book_files() answers
};

struct BookDownloadRequest {
    BookSource source;
    std::string link; ///< the book's page on the source
    /// The chapter list when the caller has it already; empty: read from the book's page.
    std::vector<ChapterEntry> chapters;
    /// As the user gave them; empty: the book's details, then its page title, then "佚名".
    std::string name;
    std::string author;
    BookFormats formats;
    BookFiles book_files = BookFiles::make;
    /// An update: book files are written again only when new texts came, and the chapter
    /// files go once their texts are on the shelf.
    bool update = false;
    std::string base_folder; ///< holds "小说下载"; "" means the desktop
    int thread_count = 15;
    RetryPolicy retry;
    /// Politeness shared with other downloads from the same sites; made when not given.
    std::shared_ptr<HostGates> gates;
    /// The book page, its details and the cover; the chapters go through `chapter_fetch`.
    Fetchers fetchers = network_fetchers();
    DownloadJob::ChapterFetch chapter_fetch;
    std::string shelf_path; ///< "" means Shelf::default_path()
};

/// The book as the download found it, told before its chapters are fetched.
struct ResolvedBook {
    std::string name;
    std::string author;
    std::string folder; ///< the book's own folder of chapter files
    int chapters = 0;   ///< in the site's list
    int kept = 0;       ///< of those, with their text on the shelf already: not fetched
    /// The source the shelf had the book from, when it is another one: its texts are matched
    /// to this source's chapters by name.
    std::optional<int> switched_from;
};

struct BookDownloadEnd {
    /// ok once the chapters were tried (see `summary` for what came); else why the download
    /// did not happen or was cut short: the site failed, the page does not fit, this machine
    /// failed, or the user cancelled.
    Outcome outcome;
    ResolvedBook book;
    DownloadSummary summary;
    int stored = 0; ///< texts this run put on the shelf
    Outcome shelf;  ///< ok, or why the book is not (wholly) on the shelf
    bool files_made = false;
    BookFilesResult files; ///< when book files were asked for and written (or failed)
    CoverFetch::State cover = CoverFetch::State::none;
    std::int64_t shelf_book = 0; ///< the shelf's id of the book; 0 when it is not there
};

/// Called on the download's threads; each must return at once (post, never wait).
struct BookDownloadEvents {
    std::function<void(const ResolvedBook&)> resolved;
    std::function<void(const DownloadProgress&)> progress; ///< several threads, one at a time
    /// With BookFiles::ask: every chapter has ended; make_book_files() says what to do.
    std::function<void(const DownloadSummary&)> downloaded;
    /// Once, last.
    std::function<void(const BookDownloadEnd&)> finished;
};

class BookDownload {
public:
    /// Starts the download on a thread of its own.
    static std::shared_ptr<BookDownload> start(BookDownloadRequest request,
                                               BookDownloadEvents events = {});
    ~BookDownload();
    BookDownload(const BookDownload&) = delete;
    BookDownload& operator=(const BookDownload&) = delete;

    /// Stops it: chapters not begun are dropped, whole chapter files and the texts so far stay
    /// (on the shelf too), and the end is told as cancelled. Any thread.
    void cancel();
    /// The answer to the `downloaded` event of BookFiles::ask. Any thread.
    void make_book_files(bool make);
    /// Waits for the end (for callers with a thread to spare: the command line, tests).
    BookDownloadEnd wait();
    /// The end, when it comes within `time`; nullopt otherwise.
    std::optional<BookDownloadEnd> wait_for(std::chrono::milliseconds time);
    bool finished() const;

private:
    BookDownload(BookDownloadRequest request, BookDownloadEvents events);
    void run();
    BookDownloadEnd steps();
    void finish(BookDownloadEnd end);

    BookDownloadRequest request_;
    BookDownloadEvents events_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::optional<bool> make_files_;
    std::optional<BookDownloadEnd> end_;
    DownloadJob* job_ = nullptr; ///< while it runs, for cancel()
};

/// How many downloads are still running on their threads (the program waits for none of them
/// at exit, but must not tear down what they use while one runs).
int running_book_downloads();

/// The outcome a download's chapters come to: ok when all are in; blocked when the site
/// stopped it; the site's failure when chapters failed; cancelled.
Outcome chapters_outcome(const DownloadSummary& summary);

} // namespace tovani
