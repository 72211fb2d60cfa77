// The windows full of controls (search, chapter list, reader, details, shelf, source check) at the
// size they open with on the screen they open on, at their smallest and larger: the window fits its
// screen, every control lies inside the window with its text whole, and the list or the text takes
// what a larger window gains. CTest runs this program on the offscreen default screen (800×800), on
// a 1366×768 one, and on a 2732×1536 one at QT_SCALE_FACTOR=2 (1366×768 of Qt's pixels), where
// TOVANI_EXPECT_SCREEN names the screen the run must see.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "ui/chapter_window.h"
#include "ui/details_window.h"
#include "ui/health_window.h"
#include "ui/main_window.h"
#include "ui/reader_window.h"
#include "ui/shelf_window.h"
#include "ui_test_support.h"

namespace tovani::ui::test {
namespace {

// The controls a user must reach: buttons, boxes, lists, bars.
bool is_control(QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
           qobject_cast<QComboBox*>(w) || qobject_cast<QProgressBar*>(w) ||
           qobject_cast<QAbstractScrollArea*>(w);
}

void expect_every_control_inside(QWidget* window, const char* step) {
    SCOPED_TRACE(step);
    QApplication::processEvents(); // layouts settle on the posted LayoutRequest
    int checked = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisibleTo(window) || !is_control(w) ||
            qobject_cast<QAbstractScrollArea*>(w->parentWidget()) != nullptr) {
            continue; // other windows, hidden parts, and the scroll bars' own buttons
        }
        ++checked;
        const QString name = w->objectName().isEmpty()
                                 ? QString::fromLatin1(w->metaObject()->className())
                                 : w->objectName();
        const QRect place(w->mapTo(window, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window->rect().contains(place))
            << name.toStdString() << " at " << place.x() << "," << place.y() << " " << place.width()
            << "x" << place.height() << " in " << window->width() << "x" << window->height();
        EXPECT_GT(w->width(), 0) << name.toStdString();
        EXPECT_GT(w->height(), 0) << name.toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width())
                << name.toStdString() << ": its text is cut";
        }
    }
    EXPECT_GE(checked, 2) << "the window's controls were found";
}

// Shows `window` as the program would, then checks it at its first size, at its smallest and
// larger, where `grows` must take the extra room.
void check_window(QWidget* window, QWidget* grows) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << "window " << frame.width() << "x" << frame.height() << " at " << frame.x() << ","
        << frame.y() << " on " << area.width() << "x" << area.height();
    expect_every_control_inside(window, "as it opens");

    window->resize(window->minimumSizeHint());
    EXPECT_LE(window->minimumSizeHint().width(), area.width());
    EXPECT_LE(window->minimumSizeHint().height(), area.height());
    expect_every_control_inside(window, "at its smallest");

    const QSize before = grows->size();
    window->resize(window->size() + QSize(200, 150));
    expect_every_control_inside(window, "larger");
    EXPECT_GT(grows->width(), before.width()) << grows->objectName().toStdString();
    EXPECT_GT(grows->height(), before.height()) << grows->objectName().toStdString();
}

class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        demo_sites().clear_faults();
        demo_sites().set_latency(std::chrono::milliseconds(0));
    }
    void TearDown() override { delete_windows(); }

    ChapterWindow* open_chapters() {
        const demo::DemoBook* book = demo_sites().library().find(104);
        env.state->selected_source = 1;
        env.state->book_link = demo_sites().book_link(1, 104);
        env.state->book_name = book->title;
        env.state->book_author = book->author;
        auto* chapters = new ChapterWindow(*env.state, prompter);
        EXPECT_TRUE(wait_until([&] { return !chapters->is_loading(); }));
        chapters->select_row(0);
        return chapters;
    }

    StateOnDemo env;
    RecordingPrompter prompter;
};

TEST_F(WindowLayoutTest, RunsOnTheScreenItWasGiven) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QString expected = qEnvironmentVariable("TOVANI_EXPECT_SCREEN");
    if (!expected.isEmpty()) {
        EXPECT_EQ(QStringLiteral("%1x%2")
                      .arg(screen->size().width())
                      .arg(screen->size().height())
                      .toStdString(),
                  expected.toStdString());
    }
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QStringLiteral("2")) {
        EXPECT_EQ(screen->devicePixelRatio(), 2.0);
    }
}

TEST_F(WindowLayoutTest, ChapterWindow) {
    ChapterWindow* chapters = open_chapters();
    check_window(chapters, chapters->findChild<QTreeWidget*>(QStringLiteral("超级列表框1")));
}

TEST_F(WindowLayoutTest, ReaderWithItsChapterListAndSearchBar) {
    ReaderWindow* reader = open_chapters()->open_reader();
    ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
    reader->show_chapter_list(true);
    reader->start_find();
    check_window(reader, reader->findChild<QTextEdit*>(QStringLiteral("text_box")));
}

TEST_F(WindowLayoutTest, DetailsWindow) {
    BookDetails details;
    details.title = "青灯夜雨录";
    details.latest_chapter = "第二十四章 归途";
    details.description = "寒门书生夜读青灯。";
    env.state->set_details(details);
    auto* window = new DetailsWindow(*env.state);
    check_window(window, window->findChild<QWidget*>(QStringLiteral("description")));
}

TEST_F(WindowLayoutTest, ShelfWindow) {
    auto* window = new ShelfWindow(*env.state, prompter);
    check_window(window, window->findChild<QTreeWidget*>(QStringLiteral("书架列表")));
}

TEST_F(WindowLayoutTest, SourceCheckWindow) {
    auto* window = new HealthWindow(env.state->sources);
    check_window(window, window->findChild<QAbstractScrollArea*>(QStringLiteral("检查结果")));
    // The check it began on opening ends before the test does: its requests must not reach the
    // demo sites while the process is tearing down.
    ASSERT_TRUE(wait_until([&] { return !window->is_checking(); }, 30000));
}

// The search window keeps its controls in a panel of its old size (880x540) at least, so it
// needs a screen at least that large.
TEST_F(WindowLayoutTest, SearchWindow) {
    if (QGuiApplication::primaryScreen()->availableGeometry().width() < 1000) {
        GTEST_SKIP() << "the search window needs a screen at least 1000 pixels wide";
    }
    MainWindow window(*env.state, prompter);
    check_window(&window, window.findChild<QTreeWidget*>(QStringLiteral("超级列表框1")));
}

} // namespace
} // namespace tovani::ui::test
