/*
 * Shows one chapter at a time, either of a web book listed by a ChapterWindow or of a book file
 * held whole in an OpenedBook. open_chapter sets the caption and calls load. For a file, load
 * takes the text at once; otherwise a background runner tries the shelf, then the book's chapter
 * file, and only then the site. show_text then fills the box, applies typography again and scrolls
 * to any pending place. The place read last and the bookmarks are kept in QSettings under a key
 * hashed from the source id and book link. Typography, colours and whether the chapter list shows
 * are shared by every reader.
 */
#include "ui/reader_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCryptographicHash>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "shelf/shelf.h"
#include "sources/chapter_text.h"
#include "store/store.h"
#include "text/encoding.h"
#include "ui/app_state.h"
#include "ui/busy_look.h"
#include "ui/chapter_save.h"
#include "ui/chapter_window.h"
#include "ui/fonts.h"
#include "ui/outcome_messages.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"
#include "ui/typography_dialog.h"
#include "ui/window_places.h"

namespace tovani::ui {
namespace {

struct ColourScheme {
    QColor background;
    QColor text;
};

// The order matches the colour box's entries and the stored "reader/colours" index. The
// constructor clamps that index to 0..2, one per entry here.
const ColourScheme colour_schemes[] = {
    {QColor(203, 169, 123), Qt::black},          // 默认色
    {QColor(204, 232, 207), Qt::black},          // 护眼色
    {QColor(25, 25, 33), QColor(133, 133, 143)}, // 夜间色
};

// How long a notice stays in the status bar, in milliseconds.
constexpr int notice_time = 10000;
// How many characters of the marked text a bookmark's label shows.
constexpr int bookmark_words = 16;

// The toolbar's controls keep the widths they always had; the row is 40 pixels high.
QPushButton* make_button(const QString& text, const char* name, QWidget* parent, int width) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // The size is fixed so the row keeps its layout whatever the button's text or font.
    button->setFixedSize(width, 40);
    // The keys page through the text: buttons never keep the focus from it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Remembers that `number` is the chapter read last of the book, when the book is on the shelf.
void remember_last_read(Shelf* shelf, int source, const std::string& book_link, int number) {
    // Shelf::open may give no shelf, and then nothing is recorded.
    if (shelf == nullptr) {
        return;
    }
    // value is empty for a book not on the shelf, which is left alone.
    if (const auto book = shelf->find_by_link(source, book_link); book.value) {
        shelf->set_last_read(book.value->id, number);
    }
}

// What names a book in the settings: the place read last is kept under
// "reader/places/<key>", its bookmarks under "reader/bookmarks/<key>".
QString book_hash(int source, const std::string& book_link) {
    // The SHA-1 of "<source> <link>" is taken: source 3 with link "x" hashes "3 x". The first 16
    // hex digits make a key without the '/' that links hold and QSettings reads as a group
    // separator.
    const QByteArray id = QCryptographicHash::hash(QByteArray::number(source) + ' ' +
                                                       QByteArray::fromStdString(book_link),
                                                   QCryptographicHash::Sha1);
    return QString::fromLatin1(id.toHex().left(16));
}

QString place_key(const QString& book_key) {
    return QStringLiteral("reader/places/") + book_key;
}

struct Loaded {
    ChapterTextResult chapter;
    int number = 0;
    bool kept = false; ///< read from this machine, not from the site
};

// The book a reader shows, as this machine may keep it.
struct KeptBook {
    int source = 0;
    std::string link;
    std::string name;
    std::string author;
    std::string base_folder; ///< where downloads go when the shelf does not say
};

// The chapter's text as this machine keeps it: on the shelf, else in the book's chapter file
// (the one of the same number and name), else nothing and the site is asked.
std::optional<std::string> kept_text(Shelf* shelf, const KeptBook& book,
                                     const ChapterEntry& chapter, int number) {
    // Chapter files are looked for under the download folder unless the shelf names the book's own
    // base folder.
    std::string base = book.base_folder;
    if (shelf != nullptr) {
        // A book without a name is found by source and link, and a named one by name and author.
        auto found = book.name.empty() ? shelf->find_by_link(book.source, book.link)
                                       : shelf->find(book.name, book.author);
        if (found.value) {
            base = found.value->base_folder;
            if (auto text = shelf->text(found.value->id, chapter.link); text.value) {
                return std::move(*text.value);
            }
        }
    }
    // Without a name there is no chapter file path to build, so the site is asked.
    if (book.name.empty()) {
        return std::nullopt;
    }
    const std::string path = chapter_file_path(
        book_folder(chosen_or_desktop(base), book.name, book.author), number, chapter.name);
    std::string text;
    // An empty file counts as absent, so the site is asked instead.
    if (file_exists(path) && read_chapter_file(path, text) && !text.empty()) {
        return text;
    }
    return std::nullopt;
}

} // namespace

ReaderWindow::ReaderWindow(AppState& state, Prompter& prompter, ChapterWindow* chapters,
                           QWidget* parent)
    : QWidget(parent), state_(state), prompter_(prompter), chapters_(chapters),
      source_(chapters != nullptr ? chapters->source() : BookSource{}) {
    setObjectName(QStringLiteral("阅读窗口"));
    if (parent != nullptr) {
        // Qt::Window makes the reader a top-level window of its own while the parent still owns
        // it.
        setWindowFlag(Qt::Window);
    }
    // The background is filled so the Window colour set by apply_colour_scheme paints the whole
    // reader.
    setAutoFillBackground(true);
    QSettings settings;

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("chapter_title"));
    title_->setFixedHeight(36);
    title_->setAlignment(Qt::AlignCenter);
    // Chapter names come from sites and must never be read as markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(hei_font(14));

