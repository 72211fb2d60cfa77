#include "workflow/book_download.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "books/script_convert.h"
#include "download/thread_pool.h"
#include "http/memory_budget.h"
#include "sources/book_details.h"
#include "sources/chapter_list.h"
#include "store/chapter_files.h"
#include "store/desktop_folder.h"
#include "store/file_io.h"
#include "store/folder_lock.h"
#include "text/encoding.h"

namespace tovani {
namespace {

std::atomic<int> running{0};

// The names for the book: as given, else its details on the page already fetched, else the
// page's title, else 佚名 for the author; with the cover's address when the details name one.
struct Names {
    std::string name;
    std::string author;
    std::string cover_url;
};

Names names_of(const BookDownloadRequest& r, const std::string& page,
               const std::string& page_title) {
    Names names{r.name, r.author, {}};
    const bool want_cover = r.formats.epub && r.book_files != BookFiles::keep_chapter_files;
    if (!names.name.empty() && !names.author.empty() && !want_cover) {
        return names;
    }
    DetailsOutcome details;
    if (!page.empty()) {
        details = parse_book_details(r.source.rule, {1, names.name, names.author, r.link}, page);
    } else {
        details = request_book_details(r.source, {1, names.name, names.author, r.link}, r.fetchers);
    }
    if (details.details) {
        if (names.name.empty()) {
            names.name = details.details->title;
        }
        if (names.author.empty()) {
            names.author = details.details->author;
        }
        names.cover_url = details.details->cover_url;
    }
    if (names.name.empty()) {
        names.name = page_title;
    }
    if (names.author.empty()) {
        names.author = "佚名"; // the site names no author
    }
    return names;
}

// Puts the texts of the book's chapter files on the shelf while the download runs: each file as
// soon as it is complete (this run's, or one an earlier run left), as many as have come in one
// transaction, on a thread of its own, so that no worker waits for the database and the end of
// the download does not wait for a whole book's texts. A chapter file's bytes are kept as they
// are. After a failure nothing more is stored.
//
// A book new to the shelf has its record saved by the keeper too, before its first texts: the
// workers need nothing from that record, so they need not wait for it.
class TextKeeper {
public:
    TextKeeper(Shelf& shelf, std::int64_t book, const DownloadJob& job)
        : shelf_(shelf), book_(book), job_(job), thread_([this] { run(); }) {}
    TextKeeper(Shelf& shelf, ShelfBook new_book, const DownloadJob& job)
        : shelf_(shelf), new_book_(std::move(new_book)), job_(job), thread_([this] { run(); }) {}
    TextKeeper(const TextKeeper&) = delete;
    TextKeeper& operator=(const TextKeeper&) = delete;
    ~TextKeeper() { finish(); }

    // Called by the download's workers.
    void add(int number) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(number);
        }
        wake_.notify_one();
    }

    // Stores what is still queued and ends the thread: how many texts were stored, and the
    // first failure.
    Result<int> finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
        return {stored_, outcome_};
    }

    // The book's record on the shelf (0 when it could not be saved); read after finish().
    std::int64_t book() const { return book_; }

private:
    void run() {
        if (new_book_) {
            const Result<std::int64_t> saved =
                shelf_.save_book(*new_book_, job_.request().chapters);
            outcome_ = saved.outcome;
            book_ = saved.ok() ? saved.value : 0;
        }
        std::vector<int> batch;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return done_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return; // done, and nothing left
                }
                batch.swap(queue_);
            }
            if (outcome_.ok()) {
                store(batch);
            }
            batch.clear();
        }
    }

    void store(const std::vector<int>& numbers) {
        const std::vector<ChapterEntry>& chapters = job_.request().chapters;
        std::size_t next = 0;
        int count = 0;
        // A text and its deflated copy count in the process's memory budget like the pages
        // the workers hold.
        MemoryBudget::Lease memory;
        Outcome o = shelf_.store_texts(book_, [&](std::string& link, Bytes& text, bool& failed) {
            memory.release();
            if (next == numbers.size()) {
                return false;
            }
            const int number = numbers[next++];
            if (!read_file(job_.chapter_file(number), text.storage())) {
                failed = true;
                return false;
            }
            memory = MemoryBudget::pages().take(2 * text.size());
            link = chapters[static_cast<std::size_t>(number - 1)].link;
            ++count;
            return true;
        });
        if (o.ok()) {
            stored_ += count;
        } else {
            outcome_ = std::move(o);
        }
    }

    Shelf& shelf_;
    std::optional<ShelfBook> new_book_; ///< saved first, on the keeper's thread
    std::int64_t book_ = 0;             ///< the thread's own until it is joined
    const DownloadJob& job_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> queue_;
    bool done_ = false;
    int stored_ = 0;  ///< the thread's own until it is joined
    Outcome outcome_; ///< the thread's own until it is joined
    std::thread thread_;
};

