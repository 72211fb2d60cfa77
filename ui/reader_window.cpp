#include "ui/reader_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCryptographicHash>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>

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
#include "ui/window_places.h"

namespace tovani::ui {
namespace {

struct ColourScheme {
    QColor background;
    QColor text;
};

const ColourScheme colour_schemes[] = {
    {QColor(203, 169, 123), Qt::black},          // 默认色
    {QColor(204, 232, 207), Qt::black},          // 护眼色
    {QColor(25, 25, 33), QColor(133, 133, 143)}, // 夜间色
};

constexpr int default_font_size = 18;

// Chapter texts break lines with CR LF; the text box wants LF alone.
QString display_text(const std::string& text) {
    QString shown = from_text(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

QPushButton* make_button(const QString& text, const char* name, QWidget* parent,
                         const QRect& place) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place);
    // The keys page through the text: buttons never keep the focus from it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Remembers that `number` is the chapter read last of the book, when the book is on the shelf.
void remember_last_read(Shelf* shelf, int source, const std::string& book_link, int number) {
    if (shelf == nullptr) {
        return;
    }
    if (const auto book = shelf->find_by_link(source, book_link); book.value) {
        shelf->set_last_read(book.value->id, number);
    }
}

// The settings key under which the place read last in a book is kept.
QString place_key(int source, const std::string& book_link) {
    const QByteArray id = QCryptographicHash::hash(QByteArray::number(source) + ' ' +
                                                       QByteArray::fromStdString(book_link),
                                                   QCryptographicHash::Sha1);
    return QStringLiteral("reader/places/") + QString::fromLatin1(id.toHex().left(16));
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
    std::string base = book.base_folder;
    if (shelf != nullptr) {
        auto found = book.name.empty() ? shelf->find_by_link(book.source, book.link)
                                       : shelf->find(book.name, book.author);
        if (found.value) {
            base = found.value->base_folder;
            if (auto text = shelf->text(found.value->id, chapter.link); text.value) {
                return std::move(*text.value);
            }
        }
    }
    if (book.name.empty()) {
        return std::nullopt;
    }
    const std::string path = chapter_file_path(
        book_folder(chosen_or_desktop(base), book.name, book.author), number, chapter.name);
    std::string text;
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
        setWindowFlag(Qt::Window);
    }
    setAutoFillBackground(true);
    QSettings settings;

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("chapter_title"));
    title_->setGeometry(0, 0, 770, 36);
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(hei_font(14));

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("text_box"));
    text_->setGeometry(0, 36, 770, 664);
    text_->setReadOnly(true);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font = kai_font(default_font_size);
    font.setPointSize(
        std::max(1, settings.value(QStringLiteral("reader/font_size"), default_font_size).toInt()));
    text_->setFont(font);
    text_->installEventFilter(this);

    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("toolbar"));
    group_->setGeometry(0, 700, 775, 51);

    count_label_ = new QLabel(group_);
    count_label_->setObjectName(QStringLiteral("count_label"));
    count_label_->setGeometry(8, 8, 96, 40);
    di_label_ = new QLabel(QStringLiteral("第"), group_);
    di_label_->setGeometry(104, 8, 24, 40);
    number_ = new QLineEdit(group_);
    number_->setObjectName(QStringLiteral("chapter_number"));
    number_->setGeometry(128, 8, 56, 40);
    jump_button_ = make_button(QStringLiteral("跳转"), "jump", group_, {188, 8, 52, 40});
    previous_button_ = make_button(QStringLiteral("上一章"), "previous", group_, {244, 8, 72, 40});
    next_button_ = make_button(QStringLiteral("下一章"), "next", group_, {320, 8, 72, 40});
    font_label_ = new QLabel(QStringLiteral("字体大小"), group_);
    font_label_->setGeometry(400, 8, 70, 40);
    larger_ = make_button(QStringLiteral("+"), "larger", group_, {470, 8, 38, 40});
    smaller_ = make_button(QStringLiteral("-"), "smaller", group_, {510, 8, 38, 40});
    save_button_ = make_button(QStringLiteral("下载本章"), "save", group_, {552, 8, 96, 40});
    colours_ = new QComboBox(group_);
    colours_->setObjectName(QStringLiteral("colours"));
    colours_->setGeometry(652, 8, 116, 32);
    colours_->setFocusPolicy(Qt::NoFocus);
    colours_->addItems(
        {QStringLiteral("默认色"), QStringLiteral("护眼色"), QStringLiteral("夜间色")});

    connect(jump_button_, &QPushButton::clicked, this, &ReaderWindow::jump);
    connect(number_, &QLineEdit::returnPressed, this, &ReaderWindow::jump);
    connect(previous_button_, &QPushButton::clicked, this, &ReaderWindow::previous_chapter);
    connect(next_button_, &QPushButton::clicked, this, &ReaderWindow::next_chapter);
    connect(larger_, &QPushButton::clicked, this, [this] { change_font_size(1); });
    connect(smaller_, &QPushButton::clicked, this, [this] { change_font_size(-1); });
    connect(save_button_, &QPushButton::clicked, this, &ReaderWindow::save_chapter);
    connect(colours_, &QComboBox::activated, this, &ReaderWindow::apply_colour_scheme);

    // Keys of a reader: chapters with Ctrl and the arrows, the font with Ctrl and = or -.
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Left), [this] { previous_chapter(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Right), [this] { next_chapter(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { change_font_size(1); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { change_font_size(1); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { change_font_size(-1); }},
    };
    for (const auto& [sequence, action] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    }

    const int scheme =
        std::clamp(settings.value(QStringLiteral("reader/colours"), 0).toInt(), 0, 2);
    colours_->setCurrentIndex(scheme);
    apply_colour_scheme(scheme);

    move(50, 50);
    resize(775, 751);
    place_window(this, chapters);

    const int row = chapters != nullptr ? chapters->selected_row() : -1;
    count_label_->setText(QStringLiteral("共%1章").arg(chapter_count()));
    number_->setText(QString::number(row + 1));
    text_->setFocus();
    if (row >= 0) {
        open_chapter(row + 1);
    }
}

ReaderWindow::ReaderWindow(AppState& state, Prompter& prompter,
                           std::shared_ptr<const OpenedBook> book, QWidget* parent)
    : ReaderWindow(state, prompter, static_cast<ChapterWindow*>(nullptr), parent) {
    file_book_ = std::move(book);
    save_button_->hide(); // the chapters are on this machine already
    count_label_->setText(QStringLiteral("共%1章").arg(chapter_count()));
    if (chapter_count() > 0) {
        open_chapter(1);
    }
}

ReaderWindow::~ReaderWindow() = default;

int ReaderWindow::chapter_count() const {
    if (file_book_) {
        return static_cast<int>(file_book_->chapters.size());
    }
    return chapters_ != nullptr ? chapters_->row_count() : 0;
}

int ReaderWindow::font_size() const {
    return text_->font().pointSize();
}

void ReaderWindow::set_busy(bool busy) {
    busy_ = busy;
    show_busy(this, {number_, jump_button_, previous_button_, next_button_, save_button_}, busy);
}

void ReaderWindow::open_chapter(int number) {
    const ChapterEntry entry =
        file_book_ ? ChapterEntry{number,
                                  file_book_->chapters[static_cast<std::size_t>(number - 1)].name,
                                  {}}
                   : chapters_->chapter_at(number - 1);
    caption_ = entry.name;
    setWindowTitle(from_text(caption_));
    title_->setText(from_text(caption_));
    number_->setText(QString::number(number));
    load(entry, number);
}

void ReaderWindow::load(const ChapterEntry& chapter, int number) {
    if (file_book_) {
        // A book file opened whole: its chapters are at hand.
        shown_text_ = file_book_->chapters[static_cast<std::size_t>(number - 1)].text;
        shown_number_ = number;
        shown_kept_ = true;
        text_->setPlainText(display_text(shown_text_));
        text_->verticalScrollBar()->setValue(0);
        emit chapter_shown();
        return;
    }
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
            if (loaded.chapter.outcome.ok()) {
                remember_last_read(shelf.get(), source.id(), book.link, number);
            }
            return loaded;
        },
        [this](const Loaded& loaded) {
            set_busy(false);
            if (!loaded.chapter.outcome.ok()) {
                // The chapter shown stays, with its number and name; the message says why.
                if (shown_number_ > 0 && chapters_ != nullptr &&
                    shown_number_ <= chapters_->row_count()) {
                    caption_ = chapters_->chapter_at(shown_number_ - 1).name;
                    setWindowTitle(from_text(caption_));
                    title_->setText(from_text(caption_));
                    number_->setText(QString::number(shown_number_));
                }
                prompter_.inform(this, failure_message(source_, loaded.chapter.outcome));
                emit chapter_shown();
                return;
            }
            shown_text_ = loaded.chapter.text;
            shown_number_ = loaded.number;
            shown_kept_ = loaded.kept;
            text_->setPlainText(display_text(shown_text_));
            // Every chapter starts at its top, but the one left last in this book opens where
            // it was left.
            QScrollBar* bar = text_->verticalScrollBar();
            bar->setValue(0);
            if (restore_place_) {
                restore_place_ = false;
                const QStringList place =
                    QSettings().value(place_key(source_.id(), book_link())).toString().split(':');
                if (place.size() == 2 && place[0].toInt() == shown_number_) {
                    // The line that held that character comes to the top: past it, then back
                    // as little as shows it.
                    QTextCursor at(text_->document());
                    at.setPosition(
                        std::clamp(place[1].toInt(), 0, text_->document()->characterCount() - 1));
                    text_->setTextCursor(at);
                    bar->setValue(bar->maximum());
                    text_->ensureCursorVisible();
                }
            }
            emit chapter_shown();
        });
}

