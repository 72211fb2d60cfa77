#pragma once
// "发现": a Legado source's categories (its explore list) and, for the one chosen, its books page
// by page; a book opens in the chapter window as a search result does.

#include <QWidget>

#include <vector>

#include "sources/book_source.h"
#include "sources/legado_operations.h"
#include "ui/background_runner.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace tovani::ui {

struct AppState;
class ChapterWindow;
class Prompter;

class ExploreWindow final : public QWidget {
    Q_OBJECT
public:
    /// Asks the source for its categories at once.
    ExploreWindow(AppState& state, Prompter& prompter, BookSource source,
                  QWidget* opener = nullptr);

    /// Shows page `page` of the books of category `row`.
    void open_category(int row, int page = 1);
    void next_page();
    void previous_page();
    /// Opens the chosen book's chapters.
    void open_book();

    bool is_busy() const { return busy_; }
    QListWidget* categories() const { return categories_; }
    QTreeWidget* books() const { return books_; }
    int page() const { return page_; }
    QString status() const;

signals:
    /// The categories or a page of books arrived (or failed, as the status line says).
    void loaded();
    void chapter_window_opened(tovani::ui::ChapterWindow* window);

private:
    void set_busy(bool busy);

    AppState& state_;
    Prompter& prompter_;
    BookSource source_;
    std::vector<ExploreCategory> entries_;
    std::vector<SearchHit> hits_;
    int category_ = -1;
    int page_ = 1;
    QListWidget* categories_ = nullptr;
    QTreeWidget* books_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    bool busy_ = false;
    BackgroundRunner runner_{this};
};

} // namespace tovani::ui
