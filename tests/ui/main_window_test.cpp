// The search window: placeholder, searches from the button and from Enter, every outcome's
// message, the result menu ("查看章节", "书籍详情", "复制链接") and a window that keeps turning
// while a slow site answers.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <map>

#include <gtest/gtest.h>

#include "shelf/shelf.h"
#include "sources/search.h"
#include "ui/chapter_window.h"
#include "ui/details_window.h"
#include "ui/health_window.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/reader_window.h"
#include "ui/shelf_window.h"
#include "ui_test_support.h"

namespace tovani::ui::test {
namespace {

using demo::PageKind;

// Each test gets a new MainWindow over its own StateOnDemo. The four controls are found by object
// name, and the helpers search the way a user does: choose the entry, type, click, then wait. They
// read results back from the result list and from the demo sites' per-page request counters.
class MainWindowTest : public ::testing::Test {
protected:
    // Faults and latency go back to none before the window exists, so its first search meets plain
    // pages with no delay.
    void SetUp() override {
        demo_sites().clear_faults();
        demo_sites().set_latency(std::chrono::milliseconds(0));
        window = std::make_unique<MainWindow>(*env.state, prompter);
        window->show();
        // The window is made active and waited on because the focus checks and the Enter tests
        // need it active. qWaitForWindowActive returns false on timeout, which the ASSERT turns
        // into a failure.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Renaming any of these object names in MainWindow makes every test stop at the ASSERT
        // below, before a null control is used.
        edit = window->findChild<QLineEdit*>(QStringLiteral("编辑框1"));
        button = window->findChild<QPushButton*>(QStringLiteral("按钮1"));
        sources = window->findChild<QComboBox*>(QStringLiteral("组合框1"));
        list = window->findChild<QTreeWidget*>(QStringLiteral("超级列表框1"));
        ASSERT_TRUE(edit && button && sources && list);
    }
    // Resetting the unique_ptr ends the main window through its owner. delete_windows() then ends
    // the windows the tests opened and left open, such as chapter, health and shelf windows.
    void TearDown() override {
        window.reset();
        delete_windows();
    }

    // Types `keyword` into the box (as the user would, leaving the placeholder first).
    void type(const QString& keyword) {
        // The box gets focus before setText. The focus-in that takes the placeholder away then
        // happens first and cannot touch the keyword afterwards.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus();
        // Focus arrives through events, so it is polled rather than read once.
        ASSERT_TRUE(wait_until([&] { return edit->hasFocus(); }));
        edit->setText(keyword);
    }

    // Runs one search and waits for it to end. Entry 0 of the box is 书源一, so `source` is one more
    // than the index. For example, search(4, …) picks index 3, 书源四, and search(9, …) picks index
    // 8, 全部书源.
    void search(int source, const QString& keyword) {
        sources->setCurrentIndex(source - 1);
        type(keyword);
        QTest::mouseClick(button, Qt::LeftButton);
        // An ASSERT in this void helper only leaves the helper. If the wait times out, the calling
        // test goes on and fails at its own checks.
        ASSERT_TRUE(wait_until([&] { return !window->is_busy(); }));
    }

    // Sums the search-page requests of sites 1 to 8. An all-source search hits each of them. Tests
    // call reset_counts() first, so the sum holds only what the step under test fetched.
    std::uint64_t search_requests() const {
        std::uint64_t n = 0;
        for (int s = 1; s <= 8; ++s) {
            n += demo_sites().counts(s).of(PageKind::search);
        }
        return n;
    }

    // Reads cell `c` of every top-level row, in row order. After an all-source search, column(1)
    // is the list of source names.
    QStringList column(int c) const {
        QStringList cells;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            cells << list->topLevelItem(row)->text(c);
        }
        return cells;
    }

    // Makes `row` current and checks that exactly one row ends up selected, since the commands
    // that follow read the chosen row.
    void select_row(int row) {
        list->setCurrentItem(list->topLevelItem(row));
        ASSERT_EQ(list->selectedItems().size(), 1);
    }

    StateOnDemo env;
    // Collects each message the windows would show (text, icon, title, buttons) and the folders
    // they ask to open. It also holds the `answers` that later tests set before a download and a
    // removal.
    RecordingPrompter prompter;
    // Held in a unique_ptr so TearDown and TheChosenSourceIsRemembered can end the window early.
    std::unique_ptr<MainWindow> window;
    QLineEdit* edit = nullptr;
    QPushButton* button = nullptr;
    QComboBox* sources = nullptr;
    QTreeWidget* list = nullptr;
};

TEST_F(MainWindowTest, HasTheWindowsControlsAndMenu) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tovani小说下载器    By:Wexlo    V1.3"));
    EXPECT_EQ(button->text(), QStringLiteral("搜索"));
    // The eight sources, then the entry that searches them all.
    ASSERT_EQ(sources->count(), 9);
    // The first run starts on a source that has every page.
    EXPECT_EQ(sources->currentText(), QStringLiteral("书源一"));
    // Index 8 is the ninth entry, after the eight sources.
    EXPECT_EQ(sources->itemText(8), QStringLiteral("全部书源"));
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("序号"));
    EXPECT_EQ(list->headerItem()->text(3), QStringLiteral("链接"));
    QStringList items;
    // The separator in the menu has empty text, hence the QString() in the expected list.
    for (QAction* a : window->result_menu()->actions()) {
        items << a->text();
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("查看章节"), QStringLiteral("书籍详情"),
                                  QStringLiteral("复制链接"), QString(), QStringLiteral("书架"),
                                  QStringLiteral("检查书源")}));
    // hotkey_id is the identifier on_enter accepts. EnterSearchesOnlyWhileTheWindowIsActive shows
    // that any other identifier starts nothing.
    EXPECT_NE(env.state->hotkey_id, 0);

    // A right click on the list pops the menu up.
    QSignalSpy requested(list, &QWidget::customContextMenuRequested);
    // The event goes straight to the viewport, with its position in viewport coordinates and the
    // same point mapped to global, so no real mouse is needed. Qt emits customContextMenuRequested
    // only under Qt::CustomContextMenu.
    QContextMenuEvent right_click(QContextMenuEvent::Mouse, QPoint(20, 20),
                                  list->viewport()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(list->viewport(), &right_click);
    EXPECT_EQ(requested.count(), 1);
    // The menu shows after the signal's handler runs, so it is polled.
    EXPECT_TRUE(wait_until([&] { return window->result_menu()->isVisible(); }));
    // Hidden so no popup stays open into TearDown.
    window->result_menu()->hide();
}

