#pragma once
// The bookmarks of a book, kept in QSettings under "reader/bookmarks/<book key>" as a list of
// "chapter:position:label" strings (position: a character of the chapter's text as shown).

#include <QString>

#include <vector>

namespace tovani::ui {

struct Bookmark {
    int chapter = 0;  ///< 1-based
    int position = 0; ///< the character at the top of the screen
    QString label;    ///< what the list shows: the chapter's name and the words marked

    friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

/// The bookmarks kept under `book_key`, in the order they were added; entries that cannot be
/// read are left out.
std::vector<Bookmark> load_bookmarks(const QString& book_key);
void save_bookmarks(const QString& book_key, const std::vector<Bookmark>& bookmarks);

} // namespace tovani::ui