void ReaderWindow::jump() {
    if (busy_) {
        return;
    }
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
    const int current = shown_number_ > 0 ? shown_number_ : number_->text().trimmed().toInt();
    if (current >= chapter_count()) {
        // The last chapter stays; the box keeps its number.
        number_->setText(QString::number(std::max(1, std::min(current, chapter_count()))));
        prompter_.inform(this, ui_message("已是最后一章", MessageIcon::information));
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
        prompter_.inform(this, ui_message("已是第一章", MessageIcon::information));
        return;
    }
    open_chapter(std::min(current - 1, chapter_count()));
}

void ReaderWindow::change_font_size(int delta) {
    QFont font = text_->font();
    // A point size below 1 is no font at all; stop there.
    font.setPointSize(std::max(1, font.pointSize() + delta));
    text_->setFont(font);
    QSettings().setValue(QStringLiteral("reader/font_size"), font.pointSize());
}

void ReaderWindow::apply_colour_scheme(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(colour_schemes))) {
        return;
    }
    const ColourScheme& scheme = colour_schemes[index];
    // The whole window takes the scheme, its toolbar included.
    QPalette palette = this->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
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
    if (busy_) {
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

bool ReaderWindow::eventFilter(QObject* watched, QEvent* event) {
    // Space pages down and Shift+Space up, as in every reader; the text box does the rest.
    if (watched == text_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        QScrollBar* bar = text_->verticalScrollBar();
        const bool back = key->modifiers() & Qt::ShiftModifier;
        const bool onwards = (key->key() == Qt::Key_Space && !back) ||
                             (key->key() == Qt::Key_PageDown && key->modifiers() == Qt::NoModifier);
        if (onwards && bar->value() >= bar->maximum()) {
            // At the end of a chapter, paging on goes on to the next one.
            if (!busy_) {
                next_chapter();
            }
            return true;
        }
        if (key->key() == Qt::Key_Space) {
            bar->triggerAction(back ? QAbstractSlider::SliderPageStepSub
                                    : QAbstractSlider::SliderPageStepAdd);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int ReaderWindow::top_position() const {
    return text_->cursorForPosition(QPoint(0, 0)).position();
}

std::string ReaderWindow::book_link() const {
    if (file_book_) {
        return "file:" + file_book_->title;
    }
    return chapters_ != nullptr ? chapters_->book_link() : std::string();
}

void ReaderWindow::closeEvent(QCloseEvent* event) {
    remember_window_place(this);
    // Where the reader was in the book: the chapter and the first character on screen.
    if (shown_number_ > 0) {
        QSettings().setValue(place_key(source_.id(), book_link()),
                             QStringLiteral("%1:%2").arg(shown_number_).arg(top_position()));
    }
    QWidget::closeEvent(event);
}

} // namespace tovani::ui
