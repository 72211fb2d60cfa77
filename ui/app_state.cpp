/*
 * Fills and empties the shared state. set_details and details copy the seven details fields to and
 * from a BookDetails, and clean_up resets the last book, the last download and the details at
 * exit.
 */
#include "ui/app_state.h"

#include <utility>

namespace tovani::ui {

AppState::AppState(SourceTable source_table) : sources(std::move(source_table)) {}

void AppState::set_details(const BookDetails& d) {
    details_cover_url = d.cover_url;
    details_author = d.author;
    details_title = d.title;
    details_update_time = d.update_time;
    details_status = d.status;
    details_latest_chapter = d.latest_chapter;
    details_description = d.description;
}

BookDetails AppState::details() const {
    // Built positionally, so these fields must stay in the order BookDetails takes them.
    return BookDetails{details_cover_url,   details_author, details_title,
                       details_update_time, details_status, details_latest_chapter,
                       details_description};
}

void AppState::clean_up() {
    book_link.clear();
    book_name.clear();
    book_author.clear();
    progress_file.clear();
    // A download's own thread keeps what it needs and ends soon after its cancel.
    for (const std::shared_ptr<BookDownload>& download : downloads) {
        download->cancel();
    }
    downloads.clear();
    // A default BookDetails empties all seven details fields. Sources, gates, readers and the
    // download figures other than the file are left as they are.
    set_details({});
}

} // namespace tovani::ui
