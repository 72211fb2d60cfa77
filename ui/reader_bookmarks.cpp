/*
 * Reads and writes a book's bookmarks as a single QSettings string list per book key.
 * load_bookmarks splits each "chapter:position:label" entry and keeps only entries whose numbers
 * parse and lie in range. save_bookmarks writes the vector back in order, or removes the key when
 * the vector is empty.
 */
#include "ui/reader_bookmarks.h"

#include <QSettings>
#include <QStringList>

namespace tovani::ui {
namespace {

QString settings_key(const QString& book_key) {
    return QStringLiteral("reader/bookmarks/") + book_key;
}

} // namespace

std::vector<Bookmark> load_bookmarks(const QString& book_key) {
    std::vector<Bookmark> bookmarks;
    const QStringList kept = QSettings().value(settings_key(book_key)).toStringList();
    for (const QString& entry : kept) {
        bool chapter_ok = false;
        bool position_ok = false;
        Bookmark b;
        // "3:120:第三章：开始" gives chapter 3, position 120 and the label "第三章：开始". Section 2 with no
        // end takes every field after the second colon.
        b.chapter = entry.section(QLatin1Char(':'), 0, 0).toInt(&chapter_ok);
        b.position = entry.section(QLatin1Char(':'), 1, 1).toInt(&position_ok);
        b.label = entry.section(QLatin1Char(':'), 2); // the label may hold colons itself
        if (chapter_ok && position_ok && b.chapter > 0 && b.position >= 0) {
            bookmarks.push_back(b);
        }
    }
    return bookmarks;
}

void save_bookmarks(const QString& book_key, const std::vector<Bookmark>& bookmarks) {
    QStringList kept;
    for (const Bookmark& b : bookmarks) {
        kept << QString::number(b.chapter) + QLatin1Char(':') + QString::number(b.position) +
                    QLatin1Char(':') + b.label;
    }
    QSettings settings;
    if (kept.isEmpty()) {
        // Removing the key, instead of storing an empty list, leaves nothing behind for a book
        // whose bookmarks were all cleared.
        settings.remove(settings_key(book_key));
    } else {
        settings.setValue(settings_key(book_key), kept);
    }
}

} // namespace tovani::ui