// Every command is found in the menu bar with its key, the common ones on the tool bar too.
TEST_F(MainWindowTest, MenusAndToolBarReachEveryCommand) {
    auto* bar = window->findChild<QMenuBar*>(QStringLiteral("菜单栏"));
    ASSERT_NE(bar, nullptr);
    // Keyed by action text. Two actions with the same text in different menus would leave only the
    // last one's key.
    std::map<QString, QString> keys; // action -> its shortcut
    QStringList menus;
    for (QAction* m : bar->actions()) {
        menus << m->text();
        // Separators have neither text nor key, so they are skipped rather than recorded as an
        // empty entry.
        for (QAction* a : m->menu()->actions()) {
            if (!a->isSeparator()) {
                // PortableText spells keys the same way on every platform, as "Ctrl+Shift+C". An
                // action with no shortcut gives "", which is what 关于 expects.
                keys[a->text()] = a->shortcut().toString(QKeySequence::PortableText);
            }
        }
    }
    // The letter after "&" is each menu's Alt mnemonic.
    EXPECT_EQ(menus, (QStringList{QStringLiteral("书籍(&S)"), QStringLiteral("书源(&Y)"),
                                  QStringLiteral("书架(&J)"), QStringLiteral("视图(&V)"),
                                  QStringLiteral("帮助(&H)")}));
    // UTF-16 literals become QString through fromUtf16. The key strings are plain ASCII, read with
    // fromLatin1.
    const std::pair<const char16_t*, const char*> expected[] = {
        {u"搜索", "Ctrl+F"},           {u"查看章节", "Ctrl+L"}, {u"书籍详情", "Ctrl+I"},
        {u"复制链接", "Ctrl+Shift+C"}, {u"退出", "Ctrl+Q"},     {u"检查书源", "Ctrl+T"},
        {u"书架", "Ctrl+B"},           {u"全屏", "F11"},        {u"关于", ""},
        {u"书源管理", "Ctrl+M"},       {u"发现", "Ctrl+E"},
    };
    for (const auto& [text, key] : expected) {
        const QString name = QString::fromUtf16(text);
        // Checked first because keys[name] would otherwise insert an empty key for a missing
        // action and report a wrong key instead of a missing command.
        ASSERT_TRUE(keys.count(name)) << name.toStdString();
        EXPECT_EQ(keys[name], QString::fromLatin1(key)) << name.toStdString();
    }
    auto* tools = window->findChild<QToolBar*>(QStringLiteral("工具栏"));
    ASSERT_NE(tools, nullptr);
    QStringList tips;
    for (QAction* a : tools->actions()) {
        tips << a->toolTip();
    }
    // The tool bar tooltip carries the shortcut in full-width brackets.
    EXPECT_TRUE(tips.contains(QStringLiteral("书架（Ctrl+B）"))) << tips.join(',').toStdString();

    // A key of the menu bar works from the window: Ctrl+F takes the focus to the search box.
    list->setFocus();
    // The key goes to the window while the list has focus. Ctrl+F can only reach the search box
    // through the menu bar's shortcut.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(wait_until([&] { return edit->hasFocus(); }));

    // The source box names each site behind its source.
    EXPECT_EQ(sources->itemData(2, Qt::ToolTipRole).toString(),
              q(env.state->sources.find(3)->site_root()));
}

// A search tells its count in the status bar; Enter on a chosen result and a double click
// open the result's details.
TEST_F(MainWindowTest, StatusBarNoticesAndResultsOpenByEnterOrDoubleClick) {
    search(1, QStringLiteral("青衫客"));
    ASSERT_GT(list->topLevelItemCount(), 0);
    // The notice names the source and the number of rows the list now holds.
    EXPECT_EQ(window->notice(),
              QStringLiteral("书源一：找到 %1 本书").arg(list->topLevelItemCount()));
    // A search that finds nothing leaves "未找到" as the notice.
    search(2, QStringLiteral("无此书名"));
    EXPECT_EQ(window->notice(), QStringLiteral("书源二：未找到"));

    // Searching again refills the list that the empty search cleared.
    search(1, QStringLiteral("青衫客"));
    // The spy is made before the command so its emission is not missed.
    QSignalSpy opened(window.get(), &MainWindow::details_window_opened);
    select_row(0);
    list->setFocus();
    ASSERT_TRUE(wait_until([&] { return list->hasFocus(); }));
    // Return on the focused list opens the details of the chosen row. Fetching them is
    // asynchronous, so the test waits for both the signal and the end of the busy state.
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return opened.count() == 1 && !window->is_busy(); }));
    // Closed so that only one details window is open when the double click is checked.
    opened.at(0).at(0).value<DetailsWindow*>()->close();

    const QRect row = list->visualItemRect(list->topLevelItem(0));
    // The first details window may have taken activation. The single click then selects the row
    // under the pointer before the double click opens it.
    QApplication::setActiveWindow(window.get());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    // The spy still holds the first emission, so two emissions mean the double click opened a
    // second window.
    ASSERT_TRUE(wait_until([&] { return opened.count() == 2 && !window->is_busy(); }));
    opened.at(1).at(0).value<DetailsWindow*>()->close();
}

