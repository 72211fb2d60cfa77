/*
 * The main window of the downloader: a search box, a source chooser and a result list, with a menu
 * bar, tool bar and status bar around them. run_search sends the keyword to one source or to every
 * source on the BackgroundRunner, and the reply fills the list through append_hits or
 * append_source_hits. row_hit and row_source later read a chosen row back, and source_column_
 * decides which columns to read. Commands on a row store the book in the shared AppState, open a
 * child window and emit a signal naming it. busy_ lets only one search or details request run at a
 * time.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>

#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "shelf/shelf.h"
#include "sources/book_details.h"
#include "sources/chapter_list.h"
#include "sources/search.h"
#include "sources/source_listing.h"
#include "sources/source_table.h"
#include "ui/app_state.h"
#include "ui/busy_look.h"
#include "ui/chapter_window.h"
#include "ui/companion_window.h"
#include "ui/details_window.h"
#include "ui/explore_window.h"
#include "ui/fonts.h"
#include "ui/health_window.h"
#include "ui/list_rows.h"
#include "ui/outcome_messages.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"
#include "ui/reader_window.h"
#include "ui/shelf_window.h"
#include "ui/source_manager_window.h"
#include "ui/window_places.h"

namespace tovani::ui {
namespace {

// Grey of the search hint; whether the hint is shown is judged by the text alone, not by this
// colour.
const QColor placeholder_colour(128, 128, 128);

// Identifiers handed to the Enter shortcuts of main windows; 0 stays "none".
int next_shortcut_id = 0;

// Base is forced to white along with the text colour, so the grey hint and the black typed text
// both sit on white, whatever the style's base colour is.
void set_text_colour(QLineEdit* edit, const QColor& colour) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::Base, Qt::white);
    edit->setPalette(palette);
}

// Puts a book on the shelf with its chapter list as the site gives it now, unless it is there
// already (its downloads and settings stay as they are then). Runs on a worker thread; returns
// what to tell the user.
std::string shelve_book(const BookSource& source, const SearchHit& hit, const std::string& base) {
    Outcome error;
    // A fresh Shelf is opened on the worker thread for each call; when it cannot be opened,
    // error.reason is told to the user.
    const std::unique_ptr<Shelf> shelf = Shelf::open(Shelf::default_path(), &error);
    if (shelf == nullptr) {
        return "无法打开书架：" + error.reason;
    }
    const std::string title = "《" + hit.name + "》";
    // The lookup is by name and author only, so a book already shelved with the same name and
    // author counts as present, even when it came from another source.
    if (const auto found = shelf->find(hit.name, hit.author); found.value) {
        return title + "已在书架上";
    }
    // The chapter list is fetched from the site before anything is saved. An empty list is
    // refused: a successful but empty fetch says no chapter information was found, and a failed
    // one gives the source's failure message.
    const ChapterListResult list = list_chapters(source, hit.link);
    if (list.chapters.empty()) {
        return "未能加入书架：" + (list.outcome.ok() ? std::string("未找到章节信息！")
                                                     : failure_message(source, list.outcome).text);
    }
    ShelfBook book;
    book.name = hit.name;
    book.author = hit.author;
    book.source = source.id();
    book.link = hit.link;
    // base is the download folder captured on the UI thread when 加入书架 was clicked.
    book.base_folder = base;
    if (const auto saved = shelf->save_book(book, list.chapters); !saved.outcome.ok()) {
        return "未能加入书架：" + saved.outcome.reason;
    }
    return "已加入书架" + title;
}

} // namespace

MainWindow::MainWindow(AppState& state, Prompter& prompter, QWidget* parent)
    : QWidget(parent), state_(state), prompter_(prompter) {
    setObjectName(QStringLiteral("主窗口"));
    setWindowTitle(QStringLiteral("Tovani小说下载器    By:Wexlo    V1.3"));
    companion_ = new CompanionWindow(this, 80);

    // The window's own controls keep their places in a panel of the original size; the menu
    // bar, the tool bar and the status bar go around it, and the list grows with the window.
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("内容"));
    // Child controls use fixed geometry inside this panel; the minimum size keeps them from being
    // cut off.
    content_->setMinimumSize(880, 540);
    // The filter lets eventFilter resize the list whenever the panel changes size.
    content_->installEventFilter(this);
    QWidget* const panel = content_;

    // The list is made first so it leads the tab order: it, not the search box, takes the
    // focus when the window opens, and the hint stays visible.
    list_ = make_report_list(panel, {{QStringLiteral("序号"), 80},
                                     {QStringLiteral("书名"), 280},
                                     {QStringLiteral("作者"), 280},
                                     {QStringLiteral("链接"), 230}});
    list_->setObjectName(QStringLiteral("超级列表框1"));
    // eventFilter recomputes this on every resize as width−5 by height−100; at the minimum 880×540
    // that is 875×440, the same as here.
    list_->setGeometry(0, 48, 875, 440);
    list_->setFont(hei_font(20));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu pops up at the cursor even when no row is under it; each action checks the
    // selection itself.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint&) { menu_->popup(QCursor::pos()); });
    // A double click on a result opens its details (as Enter does on a chosen row).
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { show_book_details(); });

    edit_ = new QLineEdit(panel);
    edit_->setObjectName(QStringLiteral("编辑框1"));
    edit_->setGeometry(136, 8, 528, 40);
    // The filter swaps the hint in and out as the box gains and loses focus.
    edit_->installEventFilter(this);

    button_ = new QPushButton(QStringLiteral("搜索"), panel);
    button_->setObjectName(QStringLiteral("按钮1"));
    button_->setGeometry(664, 8, 80, 40);
    button_->setFont(hei_font(16));
    connect(button_, &QPushButton::clicked, this, &MainWindow::run_search);

    sources_ = new QComboBox(panel);
    sources_->setObjectName(QStringLiteral("组合框1"));
    sources_->setGeometry(744, 8, 128, 32);
    sources_->setFont(hei_font(20));
    // The combo box is empty here, so fill_sources has no earlier choice to restore and the first
    // item becomes current.
    fill_sources();
    // The first run starts on 书源一, a source with every page (书源二 has no details page, so
    // a new user's first 书籍详情 would answer 暂不支持！); later runs on the one chosen last.
    const int remembered = sources_->findData(QSettings().value(QStringLiteral("main/source"), 1));
    sources_->setCurrentIndex(remembered >= 0 ? remembered : 0);
    // The connection is made only after the restore, so restoring does not write the setting back.
    connect(sources_, &QComboBox::currentIndexChanged, this, [this] {
        QSettings().setValue(QStringLiteral("main/source"), sources_->currentData());
    });

    by_label_ = new QLabel(QStringLiteral("By:Wexlo"), panel);
    by_label_->setObjectName(QStringLiteral("标签1"));
    by_label_->setGeometry(0, 8, 136, 40);
    by_label_->setFont(hei_font(16));

    // Kept for its place in the window; Enter is a window shortcut, not a system-wide key.
    enter_label_ = new QLabel(panel);
    enter_label_->setObjectName(QStringLiteral("标签回车"));
    enter_label_->setGeometry(0, -24, 48, 40);

    // menu_ must exist before make_bars, which takes its 书架 action for the menu bar and the tool
    // bar.
    menu_ = new QMenu(QStringLiteral("菜单"), this);
    menu_->setObjectName(QStringLiteral("菜单"));
    connect(menu_->addAction(QStringLiteral("查看章节")), &QAction::triggered, this,
            &MainWindow::view_chapters);
    connect(menu_->addAction(QStringLiteral("书籍详情")), &QAction::triggered, this,
            &MainWindow::show_book_details);
    connect(menu_->addAction(QStringLiteral("复制链接")), &QAction::triggered, this,
            &MainWindow::copy_link);
    menu_->addSeparator();
    // The shelf is also a key away: the action belongs to the window too, so its key works
    // wherever the focus is in it.
    QAction* shelf = menu_->addAction(QStringLiteral("书架"));
    shelf->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    shelf->setShortcutContext(Qt::WindowShortcut);
    // Adding the action to the window lets Ctrl+B fire while the context menu is closed.
    addAction(shelf);
    connect(shelf, &QAction::triggered, this, &MainWindow::show_shelf);
    connect(menu_->addAction(QStringLiteral("检查书源")), &QAction::triggered, this,
            &MainWindow::check_sources);

    // Enter searches only while this window is the active one; other programs keep their key.
    enter_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    // Return is the main key and Enter the keypad key; both go to the same handler.
    keypad_enter_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* s : {enter_, keypad_enter_}) {
        s->setContext(Qt::WindowShortcut);
        // Without auto-repeat, holding the key down does not start a search on every repeat.
        s->setAutoRepeat(false);
        // The lambda reads state_.hotkey_id when the key is pressed, not when the shortcut is
        // made; on_enter ignores the value 0.
        connect(s, &QShortcut::activated, this, [this] { on_enter(state_.hotkey_id); });
    }
    // The counter starts at 0 and is pre-incremented, so the first window gets 1 and 0 keeps
    // meaning none.
    state_.hotkey_id = ++next_shortcut_id;

    // make_bars comes after menu_ and the panel exist, because it reuses the 书架 action and lays
    // out content_. place_window may then move the window away from the default 50,50.
    make_bars();
    placeholder_on();
    move(50, 50);
    resize(sizeHint());
    place_window(this);
}

void MainWindow::fill_sources() {
    // Every enabled source, by its id: 书源一 to 书源八, then added sources by their names (an
    // imported one with its group), then the entry that searches them all. The last choice
    // comes back at the next start.
    const QVariant chosen = sources_->currentData();
    // Blocking signals keeps clear() and addItem() from firing currentIndexChanged, which would
    // overwrite the saved source with a passing value.
    const QSignalBlocker quiet(sources_);
    sources_->clear();
    // operator[] below adds an empty group for an id with no listing, which reads as no group.
    std::map<int, std::string> groups;
    for (const SourceListing& listing : list_sources(state_.sources)) {
        groups[listing.id] = listing.group;
    }
    for (const BookSource& source : state_.sources.sources()) {
        QString label = from_text(source_label(source));
        // Only legado sources with a non-empty group get the group in brackets after their label.
        if (source.kind() == SourceKind::legado && !groups[source.id()].empty()) {
            label += QStringLiteral("（") + from_text(groups[source.id()]) + QStringLiteral("）");
        }
        sources_->addItem(label, source.id());
        // The site behind the name, where the list shows it.
        sources_->setItemData(sources_->count() - 1, from_text(source.site_root()),
                              Qt::ToolTipRole);
    }
    // The entry that searches every source always comes last.
    sources_->addItem(QStringLiteral("全部书源"), all_sources);
    if (chosen.isValid()) {
        const int again = sources_->findData(chosen);
        // If the earlier choice is gone, the last entry is chosen. For example, if 10 sources
        // remain after the chosen one is removed, index 10, 全部书源, becomes current.
        sources_->setCurrentIndex(again >= 0 ? again : sources_->count() - 1);
    }
}

void MainWindow::manage_sources() {
    auto* window = new SourceManagerWindow(state_, prompter_, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Any change made in the manager rebuilds this chooser while keeping the current choice.
    connect(window, &SourceManagerWindow::sources_changed, this, &MainWindow::fill_sources);
    window->show();
    emit source_manager_opened(window);
}

void MainWindow::open_book_file(const QString& chosen) {
    // An empty argument means ask the user; a cancelled dialog gives an empty path and nothing
    // happens.
    const QString path =
        !chosen.isEmpty()
            ? chosen
            : prompter_.choose_file(this, QStringLiteral("打开书籍文件"),
                                    QStringLiteral("书籍 (*.txt *.epub);;所有文件 (*)"));
    if (path.isEmpty()) {
        return;
    }
    // A book of thousands of chapters takes a while to cut up: on a thread of its own.
    notify(QStringLiteral("正在打开：") + path);
    // The path is turned into text before the capture, so the worker gets no QString. The reply
    // runs back on the UI thread.
    runner_.run([file = to_text(path)] { return tovani::open_book_file(file); },
                [this, path](Result<OpenedBook>& book) {
                    if (!book.ok()) {
                        notify(QStringLiteral("无法打开：") + from_text(book.outcome.reason));
                        prompter_.inform(this, Message{"无法打开：" + book.outcome.reason,
                                                       MessageIcon::error, "系统提示"});
                        emit book_file_failed();
                        return;
                    }
                    // The book is moved into a shared const pointer for the reader. The reader is
                    // made with no parent here and deletes itself on close.
                    auto* reader =
                        new ReaderWindow(state_, prompter_,
                                         std::make_shared<const OpenedBook>(std::move(book.value)));
                    reader->setAttribute(Qt::WA_DeleteOnClose);
                    reader->show();
                    notify(QStringLiteral("已打开：") + path);
                    emit book_file_opened(reader);
                });
}

void MainWindow::explore() {
    const BookSource* source = state_.sources.find(sources_->currentData().toInt());
    // Only legado sources have a discover page; any other choice, or an id with no source, gets
    // the notice.
    if (source == nullptr || source->kind() != SourceKind::legado) {
        notify(QStringLiteral("发现只用于导入的书源：请先选一个"));
        return;
    }
    auto* window = new ExploreWindow(state_, prompter_, *source, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    emit explore_window_opened(window);
}

void MainWindow::make_bars() {
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("菜单栏"));
    // Actions with keys get a window-wide shortcut and are added to the window; actions without
    // keys stay menu-only. slot can be a member function or a lambda, with this as the context.
    auto add = [this](QMenu* menu, const QString& text, const QKeySequence& keys, auto slot) {
        QAction* action = menu->addAction(text);
        if (!keys.isEmpty()) {
            action->setShortcut(keys);
            action->setShortcutContext(Qt::WindowShortcut);
            addAction(action); // the key works wherever the focus is in the window
        }
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QMenu* books = bar->addMenu(QStringLiteral("书籍(&S)"));
    QAction* search =
        add(books, QStringLiteral("搜索"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
            // Focusing the box makes eventFilter clear the hint first, so selectAll then selects
            // only what the user typed.
            edit_->setFocus();
            edit_->selectAll();
        });
    QAction* chapters = add(books, QStringLiteral("查看章节"), QKeySequence(Qt::CTRL | Qt::Key_L),
                            &MainWindow::view_chapters);
    QAction* details = add(books, QStringLiteral("书籍详情"), QKeySequence(Qt::CTRL | Qt::Key_I),
                           &MainWindow::show_book_details);
    add(books, QStringLiteral("打开书籍文件"), QKeySequence(Qt::CTRL | Qt::Key_O),
        [this] { open_book_file(); });
    add(books, QStringLiteral("复制链接"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
        &MainWindow::copy_link);
    books->addSeparator();
    add(books, QStringLiteral("退出"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });

    QMenu* sources = bar->addMenu(QStringLiteral("书源(&Y)"));
    QAction* check = add(sources, QStringLiteral("检查书源"), QKeySequence(Qt::CTRL | Qt::Key_T),
                         &MainWindow::check_sources);
    add(sources, QStringLiteral("书源管理"), QKeySequence(Qt::CTRL | Qt::Key_M),
        &MainWindow::manage_sources);
    add(sources, QStringLiteral("发现"), QKeySequence(Qt::CTRL | Qt::Key_E), &MainWindow::explore);
    add(sources, QStringLiteral("全部书源"), QKeySequence(),
        [this] { sources_->setCurrentIndex(sources_->findData(all_sources)); });

    QMenu* shelf = bar->addMenu(QStringLiteral("书架(&J)"));
    // The same action as the result menu's, so Ctrl+B stays one shortcut.
    QAction* shelf_action = nullptr;
    // The same QAction is reused because two actions bound to Ctrl+B in one window would make the
    // shortcut ambiguous, and Qt would then trigger neither.
    for (QAction* a : menu_->actions()) {
        if (a->text() == QStringLiteral("书架")) {
            shelf_action = a;
        }
    }
    shelf->addAction(shelf_action);

    QMenu* view = bar->addMenu(QStringLiteral("视图(&V)"));
    QAction* full = add(view, QStringLiteral("全屏"), QKeySequence(Qt::Key_F11),
                        [this] { setWindowState(windowState() ^ Qt::WindowFullScreen); });
    full->setCheckable(true);

    QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
    add(help, QStringLiteral("关于"), QKeySequence(), [this] {
        prompter_.inform(this,
                         Message{"Tovani小说下载器 V1.3\n搜索书源、阅读章节、下载整本书（TXT、"
                                 "EPUB），书架会更新已下载的书。",
                                 MessageIcon::information, "关于"});
    });

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("工具栏"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The tool bar shares these actions, so their shortcuts and handlers are the same whether used
    // from the menu or the tool bar.
    for (QAction* a : {search, chapters, details, shelf_action, check}) {
        toolbar_->addAction(a);
    }
    QAction* bar_shown = view->addAction(QStringLiteral("工具栏"));
    bar_shown->setCheckable(true);
    bar_shown->setChecked(true);
    connect(bar_shown, &QAction::toggled, toolbar_, &QWidget::setVisible);
    // Every command shows its key in its tip.
    for (QAction* a : toolbar_->actions()) {
        if (!a->shortcut().isEmpty()) {
            a->setToolTip(a->text() + QStringLiteral("（") +
                          a->shortcut().toString(QKeySequence::NativeText) + QStringLiteral("）"));
        }
    }

    status_ = new QStatusBar(this);
    status_->setObjectName(QStringLiteral("状态栏"));
    status_->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(bar);
    layout->addWidget(toolbar_);
    // A stretch of 1 lets the content panel take all the height the bars leave.
    layout->addWidget(content_, 1);
    layout->addWidget(status_);
}

void MainWindow::notify(const QString& text) {
    // Messages clear after 10000 ms, after which notice() returns an empty string.
    status_->showMessage(text, 10000);
}

QString MainWindow::notice() const {
    return status_->currentMessage();
}

MainWindow::~MainWindow() = default;

bool MainWindow::placeholder_shown() const {
    // A keyword typed to match the hint exactly also counts as the hint.
    return edit_->text() == from_text(search_placeholder());
}

void MainWindow::placeholder_on() {
    edit_->setText(from_text(search_placeholder()));
    edit_->setFont(hei_font(12));
    set_text_colour(edit_, placeholder_colour);
}

void MainWindow::placeholder_off() {
    edit_->clear();
    edit_->setFont(hei_font(16));
    set_text_colour(edit_, Qt::black);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) {
        // The list takes what the window gains; the row of controls above it stays.
        list_->setGeometry(0, 48, content_->width() - 5, content_->height() - 100);
    }
    if (watched == edit_) {
        // Text that is only spaces is not empty, so it stays when focus leaves.
        if (event->type() == QEvent::FocusIn && placeholder_shown()) {
            placeholder_off();
        } else if (event->type() == QEvent::FocusOut && edit_->text().isEmpty()) {
            placeholder_on();
        }
    }
    // Events are never consumed here, so the box still handles its own focus events.
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the program stops its downloads; the reader is asked first. The chapters
    // finished stay in the books' folders and the books on the shelf: the next download of
    // each resumes it.
    std::erase_if(state_.downloads, [](const auto& d) { return d->finished(); });
    if (!state_.downloads.empty()) {
        const std::string text =
            "正在下载" + std::to_string(state_.downloads.size()) + "本书，是否停止下载并退出？";
        if (!prompter_.ask(this, {text, MessageIcon::question, "系统提示"})) {
            // Ignoring the event keeps the window open and leaves its place unsaved.
            event->ignore();
            return;
        }
        for (const auto& download : state_.downloads) {
            download->cancel();
        }
    }
    // The place is saved before closing() is emitted, while the geometry is still that of the open
    // window.
    remember_window_place(this);
    emit closing();
    QWidget::closeEvent(event);
}

void MainWindow::set_busy(bool busy) {
    // busy_ is the flag run_search, view_chapters and show_book_details check; the widgets only
    // get the busy look.
    busy_ = busy;
    show_busy(this, {edit_, button_, sources_, list_}, busy);
}

void MainWindow::on_enter(int id) {
    if (id == 0 || id != state_.hotkey_id) {
        return;
    }
    // Enter on a chosen result opens its details instead of searching again.
    if (list_->hasFocus() && selected_row() >= 0) {
        show_book_details(); // Enter on a chosen result opens it
        return;
    }
    QString keyword = edit_->text();
    // Only ASCII spaces and ideographic spaces (U+3000) are stripped, and only for this emptiness
    // test; run_search gets the box's full text. The hint text passes this test, and
    // is_searchable_keyword rejects it later.
    keyword.remove(QChar(u' ')).remove(QChar(u'\u3000'));
    if (!keyword.isEmpty() && button_->isEnabled()) {
        run_search();
    }
}

void MainWindow::run_search() {
    if (busy_) {
        return; // one search at a time
    }
    // The list is cleared before the keyword is checked, so an unsearchable keyword still empties
    // the old results.
    list_->clear();
    const std::string keyword = to_text(edit_->text());
    if (!is_searchable_keyword(keyword, search_placeholder())) {
        return;
    }
    if (sources_->currentData().toInt() == all_sources) {
        run_search_all(keyword);
        return;
    }
    // The columns switch before the source is looked up, so even a missing source leaves the
    // single-source layout.
    use_columns(false);
    const BookSource* source = state_.sources.find(sources_->currentData().toInt());
    if (source == nullptr) {
        return;
    }
    // row_source falls back to this id for rows of a single-source search.
    state_.selected_source = source->id();
    set_busy(true);
    // The source is copied into both lambdas, so changes to the source set during the search do
    // not reach them.
    runner_.run([source = *source, keyword] { return search_source(source, keyword); },
                [this, source = *source](const SearchOutcome& outcome) {
                    append_hits(outcome.hits);
                    set_busy(false);
                    notify(from_text(source_label(source)) +
                           (outcome.hits.empty()
                                ? QStringLiteral("：未找到")
                                : QStringLiteral("：找到 %1 本书").arg(outcome.hits.size())));
                    if (auto m = search_message(source, outcome)) {
                        prompter_.inform(this, *m);
                    }
                    emit work_finished();
                });
}

void MainWindow::run_search_all(const std::string& keyword) {
    use_columns(true);
    // The worker searches its own copy of the source set; source_pointers points into that copy.
    std::vector<BookSource> sources(state_.sources.sources());
    set_busy(true);
    runner_.run(
        [sources, keyword] { return search_all_sources(source_pointers(sources), keyword); },
        [this](const AllSearchOutcome& outcome) {
            append_source_hits(outcome.hits);
            set_busy(false);
            notify(outcome.any_rows()
                       ? QStringLiteral("全部书源：找到 %1 本书").arg(outcome.hits.size())
                       : QStringLiteral("全部书源：未找到"));
            if (!outcome.any_rows()) {
                // Nothing anywhere: the sources that failed say why, else "搜索不到！"; when
                // not one source answered, the header says so.
                std::string failures;
                std::size_t failed = 0;
                // Only real failures count: success and no_match do not, and neither do sources
                // removed since the search. For example, with 5 sources all failing to connect,
                // none_answered is true; with 3 failing and 2 finding nothing, the header is 搜索不到！
                // followed by the 3 reasons.
                for (const SourceSearch& s : outcome.per_source) {
                    const BookSource* source = state_.sources.find(s.source);
                    if (source != nullptr && !s.result.outcome.ok() &&
                        s.result.outcome.kind != OutcomeKind::no_match) {
                        ++failed;
                        failures += (failures.empty() ? "" : "\n") +
                                    failure_text(*source, s.result.outcome);
                    }
                }
                const bool none_answered = failed > 0 && failed == outcome.per_source.size();
                if (none_answered) {
                    notify(QStringLiteral("全部书源都无法连接"));
                }
                const std::string header = none_answered ? "全部书源都无法连接" : "搜索不到！";
                prompter_.inform(
                    this, failures.empty()
                              ? ui_message("搜索不到！", MessageIcon::error, "信息：")
                              : Message{header + "\n" + failures, MessageIcon::error, "信息："});
            }
            emit work_finished();
        });
}

void MainWindow::use_columns(bool with_source) {
    // The columnCount check forces the layout when the list has no columns, even if the flag
    // already matches.
    if (with_source == source_column_ && list_->columnCount() > 0) {
        return;
    }
    source_column_ = with_source;
    if (with_source) {
        set_columns(list_, {{QStringLiteral("序号"), 70},
                            {QStringLiteral("书源"), 100},
                            {QStringLiteral("书名"), 240},
                            {QStringLiteral("作者"), 220},
                            {QStringLiteral("链接"), 230}});
    } else {
        set_columns(list_, {{QStringLiteral("序号"), 80},
                            {QStringLiteral("书名"), 280},
                            {QStringLiteral("作者"), 280},
                            {QStringLiteral("链接"), 230}});
    }
}

void MainWindow::append_source_hits(const std::vector<SourceHit>& hits) {
    std::vector<std::vector<std::string>> rows;
    for (const SourceHit& h : hits) {
        const BookSource* source = state_.sources.find(h.source);
        rows.push_back({std::to_string(h.hit.number), source ? source_label(*source) : "",
                        h.hit.name, h.hit.author, h.hit.link});
    }
    // Rows are added in one batch. Hit i lands at top-level row i only because run_search cleared
    // the list before the search.
    append_rows(list_, rows);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // The source id goes into column 0's user data, because the 书源 column holds only a label.
        list_->topLevelItem(static_cast<int>(i))->setData(0, Qt::UserRole, hits[i].source);
    }
}

int MainWindow::row_source(int row) const {
    const QTreeWidgetItem* item = row >= 0 ? list_->topLevelItem(row) : nullptr;
    // In the single-source layout, and for row −1, the id is the one stored by the last
    // single-source search.
    if (item != nullptr && source_column_) {
        return item->data(0, Qt::UserRole).toInt();
    }
    return state_.selected_source;
}

void MainWindow::append_hits(const std::vector<SearchHit>& hits) {
    for (const SearchHit& hit : hits) {
        append_row(list_, {std::to_string(hit.number), hit.name, hit.author, hit.link});
    }
}

int MainWindow::selected_row() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.front());
}

SearchHit MainWindow::row_hit(int row) const {
    SearchHit hit;
    // An out-of-range row, such as −1 when nothing is chosen, gives an empty hit.
    if (row >= 0 && row < list_->topLevelItemCount()) {
        // In the all-source layout, columns are 序号, 书源, 书名, 作者, 链接, so the name is read from
        // column 2, the author from 3 and the link from 4.
        const int shift = source_column_ ? 1 : 0; // the 书源 column of an all-source search
        // The number is the row position plus 1, not the 序号 cell.
        hit.number = row + 1;
        hit.name = cell_text(list_, row, 1 + shift);
        hit.author = cell_text(list_, row, 2 + shift);
        hit.link = cell_text(list_, row, 3 + shift);
    }
    return hit;
}

void MainWindow::view_chapters() {
    if (busy_) {
        return;
    }
    const SearchHit hit = row_hit(selected_row());
    // The shared state is written even when no row is chosen; an empty hit then gets the 章节不存在！
    // message.
    state_.selected_source = row_source(selected_row());
    state_.book_link = hit.link;
    state_.book_name = hit.name;
    state_.book_author = hit.author;
    if (hit.link.empty() && hit.name.empty() && hit.author.empty()) {
        prompter_.inform(this, ui_message("章节不存在！", MessageIcon::error));
        return;
    }
    open_chapters(row_source(selected_row()), hit);
}

ChapterWindow* MainWindow::open_chapters(int source, const SearchHit& hit) {
    state_.selected_source = source;
    state_.book_link = hit.link;
    state_.book_name = hit.name;
    state_.book_author = hit.author;
    // ChapterWindow takes the book from state_, so these fields must be set before it is built.
    auto* window = new ChapterWindow(state_, prompter_, nullptr, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    emit chapter_window_opened(window);
    return window;
}

void MainWindow::connect_details(DetailsWindow* window, const BookSource& source,
                                 const SearchHit& hit) {
    // 阅读 and 下载 go through the book's chapter window, as from the result list; each acts
    // once the list has come.
    const int id = source.id();
    connect(window, &DetailsWindow::read_requested, this, [this, id, hit] {
        ChapterWindow* chapters = open_chapters(id, hit);
        // SingleShotConnection acts on the first list only, so a reload does not open the reader
        // again. Using the chapter window as context drops the connection when that window closes.
        connect(
            chapters, &ChapterWindow::chapters_loaded, chapters,
            [chapters] {
                // An empty chapter list opens no reader.
                if (chapters->row_count() > 0) {
                    chapters->select_row(0);
                    chapters->open_reader();
                }
            },
            Qt::SingleShotConnection);
    });
    connect(window, &DetailsWindow::download_requested, this, [this, id, hit] {
        ChapterWindow* chapters = open_chapters(id, hit);
        connect(chapters, &ChapterWindow::chapters_loaded, chapters, &ChapterWindow::start_download,
                Qt::SingleShotConnection);
    });
    // The details window deletes itself on close and may be gone before shelving ends; the reply
    // checks this guard before touching it.
    const QPointer<DetailsWindow> details = window;
    connect(window, &DetailsWindow::shelve_requested, this, [this, source, hit, details] {
        details->show_status(QStringLiteral("正在加入书架……"));
        runner_.run(
            [source, hit, base = state_.download_base] { return shelve_book(source, hit, base); },
            [details](const std::string& said) {
                if (details != nullptr) {
                    details->show_status(from_text(said));
                }
            });
    });
}

void MainWindow::show_book_details() {
    if (busy_) {
        return;
    }
    const SearchHit hit = row_hit(selected_row());
    const BookSource* source = state_.sources.find(row_source(selected_row()));
    if (source == nullptr) {
        return;
    }
    set_busy(true);
    runner_.run([source = *source, hit] { return request_book_details(source, hit); },
                [this, source = *source, hit](const DetailsOutcome& outcome) {
                    set_busy(false);
                    if (auto m = details_message(source, outcome)) {
                        // A refused request keeps the earlier details; any other message clears
                        // them from state_ before it is shown.
                        if (!outcome.refused) {
                            state_.set_details({}); // no earlier book's facts stay behind
                        }
                        prompter_.inform(this, *m);
                    } else if (outcome.details) {
                        state_.set_details(*outcome.details);
                        // DetailsWindow has no parent and reads its book from state_, which is set
                        // just above.
                        auto* window = new DetailsWindow(state_);
                        window->setAttribute(Qt::WA_DeleteOnClose);
                        connect_details(window, source, hit);
                        window->show();
                        emit details_window_opened(window);
                    }
                    emit work_finished();
                });
}

void MainWindow::copy_link() {
    const int row = selected_row();
    // The link is in the last column: 4 in the all-source layout, 3 otherwise.
    const QString link =
        row >= 0 ? list_->topLevelItem(row)->text(source_column_ ? 4 : 3) : QString();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(link);
    // Success is reported only when the clipboard reads back the same text.
    if (clipboard->text() == link) {
        prompter_.inform(this,
                         ui_message("链接复制成功，可在浏览器中打开！", MessageIcon::information));
    }
}

void MainWindow::check_sources() {
    // The health check gets only the shared source set, not the rest of the app state.
    auto* window = new HealthWindow(state_.sources, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    emit health_window_opened(window);
}

void MainWindow::show_shelf() {
    // Like every window here, the shelf deletes itself on close, and the signal lets its owner
    // reach it while it is open.
    auto* window = new ShelfWindow(state_, prompter_, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    emit shelf_window_opened(window);
}

} // namespace tovani::ui