    text_ = new QTextEdit(this);
    text_->setObjectName(QStringLiteral("text_box"));
    text_->setReadOnly(true);
    text_->setUndoRedoEnabled(false);
    text_->setAcceptRichText(false);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setMinimumSize(200, 120);
    // Routes the text box's key presses through eventFilter for Space paging and turning to the
    // next chapter.
    text_->installEventFilter(this);
    typography_ = Typography::load();
    // Applied here to the empty document; show_text applies it again after each chapter's text is
    // set.
    apply_typography(text_, typography_);

    // The chapter list beside the text, filled when it is first shown.
    chapter_list_ = new QListWidget(this);
    chapter_list_->setObjectName(QStringLiteral("chapter_list"));
    chapter_list_->setFocusPolicy(Qt::NoFocus);
    chapter_list_->setUniformItemSizes(true); // thousands of rows stay quick
    chapter_list_->setMinimumWidth(120);
    chapter_list_->hide();
    auto open_row = [this](QListWidgetItem* item) {
        // Rows are 0-based and chapters 1-based. Clicking the chapter already shown, or any row
        // while a load runs, does nothing.
        const int number = chapter_list_->row(item) + 1;
        if (!busy_ && number != shown_number_) {
            open_chapter(number);
        }
    };
    connect(chapter_list_, &QListWidget::itemClicked, this, open_row);
    connect(chapter_list_, &QListWidget::itemActivated, this, open_row);

    auto* page = new QWidget(this);
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(0);
    page_layout->addWidget(title_);
    page_layout->addWidget(text_, 1);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(chapter_list_);
    splitter_->addWidget(page);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({200, 575});

    // The search bar, under the text while a search is on.
    find_bar_ = new QWidget(this);
    find_bar_->setObjectName(QStringLiteral("find_bar"));
    find_box_ = new QLineEdit(find_bar_);
    find_box_->setObjectName(QStringLiteral("find_box"));
    find_box_->setPlaceholderText(QStringLiteral("在本章中查找"));
    find_box_->installEventFilter(this);
    auto* find_previous = new QPushButton(QStringLiteral("上一个"), find_bar_);
    find_previous->setObjectName(QStringLiteral("find_previous"));
    auto* find_following = new QPushButton(QStringLiteral("下一个"), find_bar_);
    find_following->setObjectName(QStringLiteral("find_next"));
    auto* find_close = new QPushButton(QStringLiteral("关闭"), find_bar_);
    find_close->setObjectName(QStringLiteral("find_close"));
    // The buttons never take focus, so the search box or the text keeps the keys while they are
    // clicked.
    for (QPushButton* b : {find_previous, find_following, find_close}) {
        b->setFocusPolicy(Qt::NoFocus);
    }
    auto* find_layout = new QHBoxLayout(find_bar_);
    find_layout->setContentsMargins(8, 4, 8, 4);
    find_layout->addWidget(new QLabel(QStringLiteral("查找"), find_bar_));
    find_layout->addWidget(find_box_, 1);
    find_layout->addWidget(find_previous);
    find_layout->addWidget(find_following);
    find_layout->addWidget(find_close);
    find_bar_->hide();
    connect(find_box_, &QLineEdit::returnPressed, this, [this] { find_next(); });
    connect(find_following, &QPushButton::clicked, this, [this] { find_next(); });
    connect(find_previous, &QPushButton::clicked, this, [this] { find_next(true); });
    connect(find_close, &QPushButton::clicked, this, [this] {
        find_bar_->hide();
        text_->setFocus();
    });