// When not one source answers an all-source search, the message says so rather than that the
// book does not exist.
TEST_F(MainWindowTest, EverySourceDownIsNotNothingFound) {
    std::map<int, std::string> hosts;
    for (int id = 1; id <= 8; ++id) {
        // A connection to port 1 is refused at once, so each source fails fast.
        hosts[id] = "127.0.0.1:1"; // nothing listens on port 1
    }
    // The table is replaced under the window. The combo box keeps its entries, but every search
    // now meets the refusing address.
    env.state->sources = builtin_source_table(hosts);
    // findData finds the entry by its data rather than its position.
    sources->setCurrentIndex(sources->findData(MainWindow::all_sources));
    type(QStringLiteral("青衫客"));
    // Clicked directly instead of through search() so the wait below can be 30 seconds for eight
    // failing sources.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !window->is_busy(); }, 30000));
    // All eight failures together give one message, not one per source. Its first line is the
    // summary that the notice repeats.
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("全部书源都无法连接\n")))
        << prompter.messages[0].text.toStdString();
    EXPECT_EQ(window->notice(), QStringLiteral("全部书源都无法连接"));
}

// The list takes what a larger window gains; every control stays inside the window.
TEST_F(MainWindowTest, ResizingGrowsTheListAndKeepsEveryControl) {
    const QSize before = list->size();
    window->resize(window->width() + 300, window->height() + 200);
    // The resize reaches the layout through events, so the list's new width is polled. The height
    // is checked once the width has been applied.
    ASSERT_TRUE(wait_until([&] { return list->width() == before.width() + 300; }));
    EXPECT_EQ(list->height(), before.height() + 200);
    for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(button),
                       static_cast<QWidget*>(sources), static_cast<QWidget*>(list)}) {
        // mapTo gives the control's top-left in window coordinates. With the control's size, this
        // is the rectangle the window must contain.
        const QRect inside(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(window->rect().contains(inside)) << w->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, PlaceholderFollowsTheFocus) {
    const QString hint = QStringLiteral("可搜书名和作者，请您少字也别输错字。");
    // The placeholder is shown as the box's own text, in its own colour and size, so all three are
    // checked together.
    struct Look {
        QString text;
        QColor colour;
        int point_size;
    };
    // Grey at 12 points while the hint is shown; black at 16 while typing.
    const Look placeholder{hint, QColor(128, 128, 128), 12};
    const Look typing{QString(), Qt::black, 16};
    auto expect_look = [&](const Look& look, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(edit->text(), look.text);
        EXPECT_EQ(edit->palette().color(QPalette::Text), look.colour);
        EXPECT_EQ(edit->font().pointSize(), look.point_size);
    };
    // An ASSERT in a lambda only returns from the lambda; the test then fails at the expectations
    // that follow.
    auto focus_edit = [&] {
        edit->setFocus();
        ASSERT_TRUE(wait_until([&] { return edit->hasFocus(); }));
    };
    auto leave_edit = [&] {
        list->setFocus();
        ASSERT_TRUE(wait_until([&] { return !edit->hasFocus(); }));
    };

    expect_look(placeholder, "at start");
    focus_edit();
    expect_look(typing, "focus in");
    leave_edit();
    expect_look(placeholder, "left empty");

    focus_edit();
    edit->setText(QStringLiteral("剑"));
    leave_edit();
    // Typed text keeps the typing look after focus leaves. Only an empty box brings the hint back.
    expect_look({QStringLiteral("剑"), Qt::black, 16}, "typed text kept");
    focus_edit();
    expect_look({QStringLiteral("剑"), Qt::black, 16}, "typed text kept on coming back");

    // Two spaces count as text here and keep the hint away.
    // EveryOutcomeClearsTheListAndShowsItsMessage shows that such blanks still fetch nothing.
    edit->setText(QStringLiteral("  "));
    leave_edit();
    expect_look({QStringLiteral("  "), Qt::black, 16}, "spaces are not empty");
}

TEST_F(MainWindowTest, SearchesEverySourceFromTheButton) {
    const std::string keyword = "青衫客";
    // The demo library's own search gives the rows every source must list, in the same order.
    const auto books = demo_sites().library().search(keyword);
    ASSERT_GE(books.size(), 4u); // source 5 then pages its results
    for (int source = 1; source <= 8; ++source) {
        SCOPED_TRACE(source);
        search(source, q(keyword));
        EXPECT_TRUE(prompter.messages.empty());
        // The state keeps the source of the last search.
        EXPECT_EQ(env.state->selected_source, source);
        ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(books.size()));
        for (std::size_t i = 0; i < books.size(); ++i) {
            const QTreeWidgetItem* row = list->topLevelItem(static_cast<int>(i));
            // Rows are numbered from 1. Column 3 holds the link as each source's site builds it
            // for that book.
            EXPECT_EQ(row->text(0), QString::number(i + 1));
            EXPECT_EQ(row->text(1), q(books[i]->title));
            EXPECT_EQ(row->text(2), q(books[i]->author));
            EXPECT_EQ(row->text(3), q(demo_sites().book_link(source, books[i]->id)));
        }
    }
}

