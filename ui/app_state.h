#pragma once
// The process-wide state the windows share: the source of the current results, the book that
// was opened last, the figures of the download started last, the last book details, the
// downloads running (several at once, each with its own workers) and the sites' politeness
// they share. The program owns one instance from start-up to exit.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "download/host_gate.h"
#include "sources/book_details.h"
#include "sources/source_table.h"
#include "workflow/book_download.h"

namespace tovani::legado {
class ScriptEngineFactory;
} // namespace tovani::legado

namespace tovani::ui {

struct AppState {
    explicit AppState(SourceTable source_table = {});
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    SourceTable sources; ///< the book sources and where they live
    /// Makes the JavaScript engines of Legado sources (the program hands it in at start-up);
    /// null leaves the sources that need scripts not runnable.
    std::shared_ptr<legado::ScriptEngineFactory> scripts;
    int selected_source = 0; ///< the id of the source of the current results, once searched
    int hotkey_id = 0;       ///< identifier of the Enter shortcut, 0 when there is none

    // The book opened last with "查看章节".
    std::string book_link;
    std::string book_name;
    std::string book_author;

    // The download started last.
    std::string progress_file;
    int chapter_total = 0;
    float progress_step = 0;
    float progress_percent = 0;

    /// One politeness gate per site for every download.
    std::shared_ptr<HostGates> gates = std::make_shared<HostGates>();
    /// The downloads running now, GUI thread only; a chapter window adds its download when it
    /// starts and takes it away at its end.
    std::vector<std::shared_ptr<BookDownload>> downloads;

    // What the details window shows; every request replaces all seven.
    std::string details_cover_url;
    std::string details_author;
    std::string details_title;
    std::string details_update_time;
    std::string details_status;
    std::string details_latest_chapter;
    std::string details_description;

    /// The readers opened from the shelf, by shelf book id, so that going on reading a book
    /// brings its reader back instead of stacking another.
    std::map<std::int64_t, QPointer<QWidget>> readers;

    /// Folder that holds "小说下载" (ending in "/"); empty means the desktop folder.
    std::string download_base;

    void set_details(const BookDetails& details);
    BookDetails details() const;

    /// Exit clean-up: cancels the downloads still running without waiting for them (their
    /// threads hold what they need) and frees the texts.
    void clean_up();
};

} // namespace tovani::ui