    // The row of controls under the text, each as wide as it always was.
    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("toolbar"));
    count_label_ = new QLabel(group_);
    count_label_->setObjectName(QStringLiteral("count_label"));
    count_label_->setMinimumWidth(96);
    di_label_ = new QLabel(QStringLiteral("第"), group_);
    di_label_->setFixedWidth(24);
    number_ = new QLineEdit(group_);
    number_->setObjectName(QStringLiteral("chapter_number"));
    number_->setFixedSize(56, 40);
    jump_button_ = make_button(QStringLiteral("跳转"), "jump", group_, 52);
    previous_button_ = make_button(QStringLiteral("上一章"), "previous", group_, 72);
    next_button_ = make_button(QStringLiteral("下一章"), "next", group_, 72);
    font_label_ = new QLabel(QStringLiteral("字体大小"), group_);
    font_label_->setFixedWidth(70);
    larger_ = make_button(QStringLiteral("+"), "larger", group_, 38);
    smaller_ = make_button(QStringLiteral("-"), "smaller", group_, 38);
    save_button_ = make_button(QStringLiteral("下载本章"), "save", group_, 96);
    colours_ = new QComboBox(group_);
    colours_->setObjectName(QStringLiteral("colours"));
    colours_->setFixedSize(116, 32);
    colours_->setFocusPolicy(Qt::NoFocus);
    colours_->addItems(
        {QStringLiteral("默认色"), QStringLiteral("护眼色"), QStringLiteral("夜间色")});
    // The gaps between them are those of the row as it always looked.
    const std::pair<QWidget*, int> controls[] = {
        {count_label_, 0},     {di_label_, 0},    {number_, 0},     {jump_button_, 4},
        {previous_button_, 4}, {next_button_, 4}, {font_label_, 8}, {larger_, 0},
        {smaller_, 2},         {save_button_, 4}, {colours_, 4}};
    auto* row = new QHBoxLayout(group_);
    row->setContentsMargins(8, 8, 7, 3);
    row->setSpacing(0);
    for (const auto& [control, gap] : controls) {
        row->addSpacing(gap);
        // The colour box is 32 pixels high in a 40-pixel row and sits at the row's top.
        row->addWidget(control, 0, control == colours_ ? Qt::AlignTop : Qt::Alignment());
    }
    row->addStretch(1);

    status_ = new QStatusBar(this);
    status_->setObjectName(QStringLiteral("status_bar"));
    status_->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter_, 1);
    layout->addWidget(find_bar_);
    layout->addWidget(group_);
    layout->addWidget(status_);
    make_menus();

    connect(jump_button_, &QPushButton::clicked, this, &ReaderWindow::jump);
    connect(number_, &QLineEdit::returnPressed, this, &ReaderWindow::jump);
    connect(previous_button_, &QPushButton::clicked, this, &ReaderWindow::previous_chapter);
    connect(next_button_, &QPushButton::clicked, this, &ReaderWindow::next_chapter);
    connect(larger_, &QPushButton::clicked, this, [this] { change_font_size(1); });
    connect(smaller_, &QPushButton::clicked, this, [this] { change_font_size(-1); });
    connect(save_button_, &QPushButton::clicked, this, &ReaderWindow::save_chapter);
    connect(colours_, &QComboBox::activated, this, &ReaderWindow::apply_colour_scheme);

    // The stored index is clamped to the three schemes, so a stray value in the settings cannot
    // index past the table.
    const int scheme =
        std::clamp(settings.value(QStringLiteral("reader/colours"), 0).toInt(), 0, 2);
    colours_->setCurrentIndex(scheme);
    apply_colour_scheme(scheme);

    // The text and its toolbar as large as they always were, with the menu and status bars.
    move(50, 50);
    resize(775,
           751 + QWidget::layout()->menuBar()->sizeHint().height() + status_->sizeHint().height());
    place_window(this, chapters);
    // For a book file, file_book_ is not set yet here, so the list gets nothing now and the file
    // constructor fills it.
    show_chapter_list(settings.value(QStringLiteral("reader/chapter_list"), false).toBool());
    if (chapters != nullptr) {
        // Once the chapter window has gone, its list is gone with it.
        connect(chapters, &QObject::destroyed, chapter_list_, &QListWidget::clear);
    }

    // selected_row is -1 when nothing is selected. The box then shows 0 and no chapter opens.
    const int first = chapters != nullptr ? chapters->selected_row() : -1;
    count_label_->setText(QStringLiteral("共%1章").arg(chapter_count()));
    number_->setText(QString::number(first + 1));
    text_->setFocus();
    if (first >= 0) {
        const QStringList place = settings.value(place_key(book_key())).toString().split(':');
        // The place is kept only when it has exactly two fields. show_text uses it only if its
        // chapter is the one opened, so a place in another chapter is dropped.
        if (place.size() == 2) {
            pending_place_ = Place{place[0].toInt(), place[1].toInt()};
        }
        open_chapter(first + 1);
    }
}