// Each case starts from a filled list, so a case that leaves zero rows proves the list was
// cleared. The counters are reset between steps, so `fetches` reflects only the case's own search.
TEST_F(MainWindowTest, EveryOutcomeClearsTheListAndShowsItsMessage) {
    struct Case {
        const char* name;
        QString keyword;
        int source;
        bool fetches;
        int rows;
        QString message; // empty: no message box
    };
    const QString hint = QStringLiteral("可搜书名和作者，请您少字也别输错字。");
    // For the "placeholder" case, typing exactly the hint text counts as no keyword. Full-width
    // U+3000 spaces are treated as blank like ASCII ones.
    const Case cases[] = {
        {"found", QStringLiteral("星河渡舟"), 1, true, 1, {}},
        {"nothing found", QStringLiteral("无此书名"), 2, true, 0, QStringLiteral("搜索不到！")},
        {"nothing found, paged source", QStringLiteral("无此书名"), 5, true, 0,
         QStringLiteral("搜索不到！")},
        {"placeholder", hint, 1, false, 0, {}},
        {"ascii spaces", QStringLiteral("   "), 1, false, 0, {}},
        {"full-width spaces", QStringLiteral("\u3000 \u3000"), 1, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        search(1, QStringLiteral("青衫客")); // rows that every outcome must clear
        ASSERT_GT(list->topLevelItemCount(), 0);
        prompter.messages.clear();
        demo_sites().reset_counts();

        search(c.source, c.keyword);
        // Compared as a bool: any request at all counts as a fetch.
        EXPECT_EQ(search_requests() > 0, c.fetches);
        EXPECT_EQ(list->topLevelItemCount(), c.rows);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(prompter.messages.empty());
        } else {
            ASSERT_EQ(prompter.messages.size(), 1u);
            EXPECT_EQ(prompter.messages[0].text, c.message);
            // A failed search shows an error box titled 信息： with Ok as its only button.
            EXPECT_EQ(prompter.messages[0].icon, MessageIcon::error);
            EXPECT_EQ(prompter.messages[0].title, QStringLiteral("信息："));
            EXPECT_EQ(prompter.messages[0].buttons, QMessageBox::Ok);
        }
    }
}

// With one source chosen, the message names the source, the host and port it tried, and the
// system's reason. It is shown even though the list ends empty.
TEST_F(MainWindowTest, UnreachableSiteSaysWhichAndWhy) {
    std::map<int, std::string> hosts;
    for (int id = 1; id <= 8; ++id) {
        hosts[id] = "127.0.0.1:1"; // nothing listens on port 1
    }
    env.state->sources = builtin_source_table(hosts);
    search(3, QStringLiteral("青衫客"));
    EXPECT_EQ(list->topLevelItemCount(), 0);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text,
              QStringLiteral("书源三（127.0.0.1:1）无法连接：Connection refused"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::error);
    // The chosen source is recorded even when the search fails.
    EXPECT_EQ(env.state->selected_source, 3);
}

TEST_F(MainWindowTest, EnterSearchesOnlyWhileTheWindowIsActive) {
    sources->setCurrentIndex(0);
    type(QStringLiteral("青衫客"));
    // Return in the box starts the same search as the button.
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return !window->is_busy() && list->topLevelItemCount() > 0; }));
    EXPECT_EQ(env.state->selected_source, 1);

    // Another window is active: its own Enter stays its own and nothing is searched here.
    list->clear();
    demo_sites().reset_counts();
    // A second top-level window takes activation. Its returnPressed count shows the key did
    // arrive, just not at the main window.
    QWidget other;
    auto* other_edit = new QLineEdit(&other);
    QSignalSpy returned(other_edit, &QLineEdit::returnPressed);
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    other_edit->setFocus();
    QTest::keyClick(other_edit, Qt::Key_Return);
    // Leaves time for a wrongly started search to send its first request.
    QTest::qWait(200);
    EXPECT_EQ(returned.count(), 1);
    EXPECT_EQ(search_requests(), 0u);
    EXPECT_EQ(list->topLevelItemCount(), 0);

    // An identifier that is not the window's own starts nothing.
    window->on_enter(env.state->hotkey_id + 1);
    QTest::qWait(100);
    EXPECT_EQ(search_requests(), 0u);
}

