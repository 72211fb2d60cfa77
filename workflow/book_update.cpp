/*
 * Updates shelf books by starting a BookDownload in update mode for each one, waiting for it to
 * end, and folding its end into an UpdateReport. update_books spreads the books over worker
 * threads that take indices from a shared atomic counter. All workers share one HostGates, so
 * downloads from the same site are paced together.
 */
#include "workflow/book_update.h"

#include <atomic>
#include <thread>

namespace tovani {

// A book whose source is not in the table is reported unreachable, and no download is started.
UpdateReport update_book(const SourceTable& sources, const ShelfBook& book,
                         const std::shared_ptr<HostGates>& gates, const UpdateOptions& options) {
    UpdateReport report;
    report.book = book.id;
    report.name = book.name;
    report.author = book.author;
    const BookSource* source = sources.find(book.source);
    if (source == nullptr) {
        report.outcome = {OutcomeKind::unreachable, 0,
                          "book source " + std::to_string(book.source) + " is not loaded"};
        return report;
    }
    BookDownloadRequest request;
    request.source = *source;
    request.link = book.link;
    request.name = book.name;
    request.author = book.author;
    request.formats = BookFormats::of(book);
    // With no format chosen, only the chapter files are kept and no book file is made.
    request.book_files = request.formats.any() ? BookFiles::make : BookFiles::keep_chapter_files;
    request.update = true;
    request.base_folder = book.base_folder;
    request.thread_count = options.thread_count;
    request.retry = options.retry;
    request.gates = gates;
    request.fetchers = *options.fetchers;
    request.chapter_fetch = options.chapter_fetch;
    request.shelf_path = options.shelf_path;
    // wait() blocks this thread until the download has ended.
    const BookDownloadEnd end = BookDownload::start(std::move(request))->wait();

    report.new_chapters = end.stored;
    // For example, 10 chapters with 6 downloaded and 3 skipped give 1 failed chapter.
    report.failed_chapters = end.summary.total - end.summary.downloaded - end.summary.skipped;
    report.files = end.files.files;
    // What matters most first: the book could not be read at all, then this machine; chapters
    // that failed are counted and fetched on the next update.
    if (!end.outcome.ok() && (end.summary.total == 0 || end.summary.cancelled)) {
        report.outcome = end.outcome;
    } else if (!end.shelf.ok()) {
        report.outcome = end.shelf;
    } else if (!end.files.outcome.ok()) {
        report.outcome = end.files.outcome;
    } else if (end.summary.stopped_by_site) {
        report.outcome = {OutcomeKind::blocked, 0, end.summary.site_reason};
    }
    return report;
}

std::vector<UpdateReport> update_books(const SourceTable& sources,
                                       const std::vector<ShelfBook>& books, int parallel,
                                       const UpdateOptions& options) {
    // Reports are sized up front so each worker writes only its own slot, which keeps the reports
    // in input order whatever order the books finish in.
    std::vector<UpdateReport> reports(books.size());
    const auto gates = std::make_shared<HostGates>();
    std::atomic<std::size_t> next{0};
    {
        // The jthreads join when this block ends, so every report is filled in before it is
        // returned.
        std::vector<std::jthread> workers;
        // At least one worker runs even when parallel is zero or negative, but never more than
        // there are books.
        const std::size_t count =
            std::min<std::size_t>(books.size(), static_cast<std::size_t>(std::max(1, parallel)));
        for (std::size_t w = 0; w < count; ++w) {
            workers.emplace_back([&] {
                // fetch_add hands each index to exactly one worker.
                for (std::size_t i; (i = next.fetch_add(1)) < books.size();) {
                    reports[i] = update_book(sources, books[i], gates, options);
                }
            });
        }
    }
    return reports;
}

} // namespace tovani
