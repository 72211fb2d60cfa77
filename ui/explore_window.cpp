/*
 * Shows a source's explore categories in a list and, for the chosen category, one page of books at
 * a time, each loaded through the background runner. The constructor asks for the categories at
 * once. Activating a category, or pressing a page button, calls open_category, which clears the
 * books and fetches that page. busy_ is true while a fetch runs and blocks new ones, and set_busy
 * re-derives which controls may be used from category_, page_ and hits_. Opening a book writes its
 * source, link, name and author into the shared AppState, then creates a ChapterWindow with that
 * state.
 */
#include "ui/explore_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "sources/outcome.h"
#include "ui/app_state.h"
#include "ui/chapter_window.h"
#include "ui/list_rows.h"
#include "ui/outcome_messages.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"
#include "ui/window_places.h"

namespace tovani::ui {

// The window has no Qt parent, so it is top-level; the opener is only passed to place_window.
ExploreWindow::ExploreWindow(AppState& state, Prompter& prompter, BookSource source,
                             QWidget* opener)
    : QWidget(nullptr), state_(state), prompter_(prompter), source_(std::move(source)) {
    setObjectName(QStringLiteral("发现窗口"));
    setWindowTitle(QStringLiteral("发现 - ") + from_text(source_label(source_)));
    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(this);
    categories_ = new QListWidget(split);
    categories_->setObjectName(QStringLiteral("分类列表"));
    connect(categories_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { open_category(categories_->row(item)); });
    // The books list is the splitter's second pane and takes the extra width through stretch
    // factor 1.
    books_ = make_report_list(split, {{QStringLiteral("序号"), 50},
                                      {QStringLiteral("书名"), 200},
                                      {QStringLiteral("作者"), 120},
                                      {QStringLiteral("分类"), 100},
                                      {QStringLiteral("最新章节"), 180}});
    books_->setObjectName(QStringLiteral("发现书籍"));
    books_->header()->setStretchLastSection(true);
    connect(books_, &QTreeWidget::itemActivated, this, [this] { open_book(); });
    split->addWidget(categories_);
    split->addWidget(books_);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    auto* row = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("发现状态"));
    status_->setTextFormat(Qt::PlainText);
    row->addWidget(status_, 1);
    previous_ = new QPushButton(QStringLiteral("上一页"), this);
    next_ = new QPushButton(QStringLiteral("下一页"), this);
    auto* open = new QPushButton(QStringLiteral("查看章节"), this);
    connect(previous_, &QPushButton::clicked, this, &ExploreWindow::previous_page);
    connect(next_, &QPushButton::clicked, this, &ExploreWindow::next_page);
    connect(open, &QPushButton::clicked, this, &ExploreWindow::open_book);
    for (QPushButton* b : {previous_, next_, open}) {
        row->addWidget(b);
    }
    layout->addLayout(row);
    resize(860, 520);
    place_window(this, opener);

    // The window starts busy, so the categories and page buttons stay disabled until the category
    // list arrives.
    set_busy(true);
    status_->setText(QStringLiteral("正在读取分类……"));
    runner_.run([source = source_] { return legado_explore_categories(source); },
                [this](const Result<std::vector<ExploreCategory>>& read) {
                    set_busy(false);
                    entries_ = read.value;
                    // Row i of categories_ is entries_[i]; open_category relies on this to map an
                    // activated row back to its entry.
                    for (const ExploreCategory& c : entries_) {
                        auto* item = new QListWidgetItem(from_text(c.title), categories_);
                        if (c.url.empty()) {
                            // A heading of the list: shown, not opened.
                            item->setFlags(Qt::ItemIsEnabled);
                            QFont bold = item->font();
                            bold.setBold(true);
                            item->setFont(bold);
                        }
                    }
                    // On failure the status gives the outcome's text. Otherwise it gives the
                    // category count, or says the source has none.
                    if (!read.ok()) {
                        status_->setText(QStringLiteral("无法读取发现：") +
                                         from_text(outcome_text(read.outcome)));
                    } else {
                        status_->setText(entries_.empty()
                                             ? QStringLiteral("这个书源没有发现")
                                             : QStringLiteral("%1 个分类").arg(entries_.size()));
                    }
                    emit loaded();
                });
}