ReaderWindow::ReaderWindow(AppState& state, Prompter& prompter,
                           std::shared_ptr<const OpenedBook> book, QWidget* parent)
    : ReaderWindow(state, prompter, static_cast<ChapterWindow*>(nullptr), parent) {
    file_book_ = std::move(book);
    save_button_->hide(); // the chapters are on this machine already
    count_label_->setText(QStringLiteral("共%1章").arg(chapter_count()));
    if (chapter_list_shown()) {
        fill_chapter_list();
    }
    if (chapter_count() > 0) {
        // The book opens at the chapter and place it was left, else at its start.
        int first = 1;
        const QStringList place = QSettings().value(place_key(book_key())).toString().split(':');
        // Here the stored place also picks the chapter to open, so its chapter must lie within
        // 1..chapter_count.
        if (place.size() == 2 && place[0].toInt() >= 1 && place[0].toInt() <= chapter_count()) {
            pending_place_ = Place{place[0].toInt(), place[1].toInt()};
            first = pending_place_->chapter;
        }
        open_chapter(first);
    }
}

ReaderWindow::~ReaderWindow() = default;

void ReaderWindow::make_menus() {
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("menu_bar"));
    layout()->setMenuBar(bar);
    // Each action also goes on the window itself, with a window-wide shortcut context, so its keys
    // work wherever the focus is.
    auto add = [this](QMenu* menu, const QString& text, const QList<QKeySequence>& keys, auto act) {
        QAction* action = menu->addAction(text);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action); // the key works wherever the focus is in the window
        connect(action, &QAction::triggered, this, act);
        return action;
    };
    QMenu* chapters = bar->addMenu(QStringLiteral("章节(&C)"));
    list_action_ = add(chapters, QStringLiteral("目录"), {QKeySequence(Qt::CTRL | Qt::Key_L)},
                       [this](bool on) { show_chapter_list(on); });
    list_action_->setCheckable(true);
    chapters->addSeparator();
    add(chapters, QStringLiteral("上一章"), {QKeySequence(Qt::CTRL | Qt::Key_Left)},
        [this] { previous_chapter(); });
    add(chapters, QStringLiteral("下一章"), {QKeySequence(Qt::CTRL | Qt::Key_Right)},
        [this] { next_chapter(); });
    add(chapters, QStringLiteral("跳转到第…章"), {QKeySequence(Qt::CTRL | Qt::Key_G)}, [this] {
        number_->setFocus();
        number_->selectAll();
    });
    add(chapters, QStringLiteral("下载本章"), {QKeySequence(Qt::CTRL | Qt::Key_S)},
        [this] { save_chapter(); });

    QMenu* find = bar->addMenu(QStringLiteral("查找(&F)"));
    add(find, QStringLiteral("查找"), {QKeySequence(Qt::CTRL | Qt::Key_F)},
        [this] { start_find(); });
    add(find, QStringLiteral("查找下一个"), {QKeySequence(Qt::Key_F3)}, [this] { find_next(); });
    add(find, QStringLiteral("查找上一个"), {QKeySequence(Qt::SHIFT | Qt::Key_F3)},
        [this] { find_next(true); });

    bookmark_menu_ = bar->addMenu(QStringLiteral("书签(&B)"));
    QAction* mark = add(bookmark_menu_, QStringLiteral("添加书签"),
                        {QKeySequence(Qt::CTRL | Qt::Key_D)}, [this] { add_bookmark(); });
    // The list is read again each time the menu opens: another reader of the book may have
    // added to it.
    connect(bookmark_menu_, &QMenu::aboutToShow, this, [this, mark] {
        // Every action but "添加书签" is removed, old separators included, so the list is rebuilt from
        // nothing. deleteLater keeps the actions alive until control returns to the event loop.
        for (QAction* a : bookmark_menu_->actions()) {
            if (a != mark) {
                bookmark_menu_->removeAction(a);
                a->deleteLater();
            }
        }
        bookmark_menu_->addSeparator();
        const std::vector<Bookmark> kept = bookmarks();
        if (kept.empty()) {
            bookmark_menu_->addAction(QStringLiteral("（没有书签）"))->setEnabled(false);
        }
        // open_bookmark reads the list again and returns for an index that is out of range.
        for (std::size_t i = 0; i < kept.size(); ++i) {
            connect(bookmark_menu_->addAction(kept[i].label), &QAction::triggered, this,
                    [this, i] { open_bookmark(static_cast<int>(i)); });
        }
        if (!kept.empty()) {
            bookmark_menu_->addSeparator();
            connect(bookmark_menu_->addAction(QStringLiteral("清除本书书签")), &QAction::triggered,
                    this, [this] {
                        // An empty list makes save_bookmarks remove the book's key.
                        save_bookmarks(book_key(), {});
                        notify(QStringLiteral("已清除本书书签"));
                    });
        }
    });

    QMenu* view = bar->addMenu(QStringLiteral("视图(&V)"));
    add(view, QStringLiteral("排版…"), {QKeySequence(Qt::CTRL | Qt::Key_P)},
        [this] { edit_typography(); });
    add(view, QStringLiteral("放大字体"),
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)},
        [this] { change_font_size(1); });
    add(view, QStringLiteral("缩小字体"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
        [this] { change_font_size(-1); });
    full_screen_action_ = add(view, QStringLiteral("全屏"), {QKeySequence(Qt::Key_F11)},
                              [this] { toggle_full_screen(); });
    full_screen_action_->setCheckable(true);
}