ShelfBook settings_of(const BookDownloadRequest& r, const Names& names, bool book_files) {
    ShelfBook b;
    b.name = names.name;
    b.author = names.author;
    b.source = r.source.id();
    b.link = r.link;
    b.base_folder = r.base_folder;
    b.formats = book_files ? r.formats.names() : std::string();
    b.encoding = encoding_name(r.formats.encoding);
    b.convert = conversion_name(r.formats.convert);
    return b;
}

} // namespace

int running_book_downloads() {
    return running.load();
}

Outcome chapters_outcome(const DownloadSummary& summary) {
    if (!summary.machine_failure.ok()) {
        return summary.machine_failure;
    }
    if (summary.cancelled) {
        return {OutcomeKind::cancelled, 0, {}};
    }
    // The kind is the site's last answer: a site that refuses is blocked, one that is down is
    // unreachable, one that answers errors is an HTTP error.
    const OutcomeKind kind = summary.failure.ok() ? OutcomeKind::unreachable : summary.failure.kind;
    if (summary.stopped_by_site) {
        return {summary.failure.ok() ? OutcomeKind::blocked : kind, summary.failure.http_status,
                summary.site_reason};
    }
    if (!summary.failed.empty() || !summary.complete()) {
        std::string reason = std::to_string(summary.total - summary.downloaded - summary.skipped) +
                             " chapters could not be downloaded";
        if (!summary.failure.reason.empty()) {
            reason += ": " + summary.failure.reason;
        }
        return {kind, summary.failure.http_status, std::move(reason)};
    }
    return {};
}

BookDownload::BookDownload(BookDownloadRequest request, BookDownloadEvents events)
    : request_(std::move(request)), events_(std::move(events)) {}

BookDownload::~BookDownload() = default;

std::shared_ptr<BookDownload> BookDownload::start(BookDownloadRequest request,
                                                  BookDownloadEvents events) {
    std::shared_ptr<BookDownload> download(new BookDownload(std::move(request), std::move(events)));
    // The thread holds the download, so it lives until its end has been told.
    running.fetch_add(1);
    std::thread([download] {
        download->run();
        running.fetch_sub(1);
    }).detach();
    return download;
}

void BookDownload::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (job_ != nullptr) {
        job_->cancel();
    }
    changed_.notify_all();
}

void BookDownload::make_book_files(bool make) {
    std::lock_guard lock(mutex_);
    make_files_ = make;
    changed_.notify_all();
}

BookDownloadEnd BookDownload::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return end_.has_value(); });
    return *end_;
}

std::optional<BookDownloadEnd> BookDownload::wait_for(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, time, [this] { return end_.has_value(); });
    return end_;
}

bool BookDownload::finished() const {
    std::lock_guard lock(mutex_);
    return end_.has_value();
}

void BookDownload::finish(BookDownloadEnd end) {
    if (events_.finished) {
        events_.finished(end);
    }
    std::lock_guard lock(mutex_);
    end_ = std::move(end);
    changed_.notify_all();
}

void BookDownload::run() {
    // The end is told once everything the steps held is let go (the book folder's lock, the
    // shelf, the workers): a caller that goes on at the end finds the folder as it stays.
    finish(steps());
}

