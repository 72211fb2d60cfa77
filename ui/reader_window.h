#pragma once
// Reads the chapters of the book open in a chapter window (from this machine when it keeps
// them, else from the site) or of a book file: previous and next chapter, jumping to a number,
// a chapter list beside the text, font size and typography, three colour schemes, search in the
// chapter, bookmarks, full screen, and saving the shown chapter. The keyboard pages through the
// text (PgUp, PgDn, Space, arrows) and the chapters (Ctrl+Left, Ctrl+Right); Ctrl+= and Ctrl+-
// change the font size. Notices go to the status bar. Typography, colour scheme and the
// window's place are remembered, and so are the place read last and the bookmarks of a book.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "sources/book_source.h"
#include "ui/background_runner.h"
#include "ui/reader_bookmarks.h"
#include "ui/reader_typography.h"
#include "workflow/book_file_reader.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTextEdit;

namespace tovani::ui {

struct AppState;
class ChapterWindow;
class Prompter;

class ReaderWindow final : public QWidget {
    Q_OBJECT
public:
    /// Opens the chapter of `chapters`' selected row. The reader reads that window's list on
    /// every jump; once the chapter window has closed, every number is out of range.
    ReaderWindow(AppState& state, Prompter& prompter, ChapterWindow* chapters,
                 QWidget* parent = nullptr);
    /// Reads a book file opened whole (a TXT or EPUB), from where it was left last (books are
    /// told apart by their titles), else from its first chapter.
    ReaderWindow(AppState& state, Prompter& prompter, std::shared_ptr<const OpenedBook> book,
                 QWidget* parent = nullptr);
    ~ReaderWindow() override;

    /// Opens the chapter whose number is in the chapter number box.
    void jump();
    void next_chapter();
    void previous_chapter();
    /// Changes the size by `delta` points, within 8 to 48.
    void change_font_size(int delta);
    /// Sets the text as `typography` says (clamped) and remembers it for every reader.
    void set_typography(const Typography& typography);
    const Typography& typography() const { return typography_; }
    /// 排版: the dialog that changes the typography while the text shows it.
    void edit_typography();
    /// 0 默认色, 1 护眼色, 2 夜间色; any other index changes nothing.
    void apply_colour_scheme(int index);
    /// Writes the shown chapter as a chapter file and says where.
    void save_chapter();

    /// Shows or hides the chapter list beside the text (remembered for the next reader).
    void show_chapter_list(bool shown);
    bool chapter_list_shown() const;
    void toggle_full_screen();

    /// Opens the search bar with the word under the cursor selected (Ctrl+F).
    void start_find();
    /// Selects the next (or previous) place of the search bar's text in the chapter, going round
    /// at the end; says "未找到" in the status bar when there is none.
    bool find_next(bool backwards = false);

    /// Marks the place on screen in this book's bookmarks.
    void add_bookmark();
    /// Opens the chapter of the book's bookmark `index` at its place.
    void open_bookmark(int index);
    std::vector<Bookmark> bookmarks() const;

    /// The notice the status bar shows now ("" when none).
    QString notice() const;

    bool is_busy() const { return busy_; }
    /// The shown chapter's text.
    const std::string& shown_text() const { return shown_text_; }
    /// The number of the chapter shown (1-based); 0 before the first one.
    int shown_number() const { return shown_number_; }
    /// Whether the chapter shown came from this machine (the shelf or a chapter file).
    bool shown_kept() const { return shown_kept_; }
    /// The position in the chapter's text of the first character on screen.
    int top_position() const;
    int font_size() const;

signals:
    /// A chapter's text has been put into the text box.
    void chapter_shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    /// Opens chapter `number` (1-based) of the chapter window's list.
    void open_chapter(int number);
    void load(const ChapterEntry& chapter, int number);
    std::string book_link() const;
    void set_busy(bool busy);
    int chapter_count() const;
    /// The key under which this book's place and bookmarks are kept.
    QString book_key() const;
    void notify(const QString& text);
    void show_caption(const std::string& caption, int number);
    void show_text(const std::string& text);
    /// Brings the line holding character `position` to the top of the text box.
    void scroll_to(int position);
    void fill_chapter_list();
    void mark_current_chapter();
    void make_menus();

    AppState& state_;
    Prompter& prompter_;
    QPointer<ChapterWindow> chapters_;
    BookSource source_;
    std::string shown_text_;
    std::string caption_; ///< name of the chapter shown
    int shown_number_ = 0;
    struct Place {
        int chapter = 0;
        int position = 0;
    };
    /// Where the next chapter shown opens when it is this chapter: the place left last, a
    /// bookmark's place.
    std::optional<Place> pending_place_;
    bool shown_kept_ = false;
    Typography typography_;
    std::shared_ptr<const OpenedBook> file_book_; ///< a book file being read, or null

    QLabel* title_ = nullptr;
    QTextEdit* text_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QListWidget* chapter_list_ = nullptr;
    QWidget* find_bar_ = nullptr;
    QLineEdit* find_box_ = nullptr;
    QStatusBar* status_ = nullptr;
    QMenu* bookmark_menu_ = nullptr;
    QAction* list_action_ = nullptr;
    QAction* full_screen_action_ = nullptr;
    QGroupBox* group_ = nullptr;
    QLabel* count_label_ = nullptr;
    QLabel* di_label_ = nullptr;
    QLineEdit* number_ = nullptr;
    QPushButton* jump_button_ = nullptr;
    QPushButton* previous_button_ = nullptr;
    QPushButton* next_button_ = nullptr;
    QLabel* font_label_ = nullptr;
    QPushButton* larger_ = nullptr;
    QPushButton* smaller_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QComboBox* colours_ = nullptr;
    bool busy_ = false;
    BackgroundRunner runner_{this};
};

} // namespace tovani::ui
