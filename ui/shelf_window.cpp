/*
 * Shows the books kept in the shelf store as a sortable list and acts on the selected one.
 * refresh() opens the shelf at its default path, copies its books into books_ and builds one
 * BookItem per book, tagging each row with its index in books_ so that selected_row() maps a
 * selection back to the book in any sort order. Updating runs on runner_ with busy_ set, then
 * refreshes the list and reports per book. Removing deletes the shelf entry and, if the user
 * agrees, the book's files. Continue reading raises a reader already open for the book, or opens a
 * ChapterWindow and starts a reader once its chapter list has loaded.
 */
#include "ui/shelf_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

#include "store/store.h"
#include "ui/app_state.h"
#include "ui/busy_look.h"
#include "ui/chapter_window.h"
#include "ui/list_rows.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"
#include "ui/reader_window.h"
#include "ui/window_places.h"
#include "workflow/book_update.h"

namespace tovani::ui {
namespace {

// Formats a Unix time as local "yyyy-MM-dd HH:mm". A time of 0 means no update was ever recorded
// and shows "-".
std::string date_of(std::time_t t) {
    if (t == 0) {
        return "-";
    }
    return to_text(QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

// A row that sorts by the key each cell keeps (counts as numbers, dates as times), not by its
// text; the first column keeps the book's place in the shelf's order.
class BookItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares the 64-bit sort_role keys of the column being sorted (column 0 when the row is in
    // no tree), so "9/20" sorts before "12/20" where text order would not. When either row lacks a
    // key, as in the name, author and source columns, Qt's text comparison decides.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, sort_role);
        const QVariant b = other.data(column, sort_role);
        if (a.isValid() && b.isValid()) {
            return a.toLongLong() < b.toLongLong();
        }
        return QTreeWidgetItem::operator<(other);
    }
    // sort_role holds a column's numeric key, and index_role holds, in column 0, the row's index
    // in books_.
    static constexpr int sort_role = Qt::UserRole + 7;
    static constexpr int index_role = Qt::UserRole + 8;
};

// "第5章 12%" of the chapter read last; "未读" before the first.
QString progress_of(const ShelfBook& b) {
    // Percent uses integer division: chapter 5 of 40 known gives 500/40 = 12. A book with no known
    // chapters shows 0%, and reading past the known count is capped at 100%.
    if (b.last_read <= 0) {
        return QStringLiteral("未读");
    }
    const int percent = b.chapters_known > 0 ? b.last_read * 100 / b.chapters_known : 0;
    return QStringLiteral("第%1章 %2%").arg(b.last_read).arg(std::min(percent, 100));
}

} // namespace

ShelfWindow::ShelfWindow(AppState& state, Prompter& prompter, QWidget* opener)
    : QWidget(nullptr), state_(state), prompter_(prompter) {
    setObjectName(QStringLiteral("书架窗口"));
    setWindowTitle(QStringLiteral("书架 - Tovani小说下载器"));
    auto* layout = new QVBoxLayout(this);
    list_ = make_report_list(this, {{QStringLiteral("书名"), 200},
                                    {QStringLiteral("作者"), 130},
                                    {QStringLiteral("书源"), 80},
                                    {QStringLiteral("已下载/章节"), 110},
                                    {QStringLiteral("最近更新"), 150},
                                    {QStringLiteral("阅读进度"), 110}});
    list_->setObjectName(QStringLiteral("书架列表"));
    list_->header()->setStretchLastSection(true);
    list_->setIconSize(QSize(24, 32)); // the covers
    // Shelf order until a heading is clicked; then by that column, either way.
    list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    list_->setSortingEnabled(true);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &ShelfWindow::continue_reading);
    layout->addWidget(list_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("书架状态"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* row = new QHBoxLayout;
    // Each label is both the button's text and its object name. The buttons are kept in buttons_
    // so set_busy can pass them all to show_busy.
    const std::pair<const char*, void (ShelfWindow::*)()> actions[] = {
        {"更新", &ShelfWindow::update_selected},   {"全部更新", &ShelfWindow::update_all},
        {"打开文件夹", &ShelfWindow::open_folder}, {"继续阅读", &ShelfWindow::continue_reading},
        {"移除", &ShelfWindow::remove_selected},
    };
    for (const auto& [label, slot] : actions) {
        auto* button = new QPushButton(QString::fromUtf8(label), this);
        button->setObjectName(QString::fromUtf8(label));
        connect(button, &QPushButton::clicked, this, slot);
        row->addWidget(button);
        buttons_.push_back(button);
    }
    layout->addLayout(row);
    resize(830, 420);
    place_window(this, opener);
    // Fills the list at once, so the window never opens empty when books exist.
    refresh();
}

void ShelfWindow::refresh() {
    // Clearing first means that either failure below leaves an empty list with the reason in the
    // status line.
    list_->clear();
    Outcome error;
    const std::unique_ptr<Shelf> shelf = Shelf::open(Shelf::default_path(), &error);
    if (!shelf) {
        books_.clear();
        status_->setText(from_text(error.reason));
        return;
    }
    Result<std::vector<ShelfBook>> read = shelf->books();
    // books_ takes the value even when the read failed. The list stays empty then, so no row
    // points into it.
    books_ = std::move(read.value);
    if (!read.ok()) {
        status_->setText(QStringLiteral("书架无法读取：") + from_text(read.outcome.reason));
        return;
    }
    const bool sorting = list_->isSortingEnabled();
    list_->setSortingEnabled(false); // rows keep their places while they are added
    QList<QTreeWidgetItem*> items;
    for (std::size_t i = 0; i < books_.size(); ++i) {
        const ShelfBook& b = books_[i];
        const BookSource* source = state_.sources.find(b.source);
        auto* item = new BookItem(
            QStringList{from_text(b.name), from_text(b.author),
                        from_text(source ? source_label(*source) : std::to_string(b.source)),
                        QStringLiteral("%1/%2").arg(b.chapters_downloaded).arg(b.chapters_known),
                        from_text(date_of(b.last_update)), progress_of(b)});
        // The index into books_ survives any re-sorting, and selected_row() relies on it.
        item->setData(0, BookItem::index_role, static_cast<qulonglong>(i));
        item->setData(3, BookItem::sort_role, b.chapters_downloaded);
        item->setData(4, BookItem::sort_role, static_cast<qlonglong>(b.last_update));
        // Keyed in tenths of a percent, finer than the shown text: chapter 5 of 40 gives 125.
        item->setData(5, BookItem::sort_role,
                      b.chapters_known > 0 ? b.last_read * 1000 / b.chapters_known : 0);
        if (source != nullptr) {
            item->setToolTip(2, from_text(source->site_root()));
        }
        QPixmap cover;
        if (!b.cover.empty() && cover.loadFromData(reinterpret_cast<const uchar*>(b.cover.data()),
                                                   static_cast<uint>(b.cover.size()))) {
            item->setIcon(0, QIcon(cover.scaled(list_->iconSize(), Qt::KeepAspectRatio,
                                                Qt::SmoothTransformation)));
        }
        items.append(item);
    }
    list_->addTopLevelItems(items);
    list_->setSortingEnabled(sorting);
    // While an update is running, a refresh keeps the "正在更新" notice instead of replacing it with
    // the book count.
    if (status_->text().isEmpty() || !busy_) {
        status_->setText(books_.empty() ? QStringLiteral("书架上还没有书：下载一本书后它就在这里。")
                                        : QStringLiteral("共 %1 本书").arg(books_.size()));
    }
}

int ShelfWindow::selected_row() const {
    // The book's place in books_, whatever order the list is sorted in.
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // Returns -1 when nothing is selected, and every caller checks for that before indexing
    // books_.
    return selected.isEmpty() ? -1 : selected.front()->data(0, BookItem::index_role).toInt();
}

void ShelfWindow::set_busy(bool busy) {
    busy_ = busy;
    show_busy(this, buttons_, busy);
}

void ShelfWindow::update_selected() {
    const int row = selected_row();
    // busy_ blocks starting a second update while one is running.
    if (row < 0 || busy_) {
        return;
    }
    update_books({books_[static_cast<std::size_t>(row)]});
}

void ShelfWindow::update_all() {
    if (!busy_ && !books_.empty()) {
        update_books(books_);
    }
}

void ShelfWindow::update_books(std::vector<ShelfBook> books) {
    set_busy(true);
    status_->setText(QStringLiteral("正在更新 %1 本书……").arg(books.size()));
    // The work lambda captures copies of the sources and books, so it reads no window state while
    // it runs. The second lambda turns the reports into one line per book, either the outcome text
    // or the number of new chapters.
    runner_.run([sources = state_.sources, books] { return tovani::update_books(sources, books); },
                [this](const std::vector<UpdateReport>& reports) {
                    QStringList lines;
                    for (const UpdateReport& r : reports) {
                        QString line = from_text(r.name) + QStringLiteral("：");
                        if (!r.outcome.ok()) {
                            line += from_text(outcome_text(r.outcome));
                        } else {
                            line += QStringLiteral("%1 个新章节").arg(r.new_chapters);
                        }
                        lines << line;
                    }
                    // Refresh runs before the report is written so the list shows the new counts.
                    // The report then replaces refresh's book count, and updated() is emitted only
                    // after that.
                    set_busy(false);
                    refresh();
                    status_->setText(lines.join(QStringLiteral("\n")));
                    emit updated();
                });
}

void ShelfWindow::open_folder() {
    const int row = selected_row();
    if (row < 0) {
        return;
    }
    const ShelfBook& b = books_[static_cast<std::size_t>(row)];
    // The folder opened is the download folder under the book's chosen base folder.
    const std::string base = chosen_or_desktop(b.base_folder);
    prompter_.open_folder(from_text(download_folder(base)));
}

void ShelfWindow::remove_selected() {
    const int row = selected_row();
    if (row < 0 || busy_) {
        return;
    }
    // Taken as a copy because refresh() below replaces books_, and b.name is still needed after
    // it.
    const ShelfBook b = books_[static_cast<std::size_t>(row)];
    if (!prompter_.ask(this,
                       {"从书架移除《" + b.name + "》？", MessageIcon::question, "系统提示"})) {
        return;
    }
    // This second question is asked only after the removal is confirmed. Answering no removes the
    // shelf entry but keeps the files.
    const bool files = prompter_.ask(this, {"是否同时删除这本书的文件（章节文件和 TXT、EPUB）？",
                                            MessageIcon::question, "系统提示"});
    Outcome error;
    const std::unique_ptr<Shelf> shelf = Shelf::open(Shelf::default_path(), &error);
    Outcome removed = shelf ? shelf->remove(b.id) : error;
    if (removed.ok() && files) {
        const std::string base = chosen_or_desktop(b.base_folder);
        // Only a failure to delete the book folder is reported. It turns an otherwise successful
        // removal into file_failed with the system's message, even though the shelf entry is
        // already gone.
        std::error_code ec;
        namespace fs = std::filesystem;
        fs::remove_all(fs::u8path(book_folder(base, b.name, b.author)), ec);
        for (const char* extension : {".txt", ".epub"}) {
            std::error_code ignored; // a format never made is no failure
            fs::remove(fs::u8path(book_file_path(base, b.name, b.author, extension)), ignored);
        }
        if (ec) {
            removed = {OutcomeKind::file_failed, 0, ec.message()};
        }
    }
    refresh();
    status_->setText(removed.ok() ? QStringLiteral("已移除《%1》").arg(from_text(b.name))
                                  : QStringLiteral("移除失败：") + from_text(removed.reason));
}

void ShelfWindow::continue_reading() {
    const int row = selected_row();
    if (row < 0) {
        return;
    }
    const ShelfBook& b = books_[static_cast<std::size_t>(row)];
    // A reader of this book that is open already comes to the front instead of a second one.
    if (auto open = state_.readers.find(b.id); open != state_.readers.end()) {
        if (QWidget* reader = open->second) {
            reader->show();
            reader->raise();
            reader->activateWindow();
            emit reader_opened(qobject_cast<ReaderWindow*>(reader));
            return;
        }
        state_.readers.erase(open);
    }
    // The chapter window takes its book from these state_ fields, so they must be set before it is
    // constructed.
    state_.selected_source = b.source;
    state_.book_link = b.link;
    state_.book_name = b.name;
    state_.book_author = b.author;
    auto* chapters = new ChapterWindow(state_, prompter_, nullptr, this);
    chapters->setAttribute(Qt::WA_DeleteOnClose);
    chapters->show();
    // A book never read (last_read 0) opens at chapter 1.
    const int last_read = std::max(1, b.last_read);
    // The reader opens on the chapter read last once the list has come.
    const std::int64_t id = b.id;
    connect(chapters, &ChapterWindow::chapters_loaded, this, [this, chapters, last_read, id] {
        // An empty chapter list opens no reader.
        if (chapters->row_count() == 0) {
            return;
        }
        // Clamped to the list length and converted to a 0-based row: last_read 50 with 40 rows
        // selects row 39.
        chapters->select_row(std::min(last_read, chapters->row_count()) - 1);
        ReaderWindow* reader = chapters->open_reader();
        // Recorded so that a later continue_reading on this book raises this reader instead of
        // opening another.
        state_.readers[id] = reader;
        emit reader_opened(reader);
    });
}

void ShelfWindow::closeEvent(QCloseEvent* event) {
    // Stores the window's place before closing so the next shelf window can reopen there.
    remember_window_place(this);
    QWidget::closeEvent(event);
}

} // namespace tovani::ui