int ReaderWindow::chapter_count() const {
    // A book file's own chapters come first. Without one, the chapter window's rows are counted,
    // and there are none without a window.
    if (file_book_) {
        return static_cast<int>(file_book_->chapters.size());
    }
    return chapters_ != nullptr ? chapters_->row_count() : 0;
}

int ReaderWindow::font_size() const {
    // This is the text box's real font, which apply_typography set from the clamped size.
    return text_->font().pointSize();
}

QString ReaderWindow::notice() const {
    return status_->currentMessage();
}

void ReaderWindow::notify(const QString& text) {
    status_->showMessage(text, notice_time);
}

void ReaderWindow::set_busy(bool busy) {
    busy_ = busy;
    show_busy(this,
              {number_, jump_button_, previous_button_, next_button_, save_button_, chapter_list_},
              busy);
}

void ReaderWindow::show_caption(const std::string& caption, int number) {
    // caption_ is kept for save_chapter and for bookmark labels.
    caption_ = caption;
    setWindowTitle(from_text(caption_));
    title_->setText(from_text(caption_));
    number_->setText(QString::number(number));
}

void ReaderWindow::open_chapter(int number) {
    // number is 1-based and must lie in 1..chapter_count. A web book needs chapters_, and a file
    // chapter has an empty link.
    const ChapterEntry entry =
        file_book_ ? ChapterEntry{number,
                                  file_book_->chapters[static_cast<std::size_t>(number - 1)].name,
                                  {}}
                   : chapters_->chapter_at(number - 1);
    // The caption changes before the load starts. If the load fails, the callback puts the shown
    // chapter's caption back.
    show_caption(entry.name, number);
    load(entry, number);
}

void ReaderWindow::show_text(const std::string& text) {
    // The raw text is kept, before display_text changes it, for save_chapter.
    shown_text_ = text;
    text_->setPlainText(display_text(shown_text_));
    apply_typography(text_, typography_);
    // Every chapter starts at its top, but one opened for a place (the one left last, a
    // bookmark's) opens there.
    text_->verticalScrollBar()->setValue(0);
    text_->moveCursor(QTextCursor::Start);
    // The place applies only when its chapter is the one now shown. It is reset in every case, so
    // it never carries over to a later chapter.
    if (pending_place_ && pending_place_->chapter == shown_number_) {
        scroll_to(pending_place_->position);
    }
    pending_place_.reset();
    mark_current_chapter();
}

void ReaderWindow::scroll_to(int position) {
    // The line that holds that character comes to the top: past it, then back as little as
    // shows it.
    QTextCursor at(text_->document());
    // characterCount counts a final paragraph separator, so count - 1 is the last position: 5000
    // in a 3000-character document becomes 2999.
    at.setPosition(std::clamp(position, 0, text_->document()->characterCount() - 1));
    text_->setTextCursor(at);
    QScrollBar* bar = text_->verticalScrollBar();
    if (position <= 0) {
        bar->setValue(0); // the very top, margin included
        return;
    }
    // Going to the bottom first makes ensureCursorVisible scroll back up only until the cursor's
    // line reaches the top edge.
    bar->setValue(bar->maximum());
    text_->ensureCursorVisible();
}

