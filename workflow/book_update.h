#pragma once
// Keeping shelf books current: each book's chapter list read again, only the chapters whose
// texts the shelf lacks fetched, and its book files written again from the shelf when
// something new came.

#include <chrono>
#include <string>
#include <vector>

#include "shelf/shelf.h"
#include "sources/outcome.h"
#include "sources/source_table.h"
#include "workflow/book_download.h"

namespace tovani {

struct UpdateReport {
    std::int64_t book = 0;
    std::string name;
    std::string author;
    /// ok, or why the book could not be checked or kept: its site failed, its page changed,
    /// this machine failed (a file, the shelf).
    Outcome outcome;
    int new_chapters = 0;           ///< chapters new in the list and downloaded now
    int failed_chapters = 0;        ///< new chapters that could not be downloaded this time
    std::vector<std::string> files; ///< book files written again
    bool checked() const { return outcome.ok(); }
};

struct UpdateOptions {
    /// The book pages; the chapters themselves go through `chapter_fetch`.
    const Fetchers* fetchers = &network_fetchers();
    DownloadJob::ChapterFetch chapter_fetch;
    int thread_count = 8; ///< workers per book; the site's gate limits requests anyway
    RetryPolicy retry;
    std::string shelf_path; ///< "" means Shelf::default_path()
};

/// Updates one shelf book. `gates` keeps downloads from the same site polite together.
UpdateReport update_book(const SourceTable& sources, const ShelfBook& book,
                         const std::shared_ptr<HostGates>& gates,
                         const UpdateOptions& options = {});

/// Updates `books` concurrently (at most `parallel` at once), in the order given.
std::vector<UpdateReport> update_books(const SourceTable& sources,
                                       const std::vector<ShelfBook>& books, int parallel = 8,
                                       const UpdateOptions& options = {});

} // namespace tovani
