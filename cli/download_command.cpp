// `tovani download`: list the chapters, download them with a live progress display, report
// failures honestly and merge on request.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "cli/cli.h"
#include "cli/commands.h"
#include "text/encoding.h"
#include "text/safe_text.h"
#include "workflow/book_download.h"

namespace tovani::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The latest progress, written by workers, read by the display loop.
class ProgressBox {
public:
    // Keeps a report only if it is at least as far along as the stored one. This way a worker that
    // reports late with 118 finished cannot move the display back from 120.
    void set(const DownloadProgress& p) {
        std::lock_guard lock(mutex_);
        if (p.finished >= latest_.finished) {
            latest_ = p;
        }
    }
    // Returns a copy taken under the lock, so the display loop never reads a report while a worker
    // is writing it.
    DownloadProgress get() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    DownloadProgress latest_;
};

// "[#####.....] 120/2000 chapters  35.2/s  0:53 left  2 failed". The rate and the time left
// count only chapters fetched in this run: ones an earlier run completed cost no time.
std::string progress_line(const DownloadProgress& p, double elapsed, bool bar) {
    // The bar is 30 cells wide, and the filled count uses integer division. For example, 120 of
    // 2000 fills 120*30/2000 = 1 cell and leaves 29 dots. A total of 0 draws an empty bar instead
    // of dividing by zero.
    std::ostringstream os;
    if (bar) {
        const int width = 30;
        const int filled = p.total ? p.finished * width / p.total : 0;
        os << "[" << std::string(static_cast<std::size_t>(filled), '#')
           << std::string(static_cast<std::size_t>(width - filled), '.') << "] ";
    }
    const DownloadPace pace = download_pace(p, elapsed);
    os << p.finished << "/" << p.total << " chapters  " << std::fixed << std::setprecision(1)
       << pace.rate << "/s";
    // The time left is shown only when the pace gives a positive figure.
    if (pace.seconds_left > 0) {
        os << "  " << duration_text(pace.seconds_left) << " left";
    }
    os << "  " << p.failed << " failed";
    return os.str();
}

// Ctrl-C asks the download to stop; the chapters already written stay.
std::atomic<bool> interrupted{false};

// Only sets an atomic flag, which is all a signal handler should touch. The display loop polls the
// flag and cancels the download from the command's thread.
void on_interrupt(int) {
    interrupted = true;
}

// Catches SIGINT while it lives, so an interrupted download can end cleanly and say how to
// resume; the earlier handler comes back afterwards.
class InterruptGuard {
public:
    // Clears the flag first, so an interrupt from an earlier command does not cancel this one.
    // installed_ records whether sigaction succeeded, so the destructor restores a handler only
    // when it actually replaced one.
    InterruptGuard() {
        interrupted = false;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
    }
    ~InterruptGuard() {
        if (installed_) {
            ::sigaction(SIGINT, &previous_, nullptr);
        }
    }
    // Copying is forbidden because two guards would both put back the same earlier handler.
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

// Plain text is written when no format is named or "txt" is among them; EPUB only when named. So
// --format epub alone gives no text file. An unknown encoding name falls back to GBK.
BookFormats formats_of(const CommandOptions& o) {
    BookFormats f;
    f.txt = o.formats.empty() ||
            std::find(o.formats.begin(), o.formats.end(), "txt") != o.formats.end();
    f.epub = std::find(o.formats.begin(), o.formats.end(), "epub") != o.formats.end();
    f.encoding = encoding_named(o.encoding).value_or(TextEncoding::gbk);
    f.convert = conversion_named(o.convert);
    return f;
}

// What the download's threads tell, kept for the display loop on the command's thread.
class Told {
public:
    void resolved(const ResolvedBook& book) {
        std::lock_guard lock(mutex_);
        book_ = book;
    }
    // Empties the slot while taking from it, so each resolved book is announced once, even though
    // the loop checks every tick.
    std::optional<ResolvedBook> take_resolved() {
        std::lock_guard lock(mutex_);
        return std::exchange(book_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<ResolvedBook> book_;
};

} // namespace

// Starts the download on its own threads, then polls every 100 ms until it ends, cancelling on
// Ctrl-C and drawing progress. Afterwards it reports the summary and picks one exit status.
// Machine failure, interrupt, site refusal and failed chapters are checked in that order, and the
// first that applies decides the status.
int download_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    const BookSource* source = pick_source(table, o, io);
    if (!source) {
        return exit_usage;
    }
    const BookFormats formats = formats_of(o);
    // An EPUB is a merge, and so is naming a format: either way a book file is asked for.
    const bool make_book = (o.merge || formats.epub || !o.formats.empty()) && !o.no_merge;