void ReaderWindow::load(const ChapterEntry& chapter, int number) {
    if (file_book_) {
        // A book file opened whole: its chapters are at hand.
        shown_number_ = number;
        shown_kept_ = true;
        show_text(file_book_->chapters[static_cast<std::size_t>(number - 1)].text);
        emit chapter_shown();
        return;
    }
    // Busy is set before the work starts, so navigation is refused until the callback clears it.
    set_busy(true);
    KeptBook book;
    book.source = source_.id();
    if (chapters_ != nullptr) {
        book.link = chapters_->book_link();
        book.name = chapters_->book_name();
        book.author = chapters_->book_author();
    }
    book.base_folder = state_.download_base;
    runner_.run(
        [source = source_, chapter, number, book] {
            Loaded loaded{{}, number};
            // Opened once for both: the kept text, and the place read last.
            const std::unique_ptr<Shelf> shelf = Shelf::open(Shelf::default_path());
            if (std::optional<std::string> text = kept_text(shelf.get(), book, chapter, number)) {
                loaded.chapter.text = std::move(*text);
                loaded.kept = true;
            } else {
                loaded.chapter = fetch_chapter_text(source, chapter.link);
            }
            // The last chapter read is recorded for kept and fetched text alike, but only when the
            // text was got.
            if (loaded.chapter.outcome.ok()) {
                remember_last_read(shelf.get(), source.id(), book.link, number);
            }
            return loaded;
        },
        [this, name = chapter.name](const Loaded& loaded) {
            set_busy(false);
            if (!loaded.chapter.outcome.ok()) {
                // The chapter shown stays, with its number and name; the status bar says why.
                if (shown_number_ > 0 && chapters_ != nullptr &&
                    shown_number_ <= chapters_->row_count()) {
                    show_caption(chapters_->chapter_at(shown_number_ - 1).name, shown_number_);
                }
                QString why = from_text(failure_message(source_, loaded.chapter.outcome).text);
                // The failure text may run to two lines, and the status bar shows one.
                why.replace(QLatin1Char('\n'), QLatin1Char(' '));
                notify(QStringLiteral("“%1”未能打开：%2").arg(from_text(name), why));
                pending_place_.reset();
                emit chapter_shown();
                return;
            }
            // shown_number_ changes only on success, so a failed load leaves the chapter before it
            // as the current one.
            shown_number_ = loaded.number;
            shown_kept_ = loaded.kept;
            show_text(loaded.chapter.text);
            emit chapter_shown();
        });
}

void ReaderWindow::jump() {
    if (busy_) {
        return;
    }
    // Text such as "abc" gives 0, which the range check turns away.
    const int n = number_->text().trimmed().toInt(); // 0 when it is not a number
    if (n < 1 || n > chapter_count()) {
        prompter_.inform(this, ui_message("请输入正确的章节数！", MessageIcon::error));
        return;
    }
    open_chapter(n);
}

void ReaderWindow::next_chapter() {
    if (busy_) {
        return;
    }
    // Before any chapter is shown, the number typed in the box is the starting point.
    const int current = shown_number_ > 0 ? shown_number_ : number_->text().trimmed().toInt();
    if (current >= chapter_count()) {
        // The last chapter stays; the box keeps its number.
        number_->setText(QString::number(std::max(1, std::min(current, chapter_count()))));
        notify(QStringLiteral("已是最后一章"));
        return;
    }
    open_chapter(current + 1);
}

void ReaderWindow::previous_chapter() {
    if (busy_) {
        return;
    }
    const int current = shown_number_ > 0 ? shown_number_ : number_->text().trimmed().toInt();
    if (current <= 1 || chapter_count() == 0) {
        number_->setText(QString::number(chapter_count() == 0 ? 0 : 1));
        notify(QStringLiteral("已是第一章"));
        return;
    }
    // min covers a typed number past the end: 15 in a 10-chapter book opens chapter 10.
    open_chapter(std::min(current - 1, chapter_count()));
}

void ReaderWindow::change_font_size(int delta) {
    Typography t = typography_;
    // set_typography clamps the result, so + at size 48 stays at 48.
    t.size += delta;
    set_typography(t);
}

void ReaderWindow::set_typography(const Typography& typography) {
    // The place on screen stays on screen whatever the new size of the text.
    const int top = shown_number_ > 0 ? top_position() : 0;
    typography_ = typography.clamped();
    apply_typography(text_, typography_);
    typography_.save();
    if (top > 0) {
        scroll_to(top);
    }
}