TEST_F(MainWindowTest, EnterWithThePlaceholderClearsTheListAndFetchesNothing) {
    search(1, QStringLiteral("青衫客"));
    ASSERT_GT(list->topLevelItemCount(), 0);
    // The box is emptied and focus moves to the list, which brings the hint back. Return on the
    // list then only clears the rows: no request, no message.
    type(QString());
    list->setFocus();
    ASSERT_TRUE(wait_until([&] { return window->placeholder_shown(); }));
    demo_sites().reset_counts();
    QTest::keyClick(list, Qt::Key_Return);
    QTest::qWait(100);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(search_requests(), 0u);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(MainWindowTest, KeepsTurningWhileASlowSiteAnswers) {
    // Each answer takes two seconds. A 50 ms timer counts the event-loop turns during the wait, to
    // show the search does not block the loop.
    demo_sites().set_latency(std::chrono::milliseconds(2000));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);

    sources->setCurrentIndex(0);
    type(QStringLiteral("星河渡舟"));
    demo_sites().reset_counts();
    QTest::mouseClick(button, Qt::LeftButton);
    // Checked right after the click returns: the search is already running, with the button and
    // box disabled and a busy cursor.
    ASSERT_TRUE(window->is_busy());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor);

    // Neither the button nor Enter starts a second search meanwhile.
    QTest::qWait(300);
    // Both a direct run_search() and an accepted on_enter() arrive during the search. The request
    // count of 1 below shows neither started a second one.
    window->run_search();
    window->on_enter(env.state->hotkey_id);
    ASSERT_TRUE(wait_until([&] { return !window->is_busy(); }, 20000));

    EXPECT_GE(ticks, 10); // about 40 in two seconds; a blocked loop gives 0 or 1
    EXPECT_EQ(search_requests(), 1u);
    EXPECT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_NE(window->cursor().shape(), Qt::BusyCursor);
    // Latency goes back to none before the test ends.
    demo_sites().set_latency(std::chrono::milliseconds(0));
}

TEST_F(MainWindowTest, ViewChaptersNeedsARow) {
    // "old" shows that view_chapters empties the stored book fields when no row is chosen, rather
    // than keeping them.
    env.state->book_link = "old";
    window->view_chapters();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("章节不存在！"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::error);
    EXPECT_EQ(prompter.messages[0].title, QStringLiteral("系统提示"));
    EXPECT_TRUE(env.state->book_link.empty());
    EXPECT_TRUE(env.state->book_name.empty());
    EXPECT_TRUE(env.state->book_author.empty());

    search(4, QStringLiteral("青衫客"));
    select_row(1);
    QSignalSpy opened(window.get(), &MainWindow::chapter_window_opened);
    // actions()[0] is 查看章节 by the menu order that HasTheWindowsControlsAndMenu fixes. The signal
    // arrives synchronously, so no wait is needed before the count.
    window->result_menu()->actions()[0]->trigger();
    ASSERT_EQ(opened.count(), 1);
    auto* chapters = opened.at(0).at(0).value<ChapterWindow*>();
    ASSERT_NE(chapters, nullptr);
    // The name, author and link of the chosen row (columns 1 to 3) become the state's current
    // book.
    EXPECT_EQ(q(env.state->book_name), list->topLevelItem(1)->text(1));
    EXPECT_EQ(q(env.state->book_author), list->topLevelItem(1)->text(2));
    EXPECT_EQ(q(env.state->book_link), list->topLevelItem(1)->text(3));
    ASSERT_TRUE(wait_until([&] { return !chapters->is_loading(); }));
    const auto books = demo_sites().library().search("青衫客");
    // The window lists every chapter of the second result.
    EXPECT_EQ(chapters->row_count(), books[1]->chapter_count);
}

TEST_F(MainWindowTest, BookDetailsOfEverySource) {
    const demo::DemoBook& book = *demo_sites().library().find(102);
    const demo::DemoLibrary& library = demo_sites().library();
    for (int source = 1; source <= 8; ++source) {
        SCOPED_TRACE(source);
        // The title matches only book 102, hence exactly one row per source.
        search(source, q(book.title));
        ASSERT_EQ(list->topLevelItemCount(), 1);
        select_row(0);
        prompter.messages.clear();
        // "earlier" reveals whether the details fields are overwritten.
        env.state->details_title = "earlier";
        QSignalSpy opened(window.get(), &MainWindow::details_window_opened);
        window->result_menu()->actions()[1]->trigger();
        ASSERT_TRUE(wait_until([&] { return !window->is_busy(); }));
        // Source 2 answers details with an information box instead of a window and leaves the
        // details fields untouched.
        if (source == 2) {
            ASSERT_EQ(prompter.messages.size(), 1u);
            EXPECT_EQ(prompter.messages[0].text, QStringLiteral("暂不支持！"));
            EXPECT_EQ(prompter.messages[0].icon, MessageIcon::information);
            EXPECT_EQ(prompter.messages[0].title, QStringLiteral("系统提示"));
            EXPECT_EQ(opened.count(), 0);
            EXPECT_EQ(env.state->details_title, "earlier"); // left as it was
            continue;
        }
        EXPECT_TRUE(prompter.messages.empty());
        ASSERT_EQ(opened.count(), 1);
        EXPECT_EQ(env.state->details_title, book.title);
        EXPECT_EQ(env.state->details_author, book.author);
        EXPECT_EQ(env.state->details_update_time, book.update_time);
        // The latest chapter is the name of chapter number chapter_count, the last one.
        EXPECT_EQ(env.state->details_latest_chapter,
                  library.chapter_name(book, book.chapter_count));
        // Source 5's details carry no status, so the field stays empty there.
        EXPECT_EQ(env.state->details_status, source == 5 ? std::string() : book.status);
        EXPECT_FALSE(env.state->details_description.empty());
        EXPECT_FALSE(env.state->details_cover_url.empty());
        auto* details = opened.at(0).at(0).value<DetailsWindow*>();
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->details(), env.state->details());
        // The cover arrives after the window opens, so the test waits for it before checking the
        // pixmap.
        ASSERT_TRUE(wait_until([&] { return !details->cover_pending(); }));
        EXPECT_FALSE(details->cover_label()->pixmap().isNull());
        details->close();
    }
}