QString ExploreWindow::status() const {
    return status_->text();
}

void ExploreWindow::set_busy(bool busy) {
    busy_ = busy;
    categories_->setEnabled(!busy);
    // Previous is enabled only from page 2 up, and next only while the current page had hits, so
    // an empty page ends paging. For example, page 1 with 20 hits gives previous off and next on.
    previous_->setEnabled(!busy && category_ >= 0 && page_ > 1);
    next_->setEnabled(!busy && category_ >= 0 && !hits_.empty());
    if (busy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void ExploreWindow::open_category(int row, int page) {
    // A running fetch, a row out of range, a heading entry (empty url) or a page below 1 each
    // return with nothing changed. So previous_page on page 1 asks for page 0 and does nothing.
    if (busy_ || row < 0 || row >= static_cast<int>(entries_.size()) ||
        entries_[static_cast<std::size_t>(row)].url.empty() || page < 1) {
        return;
    }
    // category_ and page_ are updated before the fetch, so the buttons and the next or previous
    // page follow this request.
    category_ = row;
    page_ = page;
    categories_->setCurrentRow(row);
    books_->clear();
    hits_.clear();
    set_busy(true);
    // The category is copied, so both lambdas keep their own copy while the fetch runs.
    const ExploreCategory category = entries_[static_cast<std::size_t>(row)];
    status_->setText(
        QStringLiteral("正在读取 %1 第 %2 页……").arg(from_text(category.title)).arg(page));
    runner_.run(
        [source = source_, category, page] { return legado_explore(source, category, page); },
        [this, category, page](const SearchOutcome& outcome) {
            // Rows are appended in hits_ order, so a row's index in books_ is its index in hits_,
            // which open_book relies on.
            hits_ = outcome.hits;
            std::vector<std::vector<std::string>> rows;
            for (const SearchHit& h : hits_) {
                rows.push_back(
                    {std::to_string(h.number), h.name, h.author, h.kind, h.last_chapter});
            }
            append_rows(books_, rows);
            set_busy(false);
            // no_match counts as success here and is shown as a page with zero books; any other
            // failure shows failure_text.
            if (outcome.outcome.ok() || outcome.outcome.kind == OutcomeKind::no_match) {
                status_->setText(QStringLiteral("%1 第 %2 页：%3 本书")
                                     .arg(from_text(category.title))
                                     .arg(page)
                                     .arg(hits_.size()));
            } else {
                status_->setText(from_text(failure_text(source_, outcome.outcome)));
            }
            emit loaded();
        });
}

// While category_ is still -1, open_category rejects the row, so the page buttons do nothing
// before a category is chosen.
void ExploreWindow::next_page() {
    open_category(category_, page_ + 1);
}

void ExploreWindow::previous_page() {
    open_category(category_, page_ - 1);
}

void ExploreWindow::open_book() {
    const QList<QTreeWidgetItem*> chosen = books_->selectedItems();
    if (chosen.isEmpty()) {
        return;
    }
    // The selected item is mapped back to hits_ by its top-level index; an index outside hits_
    // returns silently.
    const int row = books_->indexOfTopLevelItem(chosen.front());
    if (row < 0 || row >= static_cast<int>(hits_.size())) {
        return;
    }
    const SearchHit& hit = hits_[static_cast<std::size_t>(row)];
    // These four fields of the shared state are overwritten before the ChapterWindow is built with
    // that state.
    state_.selected_source = source_.id();
    state_.book_link = hit.link;
    state_.book_name = hit.name;
    state_.book_author = hit.author;
    // WA_DeleteOnClose makes the window free itself when closed; the signal passes the pointer to
    // listeners.
    auto* window = new ChapterWindow(state_, prompter_, nullptr, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    emit chapter_window_opened(window);
}

} // namespace tovani::ui