void ReaderWindow::edit_typography() {
    auto* dialog = new TypographyDialog(typography_, this);
    // The dialog deletes itself when closed. Each changed signal applies and saves the figures at
    // once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &TypographyDialog::changed, this, &ReaderWindow::set_typography);
    dialog->show();
}

void ReaderWindow::apply_colour_scheme(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(colour_schemes))) {
        return;
    }
    const ColourScheme& scheme = colour_schemes[index];
    // The whole window takes the scheme, its toolbar included.
    QPalette palette = this->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        // The text box (Base) gets the scheme's colour. Window and Button get it darkened by
        // darker(110), so the toolbar stands apart from the page.
        palette.setColor(role, role == QPalette::Base ? scheme.background
                                                      : scheme.background.darker(110));
    }
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, scheme.text);
    }
    setPalette(palette);
    QSettings().setValue(QStringLiteral("reader/colours"), index);
}

void ReaderWindow::save_chapter() {
    // A book file has nothing to download, and its save button is hidden too.
    if (busy_ || file_book_) {
        return;
    }
    const SavedBook book{state_.download_base, chapters_ ? chapters_->book_name() : std::string(),
                         chapters_ ? chapters_->book_author() : std::string()};
    const SaveOutcome saved =
        save_chapter_file(book, to_text(number_->text()), caption_, shown_text_);
    if (saved.ok) {
        prompter_.inform(this, Message{std::string("已下载此章节！") + "\n" + saved.path,
                                       MessageIcon::information, "系统提示"});
    } else {
        prompter_.inform(this, Message{std::string("本章保存失败：") + saved.path,
                                       MessageIcon::error, "系统提示"});
    }
}

void ReaderWindow::show_chapter_list(bool shown) {
    if (shown) {
        fill_chapter_list();
    }
    chapter_list_->setVisible(shown);
    // The menu's check mark and the shared setting follow every change, whether it comes from the
    // menu or the constructor.
    list_action_->setChecked(shown);
    QSettings().setValue(QStringLiteral("reader/chapter_list"), shown);
}

bool ReaderWindow::chapter_list_shown() const {
    return !chapter_list_->isHidden();
}

void ReaderWindow::fill_chapter_list() {
    const int count = chapter_count();
    // Only the count is compared, so a list with as many rows as there are chapters is not built
    // again.
    if (chapter_list_->count() == count) {
        return;
    }
    QStringList names;
    names.reserve(count);
    for (int n = 1; n <= count; ++n) {
        names << from_text(file_book_ ? file_book_->chapters[static_cast<std::size_t>(n - 1)].name
                                      : chapters_->chapter_at(n - 1).name);
    }
    chapter_list_->clear();
    chapter_list_->addItems(names);
    mark_current_chapter();
}

void ReaderWindow::mark_current_chapter() {
    // Nothing is marked before a chapter is shown or while the list is empty or hidden.
    if (shown_number_ < 1 || shown_number_ > chapter_list_->count()) {
        return;
    }
    QListWidgetItem* item = chapter_list_->item(shown_number_ - 1);
    chapter_list_->setCurrentItem(item);
    chapter_list_->scrollToItem(item, QAbstractItemView::PositionAtCenter);
}

void ReaderWindow::toggle_full_screen() {
    // XOR toggles only the full-screen flag, so a maximised window comes back maximised.
    setWindowState(windowState() ^ Qt::WindowFullScreen);
    full_screen_action_->setChecked(windowState().testFlag(Qt::WindowFullScreen));
}

void ReaderWindow::start_find() {
    find_bar_->show();
    // Selected text becomes the search words. With no selection, the box keeps the words searched
    // for before.
    if (const QString selected = text_->textCursor().selectedText(); !selected.isEmpty()) {
        find_box_->setText(selected);
    }
    find_box_->setFocus();
    find_box_->selectAll();
}

bool ReaderWindow::find_next(bool backwards) {
    const QString wanted = find_box_->text();
    // With nothing to look for, the search bar opens instead.
    if (wanted.isEmpty()) {
        start_find();
        return false;
    }
    QTextDocument::FindFlags flags;
    if (backwards) {
        flags |= QTextDocument::FindBackward;
    }
    QTextDocument* document = text_->document();
    // From the place found last, else from the top of the screen; round at the end.
    QTextCursor from = text_->textCursor();
    // After a find, the selection is the last match, so the next search starts past it. Otherwise
    // the search starts at the top of the screen.
    if (!from.hasSelection()) {
        from.setPosition(top_position());
    }
    QTextCursor found = document->find(wanted, from, flags);
    // When nothing is found on the way, the search starts again from the start, or from the end
    // when going back, so it wraps round the chapter.
    if (found.isNull()) {
        QTextCursor edge(document);
        edge.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        found = document->find(wanted, edge, flags);
    }
    if (found.isNull()) {
        notify(QStringLiteral("未找到“%1”").arg(wanted));
        return false;
    }
    text_->setTextCursor(found);
    text_->ensureCursorVisible();
    // A hit removes an earlier "未找到" notice.
    status_->clearMessage();
    return true;
}