// The details window's buttons act on the book it shows: 加入书架 puts it on the shelf once, 阅读
// opens its first chapter in a reader, 下载 downloads it whole.
TEST_F(MainWindowTest, DetailsButtonsShelveReadAndDownloadTheBook) {
    const demo::DemoBook& book = *demo_sites().library().find(102);
    search(1, q(book.title));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    select_row(0);
    QSignalSpy opened(window.get(), &MainWindow::details_window_opened);
    window->show_book_details();
    ASSERT_TRUE(wait_until([&] { return !window->is_busy(); }));
    ASSERT_EQ(opened.count(), 1);
    auto* details = opened.at(0).at(0).value<DetailsWindow*>();
    // Buttons are found by Latin-1 object names, not by their Chinese labels.
    auto click = [&](const char* name) {
        auto* button = details->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    const QString title = QStringLiteral("《") + q(book.title) + QStringLiteral("》");

    click("shelve");
    // While working, the status text starts with 正在, so its change marks the end.
    ASSERT_TRUE(wait_until([&] { return !details->status_text().startsWith("正在"); }));
    EXPECT_EQ(details->status_text(), QStringLiteral("已加入书架") + title);
    {
        auto shelf = Shelf::open(Shelf::default_path());
        ASSERT_NE(shelf, nullptr);
        const auto kept = shelf->find(book.title, book.author);
        ASSERT_TRUE(kept.value);
        EXPECT_EQ(kept.value->source, 1);
        EXPECT_EQ(kept.value->link, demo_sites().book_link(1, 102));
        // Shelving stores every chapter of the book.
        EXPECT_EQ(shelf->chapters(kept.value->id).value.size(),
                  static_cast<std::size_t>(book.chapter_count));
    }
    // Shelving the same title and author again reports it is already there rather than adding a
    // second entry.
    click("shelve");
    ASSERT_TRUE(wait_until([&] { return !details->status_text().startsWith("正在"); }));
    EXPECT_EQ(details->status_text(), title + QStringLiteral("已在书架上"));

    QSignalSpy chapters_opened(window.get(), &MainWindow::chapter_window_opened);
    click("read");
    // The chapter window opens synchronously on the click. Its reader follows asynchronously,
    // hence the wait for reader_opened.
    ASSERT_EQ(chapters_opened.count(), 1);
    auto* chapters = chapters_opened.at(0).at(0).value<ChapterWindow*>();
    EXPECT_EQ(chapters->book_name(), book.title);
    QSignalSpy reader_opened(chapters, &ChapterWindow::reader_opened);
    ASSERT_TRUE(wait_until([&] { return reader_opened.count() == 1; }));
    auto* reader = reader_opened.at(0).at(0).value<ReaderWindow*>();
    ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
    EXPECT_EQ(reader->shown_number(), 1);
    EXPECT_EQ(reader->shown_text(), demo_sites().library().expected_chapter_text(1, book, 1));

    click("download");
    // 下载 opens a second chapter window, the spy's second entry, which runs the whole download.
    ASSERT_EQ(chapters_opened.count(), 2);
    auto* downloading = chapters_opened.at(1).at(0).value<ChapterWindow*>();
    QSignalSpy finished(downloading, &ChapterWindow::download_finished);
    // Sixty seconds allow for the full download.
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }, 60000));
    EXPECT_EQ(downloading->findChild<QLabel*>(QStringLiteral("标签2"))->text(),
              QStringLiteral("下载完成"));
}

TEST_F(MainWindowTest, DetailsNeverShowAnotherBook) {
    search(6, QStringLiteral("青衫客"));
    ASSERT_GE(list->topLevelItemCount(), 2);
    select_row(0);
    window->show_book_details();
    ASSERT_TRUE(wait_until([&] { return !window->is_busy(); }));
    EXPECT_EQ(q(env.state->details_title), list->topLevelItem(0)->text(1));

    // The second book's page cannot be had: the failure is told and nothing of the first book
    // remains.
    demo_sites().set_faults_on_all_pages(true);
    demo::FaultRates always;
    always.http_500 = 1;
    demo_sites().set_fault_rates(always);
    select_row(1);
    prompter.messages.clear();
    QSignalSpy opened(window.get(), &MainWindow::details_window_opened);
    window->show_book_details();
    ASSERT_TRUE(wait_until([&] { return !window->is_busy(); }));
    // Faults are cleared before the checks, so a failing ASSERT cannot leave them on.
    demo_sites().clear_faults();
    demo_sites().set_faults_on_all_pages(false);
    EXPECT_EQ(opened.count(), 0);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.endsWith(QStringLiteral("网站出错：HTTP 500")))
        << prompter.messages[0].text.toStdString();
    // After the failure the details are back to a default BookDetails, with nothing left from the
    // first book.
    EXPECT_EQ(env.state->details(), BookDetails{});
}

TEST_F(MainWindowTest, CopyLinkPutsTheRowsLinkOnTheClipboard) {
    search(7, QStringLiteral("青衫客"));
    select_row(2);
    window->result_menu()->actions()[2]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), list->topLevelItem(2)->text(3));
    EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());

    // With no row chosen, copy_link puts an empty string on the clipboard. As the message count of
    // 2 below shows, it still shows the same message.
    list->clearSelection();
    window->copy_link();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

    ASSERT_EQ(prompter.messages.size(), 2u);
    for (const ShownMessage& m : prompter.messages) {
        EXPECT_EQ(m.text, QStringLiteral("链接复制成功，可在浏览器中打开！"));
        EXPECT_EQ(m.icon, MessageIcon::information);
        EXPECT_EQ(m.title, QStringLiteral("系统提示"));
        EXPECT_EQ(m.buttons, QMessageBox::Ok);
    }
}