BookDownloadEnd BookDownload::steps() {
    const BookDownloadRequest& r = request_;
    BookDownloadEnd end;

    // While the chapter list is on its way: the workers' threads are made, the shelf opens, and
    // the GBK tables (pages of the GBK family, chapter files) are built. On a thread of its own,
    // or at get() when no thread can be made.
    ThreadPool pool;
    Outcome shelf_opened;
    std::future<std::unique_ptr<Shelf>> opening = std::async([&r, &pool, &shelf_opened] {
        pool.start(std::max(1, r.thread_count));
        prepare_gbk_tables();
        const std::string& path = r.shelf_path;
        return Shelf::open(path.empty() ? Shelf::default_path() : path, &shelf_opened);
    });

    // The chapter list, and the page it came from for the names.
    std::vector<ChapterEntry> chapters = r.chapters;
    std::string page;
    std::string page_title;
    if (chapters.empty()) {
        ChapterListResult list = list_chapters(r.source, r.link, r.fetchers, &page);
        if (list.status != ChapterListStatus::ok) {
            end.outcome = list.outcome;
            return end;
        }
        chapters = std::move(list.chapters);
        page_title = list.book_title;
    }
    if (chapters.empty()) {
        end.outcome = {OutcomeKind::no_match, 0, "未找到章节信息！"};
        return end;
    }
    const Names names = names_of(r, page, page_title);
    end.book.name = names.name;
    end.book.author = names.author;
    end.book.chapters = static_cast<int>(chapters.size());
    if (names.name.empty()) {
        end.outcome = {OutcomeKind::layout_changed, 0,
                       "the book's name cannot be read from the site"};
        return end;
    }

    // The shelf: the book's record with this chapter list, and which texts it has already.
    const bool may_make_files = r.book_files != BookFiles::keep_chapter_files;
    std::unique_ptr<Shelf> shelf = opening.get();
    end.shelf = shelf_opened;
    std::vector<bool> kept;
    std::optional<ShelfBook> new_book;
    if (shelf) {
        const auto before = shelf->find(names.name, names.author);
        if (before.ok() && before.value && before.value->source != r.source.id()) {
            end.book.switched_from = before.value->source;
        }
        ShelfBook settings = settings_of(r, names, may_make_files);
        if (r.update && before.value) {
            settings.formats = before.value->formats; // an update keeps the book's choices
        }
        if (before.ok() && !before.value) {
            // New to the shelf: it keeps nothing of the book yet, so the workers need not wait
            // for its record; the text keeper saves it before the first texts.
            new_book = std::move(settings);
        } else {
            const Result<std::int64_t> saved = shelf->save_book(settings, chapters);
            end.shelf = saved.outcome;
            end.shelf_book = saved.value;
            if (saved.ok()) {
                const auto on_shelf = shelf->chapters(saved.value);
                end.shelf = on_shelf.outcome;
                for (const Shelf::Chapter& c : on_shelf.value) {
                    kept.push_back(c.downloaded);
                    end.book.kept += c.downloaded ? 1 : 0;
                }
            }
            if (!end.shelf.ok()) {
                kept.clear();
                end.book.kept = 0;
            }
        }
    }

    DownloadRequest job_request;
    job_request.source = r.source;
    job_request.book_name = names.name;
    job_request.book_author = names.author;
    job_request.chapters = std::move(chapters);
    job_request.thread_count = r.thread_count;
    job_request.base_folder = r.base_folder;
    job_request.retry = r.retry;
    job_request.kept = kept;
    job_request.gate = (r.gates ? r.gates : std::make_shared<HostGates>())->gate(r.source);
    DownloadJob job(pool, std::move(job_request), r.chapter_fetch);
    end.book.folder = job.download_folder();
    // One run at a time in a book's folder: a second run would rewrite and delete the chapter
    // files the first is still joining into its book.
    if (const FileStatus made = create_directory(job.download_folder()); !made) {
        end.outcome = {OutcomeKind::file_failed, 0, made.describe()};
        return end;
    }
    FolderLock folder_lock = FolderLock::acquire(job.download_folder(), LockWait::refuse);
    if (!folder_lock.held()) {
        end.outcome = {OutcomeKind::file_failed, 0,
                       folder_lock.state() == FolderLock::State::busy
                           ? "这本书正在另一个下载中（进程 " +
                                 std::to_string(folder_lock.holder()) + "）：" +
                                 job.download_folder()
                           : folder_lock.status().describe()};
        return end;
    }
    // The texts go on the shelf as their chapters come in.
    std::unique_ptr<TextKeeper> keeper;
    if (shelf && new_book) {
        keeper = std::make_unique<TextKeeper>(*shelf, std::move(*new_book), job);
    } else if (shelf && end.shelf.ok() && end.shelf_book != 0) {
        keeper = std::make_unique<TextKeeper>(*shelf, end.shelf_book, job);
    }
    ChapterFileCallback on_chapter_file;
    if (keeper) {
        on_chapter_file = [&keeper = *keeper](int number) { keeper.add(number); };
    }
    switch (job.start(events_.progress, {}, std::move(on_chapter_file))) {
    case StartStatus::started:
        break;
    case StartStatus::no_chapters:
        end.outcome = {OutcomeKind::no_match, 0, "未找到章节信息！"};
        return end;
    case StartStatus::pool_busy:
        end.outcome = {OutcomeKind::file_failed, 0, "the worker threads could not start"};
        return end;
    case StartStatus::write_failed:
        end.outcome = {OutcomeKind::file_failed, 0,
                       job.start_failure().ok() ? "无法写入：" + job.download_folder()
                                                : job.start_failure().describe()};
        return end;
    }
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        if (cancelled_) {
            job.cancel();
        }
    }
    if (events_.resolved) {
        events_.resolved(end.book);
    }
    job.wait();
    {
        std::lock_guard lock(mutex_);
        job_ = nullptr;
    }
    end.summary = job.summary();
    end.outcome = chapters_outcome(end.summary);

    // What this run fetched goes on the shelf, whatever comes next.
    bool texts_kept = false;
    if (keeper) {
        const Result<int> stored = keeper->finish();
        end.shelf = stored.outcome;
        end.stored = stored.value;
        end.shelf_book = keeper->book();
        texts_kept = stored.ok();
        if (end.shelf_book != 0) {
            const std::time_t now = std::time(nullptr);
            shelf->set_checked(end.shelf_book, now);
            if (stored.value > 0) {
                shelf->set_updated(end.shelf_book, now);
            }
        }
    }

    // The book files, when they are to be made and every chapter is in.
    bool make = r.book_files == BookFiles::make;
    if (r.book_files == BookFiles::ask && !end.summary.cancelled) {
        if (events_.downloaded) {
            events_.downloaded(end.summary);
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return make_files_.has_value() || cancelled_; });
        make = make_files_.value_or(false) && !cancelled_;
    }
    if (r.update && end.stored == 0) {
        make = false; // nothing new: the book files are as they were
    }
    if (r.book_files == BookFiles::ask && !make && shelf && end.shelf_book != 0) {
        // No book files: the shelf must not make them on the next update either.
        shelf->save_book(settings_of(r, names, false), job.request().chapters);
    }
    const bool complete = end.summary.complete() && !end.summary.cancelled;
    if (make && complete && r.formats.any()) {
        std::string cover;
        if (r.formats.epub) {
            const CoverFetch fetched = fetch_cover(r.source, names.cover_url, r.fetchers);
            end.cover = fetched.state;
            cover = fetched.bytes;
        }
        DownloadChapters book_chapters(job, shelf.get(), end.shelf_book);
        const BookInfo info{names.name, names.author, book_identifier(r.source.id(), r.link), cover,
                            std::time(nullptr)};
        end.files = write_book_files(r.base_folder, info, book_chapters, r.formats);
        end.files_made = end.files.outcome.ok();
    }
    // The chapter files go once what they hold is kept: in whole book files, or (an update)
    // on the shelf.
    if (end.files_made || (r.update && texts_kept)) {
        job.remove_chapter_files();
    }
    return end;
}

} // namespace tovani