    BookDownloadRequest request;
    request.source = *source;
    request.link = o.link;
    request.name = o.name;
    request.author = o.author;
    request.formats = formats;
    request.book_files = make_book ? BookFiles::make : BookFiles::keep_chapter_files;
    request.thread_count = o.threads;
    if (!o.out.empty()) {
        request.base_folder = o.out;
        // Appends a trailing slash, so "out" becomes "out/".
        if (request.base_folder.back() != '/') {
            request.base_folder += '/';
        }
    }

    // The guard is set up before the download starts, so a Ctrl-C at any point is caught. Its
    // destructor brings back the earlier handler on every return path.
    InterruptGuard interrupt;
    ProgressBox box;
    Told told;
    BookDownloadEvents events;
    events.progress = [&box](const DownloadProgress& p) { box.set(p); };
    events.resolved = [&told](const ResolvedBook& book) { told.resolved(book); };
    const std::shared_ptr<BookDownload> download =
        BookDownload::start(std::move(request), std::move(events));
    const auto started = Clock::now();

    const bool live = isatty(STDERR_FILENO) == 1;
    auto last_line = Clock::now();
    int last_finished = -1;
    bool drawn = false;
    std::optional<BookDownloadEnd> end;
    // The display is redrawn ten times a second; the end wakes the wait at once.
    while (!(end = download->wait_for(std::chrono::milliseconds(100)))) {
        if (interrupted) {
            download->cancel();
        }
        if (const auto book = told.take_resolved()) {
            io.err << "downloading " << one_line_text(book->name) << "  "
                   << one_line_text(book->author) << " into " << book->folder << "\n";
            if (book->switched_from) {
                io.err << "the shelf had this book from source " << *book->switched_from << "; its "
                       << book->kept
                       << " chapters kept there are matched by name and not fetched again\n";
            }
            drawn = true;
        }
        // Nothing is drawn until the book is resolved, so no progress line comes before the
        // "downloading ... into" line.
        if (!drawn) {
            continue;
        }
        const DownloadProgress p = box.get();
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        // On a terminal the line is redrawn in place: "\r" returns to the start and "\033[K"
        // clears what the old, longer line left. Elsewhere a new line is written at most once a
        // second, and only when the finished count has changed.
        if (live) {
            io.err << "\r" << progress_line(p, elapsed, true) << "\033[K" << std::flush;
        } else if (p.finished != last_finished &&
                   Clock::now() - last_line >= std::chrono::seconds(1)) {
            io.err << progress_line(p, elapsed, false) << "\n";
            last_line = Clock::now();
            last_finished = p.finished;
        }
    }
    const DownloadSummary& summary = end->summary;
    // A total of 0 means no chapter was ever listed. The outcome then tells whether nothing was
    // found, the user interrupted, this machine failed or the site failed.
    if (summary.total == 0) {
        // The book could not be read: its list, its name, or its folder.
        if (end->outcome.kind == OutcomeKind::no_match) {
            io.err << "未找到章节信息！\n";
            return exit_no_match;
        }
        if (end->outcome.kind == OutcomeKind::cancelled) {
            io.err << "interrupted\n";
            return exit_interrupted;
        }
        if (end->outcome.machine_failed()) {
            io.err << "tovani: " << end->outcome.reason << "\n";
            return exit_no_match;
        }
        return report_failure(io, *source, end->outcome);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // The final line is built from the summary, because the last progress report may lag behind
    // the last chapters.
    DownloadProgress done = box.get();
    done.total = summary.total;
    // Chapters not tried are left out of finished. For example, 1990 downloaded, 5 skipped and 3
    // failed show 1998/2000 when 2 were never tried.
    done.finished = summary.downloaded + summary.skipped + static_cast<int>(summary.failed.size());
    done.failed = static_cast<int>(summary.failed.size());
    done.skipped = summary.skipped;
    io.err << (live ? "\r" : "") << progress_line(done, elapsed, live)
           << (live ? "\033[K\n" : "\n");
    io.err << "downloaded " << summary.downloaded << ", already complete " << summary.skipped
           << ", failed " << summary.failed.size();
    if (summary.not_tried > 0) {
        io.err << ", not tried " << summary.not_tried; // a stop before the end
    }
    io.err << " of " << summary.total << " chapters in " << std::fixed << std::setprecision(1)
           << elapsed << " s\n";

    // The shelf keeps the book, its chapters and their texts, for `tovani update`.
    int status = exit_ok;
    // A shelf failure does not stop the report; it only sets status 1, which is returned if
    // nothing later decides otherwise.
    if (!end->shelf.ok()) {
        io.err << "tovani: the book is not on the shelf: " << end->shelf.reason << "\n";
        status = exit_no_match;
    }
    const std::string& folder = end->book.folder;
    if (!summary.machine_failure.ok()) {
        // This machine failed (a full disk, a read-only folder), not the site.
        io.err << "tovani: " << summary.machine_failure.reason << "; the "
               << summary.downloaded + summary.skipped << " chapters saved so far stay in "
               << folder << "; run the same command again once there is room\n";
        return exit_no_match;
    }
    // Requires the flag as well, so a cancellation that did not come from Ctrl-C falls through to
    // the checks below.
    if (summary.cancelled && interrupted) {
        io.err << "interrupted: the " << summary.downloaded + summary.skipped
               << " chapters saved so far stay in " << folder
               << "; run the same command again to fetch the rest\n";
        return exit_interrupted;
    }
    if (summary.stopped_by_site) {
        io.err << "tovani: the site refuses to serve the book ("
               << (summary.site_reason.empty() ? "no answer" : summary.site_reason)
               << "); stopped early so as not to hammer it. The "
               << summary.downloaded + summary.skipped << " chapters saved so far stay in "
               << folder << "; run the same command again later to fetch the other "
               << summary.not_tried << "\n";
        return exit_site_failed;
    }
    if (!summary.failed.empty()) {
        io.err << "these chapters failed:\n";
        for (const ChapterEntry& c : summary.failed) {
            io.err << "  " << c.number << "  " << one_line_text(c.name) << "  " << c.link << "\n";
        }
        io.err << "run the same command again to fetch them; the chapters already saved are kept"
               << " in " << folder << "\n";
        // The refusal to merge is mentioned only when --merge was given explicitly.
        if (o.merge) {
            io.err << "not merging while chapters are missing\n";
        }
        return exit_site_failed;
    }
    if (end->cover == CoverFetch::State::unreachable) {
        io.err << "tovani: the book's cover could not be fetched; the EPUB has no cover\n";
    } else if (end->cover == CoverFetch::State::not_an_image) {
        io.err << "tovani: the site's cover is no PNG, JPEG or GIF picture; the EPUB has no "
                  "cover\n";
    }
    // Without a book file, the chapter folder is the command's only line on stdout.
    if (!make_book) {
        io.out << folder << "\n";
        return status;
    }
    const BookFilesResult& written = end->files;
    if (!written.outcome.ok()) {
        io.err << "tovani: " << written.outcome.reason << "; the chapter files are kept in "
               << folder << "\n";
        return exit_no_match;
    }
    for (const std::string& file : written.files) {
        io.out << file << "\n";
    }
    // Counts characters that the chosen encoding could not hold and that were written as "?".
    if (written.replaced > 0) {
        io.err << "tovani: " << written.replaced
               << " characters the GBK text book cannot hold were written as \"?\"; "
                  "--encoding gb18030 or utf-8, or --format epub, keep every character\n";
    }
    return status;
}

} // namespace tovani::cli