// Uses the real MessageBoxPrompter. The zero-delay timer fires once the modal box's event loop
// runs; it reads the box's text, format and button labels, then clicks No so prompt() returns.
TEST(MessageBoxPrompterTest, ShowsSiteTextsAsPlainText) {
    MessageBoxPrompter prompter;
    // HTML in a site's text must show as the literal characters, which Qt::PlainText ensures.
    const std::string text = "<b>粗体</b><img src=\"http://127.0.0.1:1/x.png\">";
    QMessageBox* seen = nullptr;
    QString seen_text;
    Qt::TextFormat seen_format = Qt::AutoText;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (seen != nullptr) {
            seen_text = seen->text();
            seen_format = seen->textFormat();
            buttons = {seen->button(QMessageBox::Yes)->text(),
                       seen->button(QMessageBox::No)->text()};
            seen->button(QMessageBox::No)->click();
        }
    });
    const auto answer = prompter.prompt(nullptr, Message{text, MessageIcon::question, "系统提示"},
                                        QMessageBox::Yes | QMessageBox::No);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen_format, Qt::PlainText);
    EXPECT_EQ(seen_text, q(text));
    // The standard Yes/No buttons carry the Chinese labels.
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("是"), QStringLiteral("否")}));
    EXPECT_EQ(answer, QMessageBox::No);
}

// 全部书源: every source at once, the rows tagged with their source, and each row opened with
// its own source.
TEST_F(MainWindowTest, AllSourcesSearchTagsAndOpensEachRowWithItsSource) {
    // Entry 9 is 全部书源. Each of the eight sources finds the one book, giving one row per source.
    search(9, QStringLiteral("星河渡舟"));
    // A 书源 column enters at position 1, shifting the title to column 2, for five columns in all.
    ASSERT_EQ(list->columnCount(), 5);
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("书源"));
    ASSERT_EQ(list->topLevelItemCount(), 8);
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("书源一"), QStringLiteral("书源二"),
                                      QStringLiteral("书源三"), QStringLiteral("书源四"),
                                      QStringLiteral("书源五"), QStringLiteral("书源六"),
                                      QStringLiteral("书源七"), QStringLiteral("书源八")}));
    EXPECT_EQ(column(2), QStringList(8, QStringLiteral("星河渡舟")));
    EXPECT_TRUE(prompter.messages.empty());

    select_row(4);
    // row_source maps row 4 back to the source it came from, 5. The chapter window and copy_link
    // both use it rather than the combo box's choice.
    EXPECT_EQ(window->row_source(4), 5);
    QSignalSpy opened(window.get(), &MainWindow::chapter_window_opened);
    window->view_chapters();
    ASSERT_EQ(opened.count(), 1);
    auto* chapters = opened.at(0).at(0).value<ChapterWindow*>();
    EXPECT_EQ(chapters->source().id(), 5);
    EXPECT_EQ(chapters->book_link(), demo_sites().book_link(5, 102));
    ASSERT_TRUE(wait_until([&] { return !chapters->is_loading(); }));
    EXPECT_EQ(chapters->row_count(), demo_sites().library().find(102)->chapter_count);

    window->copy_link();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromStdString(demo_sites().book_link(5, 102)));

    // Back to one source: the list looks as before.
    search(3, QStringLiteral("星河渡舟"));
    // A single-source search drops the 书源 column again, leaving four.
    EXPECT_EQ(list->columnCount(), 4);
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("书名"));
    EXPECT_EQ(column(1), QStringList{QStringLiteral("星河渡舟")});
}

TEST_F(MainWindowTest, TheChosenSourceIsRemembered) {
    // Index 6 is 书源七. A new window on the same state opens with it chosen.
    sources->setCurrentIndex(6);
    window.reset();
    MainWindow again(*env.state, prompter);
    EXPECT_EQ(again.findChild<QComboBox*>(QStringLiteral("组合框1"))->currentText(),
              QStringLiteral("书源七"));
}

// 检查书源: one row per source with each step's result.
TEST_F(MainWindowTest, CheckSourcesShowsEveryStep) {
    // The fault set here shows in the sixth source's row, whose last column reports the challenge
    // page.
    demo_sites().fail_chapter(102, 1, -1, demo::Fault::challenge, 6);
    QSignalSpy opened(window.get(), &MainWindow::health_window_opened);
    window->check_sources();
    ASSERT_EQ(opened.count(), 1);
    auto* health = qobject_cast<HealthWindow*>(opened.at(0).at(0).value<QWidget*>());
    ASSERT_NE(health, nullptr);
    // The check runs every step for all eight sources, hence the 30-second limit.
    ASSERT_TRUE(wait_until([&] { return !health->is_checking(); }, 30000));
    // Faults are cleared before the checks, so a failing ASSERT cannot leave them on.
    demo_sites().clear_faults();
    QTreeWidget* table = health->table();
    ASSERT_EQ(table->topLevelItemCount(), 8);
    EXPECT_EQ(table->topLevelItem(0)->text(0), QStringLiteral("书源一"));
    EXPECT_TRUE(table->topLevelItem(0)->text(4).startsWith(QStringLiteral("正常")));
    EXPECT_TRUE(table->topLevelItem(5)->text(3).startsWith(QStringLiteral("正常")));
    EXPECT_EQ(table->topLevelItem(5)->text(4), QStringLiteral("网站拒绝访问：人机验证页面"));
    // Words a narrow column cuts off are whole in the tooltip.
    EXPECT_EQ(table->topLevelItem(5)->toolTip(4), table->topLevelItem(5)->text(4));
    EXPECT_EQ(health->findChild<QLabel*>(QStringLiteral("检查摘要"))->text(),
              QStringLiteral("7 个书源正常，1 个有问题"));
}