std::vector<Bookmark> ReaderWindow::bookmarks() const {
    return load_bookmarks(book_key());
}

void ReaderWindow::add_bookmark() {
    if (shown_number_ < 1) {
        return;
    }
    // The label takes the first 16 characters from the top of the screen to the end of that
    // paragraph, after the chapter's caption.
    const int position = top_position();
    QTextCursor words(text_->document());
    words.setPosition(position);
    words.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    const QString marked = words.selectedText().left(bookmark_words).trimmed();
    Bookmark mark{shown_number_, position,
                  from_text(caption_) +
                      (marked.isEmpty() ? QString() : QStringLiteral("：") + marked)};
    std::vector<Bookmark> kept = bookmarks();
    // A bookmark equal in chapter, position and label is not added again, but the notice still
    // shows.
    if (std::find(kept.begin(), kept.end(), mark) == kept.end()) {
        kept.push_back(mark);
        save_bookmarks(book_key(), kept);
    }
    notify(QStringLiteral("已添加书签：") + mark.label);
}

void ReaderWindow::open_bookmark(int index) {
    const std::vector<Bookmark> kept = bookmarks();
    if (busy_ || index < 0 || index >= static_cast<int>(kept.size())) {
        return;
    }
    const Bookmark& mark = kept[static_cast<std::size_t>(index)];
    // The chapter list may be shorter now than when the bookmark was made.
    if (mark.chapter > chapter_count()) {
        notify(QStringLiteral("书签所在的章节不在目录中"));
        return;
    }
    // In the chapter already shown, the bookmark only scrolls and nothing is loaded.
    if (mark.chapter == shown_number_) {
        scroll_to(mark.position);
        return;
    }
    pending_place_ = Place{mark.chapter, mark.position};
    open_chapter(mark.chapter);
}

bool ReaderWindow::eventFilter(QObject* watched, QEvent* event) {
    // Space pages down and Shift+Space up, as in every reader; the text box does the rest.
    if (watched == text_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        QScrollBar* bar = text_->verticalScrollBar();
        // Shift held makes Space page up, and it also stops Shift+PageDown from counting as paging
        // on.
        const bool back = key->modifiers() & Qt::ShiftModifier;
        const bool onwards = (key->key() == Qt::Key_Space && !back) ||
                             (key->key() == Qt::Key_PageDown && key->modifiers() == Qt::NoModifier);
        // The key is used up even while busy, so the text box never receives it at the end of a
        // chapter.
        if (onwards && bar->value() >= bar->maximum()) {
            // At the end of a chapter, paging on goes on to the next one.
            if (!busy_) {
                next_chapter();
            }
            return true;
        }
        // Space is handled here and never reaches the text box. Other keys, PageDown before the
        // end included, go to the text box.
        if (key->key() == Qt::Key_Space) {
            bar->triggerAction(back ? QAbstractSlider::SliderPageStepSub
                                    : QAbstractSlider::SliderPageStepAdd);
            return true;
        }
    }
    // Esc in the search box puts the search away.
    if (watched == find_box_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        find_bar_->hide();
        text_->setFocus();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

int ReaderWindow::top_position() const {
    // The point is in viewport coordinates, so (0, 0) gives the first character shown on screen.
    return text_->cursorForPosition(QPoint(0, 0)).position();
}

std::string ReaderWindow::book_link() const {
    if (file_book_) {
        // A book file has no link, so its title stands in, and its key uses the id of the reader's
        // default source.
        return "file:" + file_book_->title;
    }
    return chapters_ != nullptr ? chapters_->book_link() : std::string();
}

QString ReaderWindow::book_key() const {
    return book_hash(source_.id(), book_link());
}

void ReaderWindow::closeEvent(QCloseEvent* event) {
    remember_window_place(this);
    // Where the reader was in the book: the chapter and the first character on screen.
    if (shown_number_ > 0) {
        // Stored as "chapter:position", the form both constructors split on ':' when the book
        // opens again.
        QSettings().setValue(place_key(book_key()),
                             QStringLiteral("%1:%2").arg(shown_number_).arg(top_position()));
    }
    QWidget::closeEvent(event);
}

} // namespace tovani::ui