// 书架: a downloaded book is listed; 更新 fetches its new chapters; 继续阅读 opens the chapter
// read last.
TEST_F(MainWindowTest, ShelfListsUpdatesAndContinuesReading) {
    // The state is filled as if book 107 had been chosen from a source 4 search, so a
    // ChapterWindow can be built without one.
    const demo::DemoBook& book = *demo_sites().library().find(107);
    env.state->selected_source = 4;
    env.state->book_link = demo_sites().book_link(4, 107);
    env.state->book_name = book.title;
    env.state->book_author = book.author;
    {
        // The scoped chapter window downloads the book, answering yes to its question. It then
        // opens row 5, which is chapter 6, so the shelf records that chapter as read.
        ChapterWindow chapters(*env.state, prompter);
        ASSERT_TRUE(wait_until([&] { return !chapters.is_loading(); }));
        prompter.answers = {true};
        QSignalSpy finished(&chapters, &ChapterWindow::download_finished);
        chapters.start_download();
        ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }, 30000));
        chapters.select_row(5);
        ReaderWindow* reader = chapters.open_reader();
        ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
        delete reader;
    }
    // Three chapters are added to the site after the download, so the update has something new to
    // fetch.
    demo_sites().grow_book(107, 3);

    QSignalSpy opened(window.get(), &MainWindow::shelf_window_opened);
    type(QString()); // the window active, the focus in it
    // Ctrl+B opens the shelf synchronously; the count is checked at once.
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    ASSERT_EQ(opened.count(), 1);
    auto* shelf = qobject_cast<ShelfWindow*>(opened.at(0).at(0).value<QWidget*>());
    ASSERT_NE(shelf, nullptr);
    ASSERT_EQ(shelf->list()->topLevelItemCount(), 1);
    EXPECT_EQ(shelf->list()->topLevelItem(0)->text(0), q(book.title));
    // "%1/%1" reads as downloaded out of total. Both equal chapter_count before the update.
    EXPECT_EQ(shelf->list()->topLevelItem(0)->text(3),
              QStringLiteral("%1/%1").arg(book.chapter_count));

    shelf->list()->setCurrentItem(shelf->list()->topLevelItem(0));
    QSignalSpy updated(shelf, &ShelfWindow::updated);
    shelf->update_selected();
    ASSERT_TRUE(wait_until([&] { return updated.count() == 1; }, 30000));
    // The site's book goes back to its original size as soon as the update is done.
    demo_sites().reset_books();
    EXPECT_EQ(shelf->list()->topLevelItem(0)->text(3),
              QStringLiteral("%1/%1").arg(book.chapter_count + 3));
    EXPECT_TRUE(shelf->findChild<QLabel*>(QStringLiteral("书架状态"))
                    ->text()
                    .endsWith(QStringLiteral("3 个新章节")));

    shelf->list()->setCurrentItem(shelf->list()->topLevelItem(0));
    // The folder is opened through the prompter, which records it instead of opening anything.
    shelf->open_folder();
    EXPECT_EQ(prompter.opened_folders, QStringList{env.download_folder()});

    QSignalSpy reading(shelf, &ShelfWindow::reader_opened);
    shelf->continue_reading();
    ASSERT_TRUE(wait_until([&] { return reading.count() == 1; }));
    auto* reader = reading.at(0).at(0).value<ReaderWindow*>();
    ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
    // Reading resumes at chapter 6, the one opened last.
    EXPECT_EQ(reader->shown_number(), 6);

    // How far the book has been read; going on reading again brings the same reader back.
    shelf->refresh();
    // The progress is 6 * 100 / total chapters in integer division. With 30 chapters after growth,
    // 600 / 30 gives "第6章 20%".
    EXPECT_EQ(shelf->list()->topLevelItem(0)->text(5),
              QStringLiteral("第6章 %1%").arg(6 * 100 / (book.chapter_count + 3)));
    shelf->list()->setCurrentItem(shelf->list()->topLevelItem(0));
    // A second continue_reading emits at once with the same reader rather than a new one.
    shelf->continue_reading();
    ASSERT_EQ(reading.count(), 2);
    EXPECT_EQ(reading.at(1).at(0).value<ReaderWindow*>(), reader);

    // 移除, and the files too: the book leaves the shelf and its files the disk.
    const QString book_file =
        env.download_folder() + "/" + q(book.title) + "  " + q(book.author) + ".txt";
    ASSERT_TRUE(QFileInfo::exists(book_file));
    // Two yes answers: one to remove the book, one to delete its files.
    prompter.answers = {true, true};
    shelf->list()->setCurrentItem(shelf->list()->topLevelItem(0));
    shelf->remove_selected();
    EXPECT_EQ(shelf->list()->topLevelItemCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(book_file));
    // The shelf file on disk is empty too, not just the window's list.
    EXPECT_EQ(Shelf::open(Shelf::default_path())->books().value.size(), 0u);
}

} // namespace
} // namespace tovani::ui::test
