// The chapter window: its list, the thread choices, whole downloads with the progress label and
// the timer, the merge question answered Yes and No, failed chapters, and closing it (or the
// whole program) while chapters are still being fetched.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "download/download_job.h"
#include "shelf/shelf.h"
#include "store/store.h"
#include "ui/chapter_window.h"
#include "ui/exit_clean_up.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui_test_support.h"

namespace tovani::ui::test {
namespace {

// Each test gets a fresh shared program state and a prompter. The prompter records every message
// the windows show and answers their questions from scripted lists.
class ChapterWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Faults and latency live on a shared object and outlast a test, so each test starts from
        // a site with no faults and no delay.
        demo_sites().clear_faults();
        demo_sites().set_latency(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        delete_windows();
        // A cancelled download ends on its own thread; let it before the next test.
        EXPECT_TRUE(wait_until([&] { return running_book_downloads() == 0; }, 30000));
    }

    // Opens the chapter window on `book_id` of `source`, as "查看章节" does.
    ChapterWindow* open(int source, int book_id) {
        // Dereferenced without a check, so book_id must exist in the library.
        const demo::DemoBook& book = *demo_sites().library().find(book_id);
        // The window is built from the shared state, so the source, link, name and author are set
        // before it is constructed.
        env.state->selected_source = source;
        env.state->book_link = demo_sites().book_link(source, book_id);
        env.state->book_name = book.title;
        env.state->book_author = book.author;
        auto* window = new ChapterWindow(*env.state, prompter);
        // With this attribute close() frees the window. Tests that delete a window themselves do
        // so while it is still open.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        // The chapter list loads asynchronously. Returning only once loading has ended lets
        // callers read rows at once.
        EXPECT_TRUE(wait_until([&] { return !window->is_loading(); }));
        return window;
    }

    // Finds a child widget by its object name. A missing name fails the test and yields null.
    template <class T> static T* child(QWidget* window, const char* name) {
        T* found = window->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The chapter files now in the download folder and the books' folders in it.
    QStringList chapter_files() const {
        QStringList found;
        // Chapter files are told apart by their 【…】 name prefix and are searched for in every
        // subfolder of the download folder.
        QDirIterator it(env.download_folder(), {QStringLiteral("【*】*.txt")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found << it.next();
        }
        return found;
    }

    QString book_file(const demo::DemoBook& book) const {
        return q(book_file_path(env.state->download_base, book.title, book.author));
    }
    QString progress_file(const demo::DemoBook& book) const {
        return q(progress_file_path(env.state->download_base, book.title, book.author));
    }

    // env.state is the state every window here shares; env.download_folder() is where the files
    // are written.
    StateOnDemo env;
    // Questions take their answers from prompter.answers; every message shown is appended to
    // prompter.messages.
    RecordingPrompter prompter;
};

TEST_F(ChapterWindowTest, ListsTheBooksChaptersAndOffersTheThreadCounts) {
    const demo::DemoBook& book = *demo_sites().library().find(101);
    // Each of these sources must list book 101 the same way, with links in that source's own form.
    for (int source : {1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(source);
        ChapterWindow* window = open(source, 101);
        EXPECT_TRUE(prompter.messages.empty());
        ASSERT_EQ(window->row_count(), book.chapter_count);
        // Checking the first and the last row catches both a wrong starting number and a cut-short
        // list.
        for (int row : {0, book.chapter_count - 1}) {
            const ChapterEntry entry = window->chapter_at(row);
            EXPECT_EQ(entry.number, row + 1);
            EXPECT_EQ(entry.name, demo_sites().library().chapter_name(book, row + 1));
            EXPECT_EQ(entry.link, demo_sites().chapter_link(source, 101, row + 1));
        }
        // Deleted at once so that eight windows do not pile up.
        delete window;
    }

    ChapterWindow* window = open(2, 101);
    // The title names the book; the 序号 column starts at the window's edge.
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("青灯夜雨录  墨池生 - Tovani小说下载器    By:Wexlo"));
    EXPECT_GE(child<QTreeWidget>(window, "超级列表框1")->geometry().left(), 0);
    auto* threads = child<QComboBox>(window, "组合框1");
    QStringList choices;
    for (int i = 0; i < threads->count(); ++i) {
        choices << threads->itemText(i);
    }
    // The thread choices are fixed, and 15 is selected by default.
    EXPECT_EQ(choices, (QStringList{"5", "10", "15", "20", "30", "50"}));
    EXPECT_EQ(threads->currentText(), QStringLiteral("15"));
    EXPECT_EQ(child<QLabel>(window, "标签1")->text(), QStringLiteral("下载地址："));
    EXPECT_EQ(child<QLabel>(window, "标签2")->text(), QStringLiteral("暂无下载"));
    EXPECT_EQ(child<QLabel>(window, "标签3")->text(), QStringLiteral("线程数"));
    // The progress timer runs only while a download is under way.
    EXPECT_FALSE(child<QTimer>(window, "时钟1")->isActive());
}

TEST_F(ChapterWindowTest, ListFailuresShowTheirMessages) {
    struct Case {
        const char* name;
        int source;
        std::string link;
        QString text;
        MessageIcon icon;
        QString title;
        bool closes;
    };
    // Builds the layout-mismatch message. Only sources 2 and 6 use it here, so the numeral is
    // either 二 or 六.
    const auto layout = [](int source) {
        return QStringLiteral("拉取章节失败！\n书源%1（%2）页面与书源规则不符：页面上没有找到章节")
            .arg(source == 2 ? QStringLiteral("二") : QStringLiteral("六"))
            .arg(QString::fromStdString(demo_sites().host(source)));
    };
    // Each case points a source at a link it cannot read. Only the page-unsupported case closes
    // its window by itself.
    const Case cases[] = {
        // A page of another layout: the program's "拉取章节失败！" with the details, and its icon
        // per source.
        {"no chapters, sources 1 to 4", 2, demo_sites().book_link(7, 101), layout(2),
         MessageIcon::information, QStringLiteral("信息："), false},
        {"no chapters, sources 5 to 8", 6, demo_sites().book_link(2, 101), layout(6),
         MessageIcon::error, QStringLiteral("信息："), false},
        {"the site failed", 6, demo_sites().site_root(6) + "/no/such/book/",
         QStringLiteral("书源六（%1）网站出错：HTTP 404")
             .arg(QString::fromStdString(demo_sites().host(6))),
         MessageIcon::error, QStringLiteral("信息："), false},
        // Another site's page lacks source 4's chapter-block heading.
        {"page unsupported", 4, demo_sites().book_link(1, 101),
         QStringLiteral(
             "怎么说呢，部分小说本身会有乱码的出现，我就不处理了，所以干脆不显示，换个书源试试。"),
         MessageIcon::information, QStringLiteral("系统提示"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        env.state->selected_source = c.source;
        env.state->book_link = c.link;
        // QPointer becomes null when a window closes itself under WA_DeleteOnClose, so the checks
        // below never touch a freed window.
        QPointer<ChapterWindow> window = new ChapterWindow(*env.state, prompter);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        // The wait ends either when loading has finished or when the window is already gone.
        ASSERT_TRUE(wait_until([&] { return window.isNull() || !window->is_loading(); }));
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, c.text);
        EXPECT_EQ(prompter.messages[0].icon, c.icon);
        EXPECT_EQ(prompter.messages[0].title, c.title);
        if (c.closes) {
            EXPECT_TRUE(wait_until([&] { return window.isNull(); }));
        } else {
            // A short pause shows that the window stays open rather than closing a moment later.
            QTest::qWait(50);
            ASSERT_FALSE(window.isNull());
            EXPECT_EQ(window->row_count(), 0);
            // This window did not close itself, so it is deleted here through the raw pointer.
            delete window.data();
        }
    }
}

TEST_F(ChapterWindowTest, ABookWithoutChaptersCannotBeDownloaded) {
    env.state->selected_source = 6;
    // The site answers this path with HTTP 404, as in the failure cases above, so the list stays
    // empty.
    env.state->book_link = demo_sites().site_root(6) + "/no/such/book/";
    env.state->book_name = "无";
    env.state->book_author = "无名";
    auto* window = new ChapterWindow(*env.state, prompter);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    ASSERT_TRUE(wait_until([&] { return !window->is_loading(); }));
    // The load failure is the only message so far.
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(window->row_count(), 0);

    auto* button = child<QPushButton>(window, "按钮1");
    QTest::mouseClick(button, Qt::LeftButton);
    // A click with no chapters adds just one error. The button stays enabled, the timer stays off
    // and no progress file is created.
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].text, QStringLiteral("未找到章节信息！"));
    EXPECT_EQ(prompter.messages[1].icon, MessageIcon::error);
    EXPECT_EQ(prompter.messages[1].title, QStringLiteral("系统提示"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(child<QTimer>(window, "时钟1")->isActive());
    EXPECT_FALSE(QFile::exists(q(progress_file_path(env.state->download_base, "无", "无名"))));
}

TEST_F(ChapterWindowTest, DownloadsTheWholeBookThenAsksToJoinIt) {
    const int source = 2;
    const demo::DemoBook& book = *demo_sites().library().find(101);
    const demo::DemoLibrary& library = demo_sites().library();
    ChapterWindow* window = open(source, 101);
    ASSERT_EQ(window->row_count(), book.chapter_count);
    auto* button = child<QPushButton>(window, "按钮1");
    auto* timer = child<QTimer>(window, "时钟1");
    auto* progress = child<QLabel>(window, "标签2");
    child<QComboBox>(window, "组合框1")->setCurrentIndex(0); // 5 workers

    // The percentage the label must end on: the single-precision sum of the steps.
    float sum = 0;
    // Each step is 100/count rounded to float and added in float, so the total can miss 100
    // slightly. The label is compared with that exact sum rather than with 100.
    for (int i = 0; i < book.chapter_count; ++i) {
        sum += static_cast<float>(100.0 / book.chapter_count);
    }
    const QString final_text = q(progress_text(sum));

    // First download answered No: the folder stays as the download left it. The second
    // download of the same book starts again from nothing and is joined.
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "Yes" : "No");
        prompter.messages.clear();
        // One answer for the merge question. action_answers accepts the follow-up offer to open
        // the folder.
        prompter.answers = {merge};
        prompter.action_answers = {true};
        QStringList shown;
        QStringList details;
        auto* details_label = child<QLabel>(window, "进度详情");
        // Captures each progress text together with the detail label at that moment, so the last
        // pair shows the final counts.
        auto connection =
            QObject::connect(window, &ChapterWindow::progress_shown, [&](const QString& text) {
                shown << text;
                details << details_label->text();
            });
        // The spy is made before the click so that a fast finish is not missed.
        QSignalSpy finished(window, &ChapterWindow::download_finished);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(timer->isActive());
        // While the download runs, the timer fires once a second.
        EXPECT_EQ(timer->interval(), 1000);
        // Downloading every chapter can take a while, hence the long timeout.
        ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }, 30000));
        // The book's folder is shown once the download has settled it.
        EXPECT_EQ(child<QLabel>(window, "标签1")->text(),
                  QStringLiteral("下载路径：") + env.download_folder() + "/" + q(book.title) +
                      "  " + q(book.author));
        // Disconnected before the next round, because the lambda captures lists that go out of
        // scope at the end of this loop body.
        QObject::disconnect(connection);

        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.last(), final_text);
        // The first text already carries the progress prefix, before any chapter has finished.
        EXPECT_TRUE(shown.first().startsWith(QStringLiteral("当前进度：")));
        EXPECT_FALSE(timer->isActive());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(progress->text(), QStringLiteral("下载完成"));
        // The bar beside the label went the whole way; the line below it counted the chapters.
        auto* bar = child<QProgressBar>(window, "进度条");
        EXPECT_EQ(bar->maximum(), book.chapter_count);
        EXPECT_EQ(bar->value(), book.chapter_count);
        ASSERT_FALSE(details.isEmpty());
        EXPECT_TRUE(details.last().startsWith(QStringLiteral("%1/%1 章").arg(book.chapter_count)))
            << details.last().toStdString();
        EXPECT_TRUE(details.last().endsWith(QStringLiteral("失败 0")))
            << details.last().toStdString();
        // Yes adds a second message with the joined file; No leaves only the question.
        ASSERT_EQ(prompter.messages.size(), merge ? 2u : 1u);
        EXPECT_EQ(prompter.messages[0].text, QStringLiteral("下载完毕，是否整合全部章节！"));
        EXPECT_EQ(prompter.messages[0].icon, MessageIcon::question);
        EXPECT_EQ(prompter.messages[0].title, QStringLiteral("系统提示"));
        EXPECT_EQ(prompter.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);

        if (!merge) {
            // After No, each chapter stays as its own file and the progress file remains; no book
            // file is joined.
            EXPECT_EQ(chapter_files().size(), book.chapter_count);
            EXPECT_TRUE(QFile::exists(progress_file(book)));
            EXPECT_FALSE(QFile::exists(book_file(book)));
            // One chapter is read back from its expected path, so both where it was written and
            // what it contains are checked.
            const std::string path =
                chapter_file_path(book_folder(env.state->download_base, book.title, book.author), 7,
                                  library.chapter_name(book, 7));
            EXPECT_EQ(read_chapter_text(q(path)), library.expected_chapter_text(source, book, 7));
        } else {
            std::string expected;
            // The joined book is, in chapter order, each chapter's name, CR LF, its text and then
            // a blank line, compared in GBK bytes.
            for (int n = 1; n <= book.chapter_count; ++n) {
                expected += library.chapter_name(book, n) + "\r\n" +
                            library.expected_chapter_text(source, book, n) + "\r\n\r\n";
            }
            EXPECT_EQ(read_bytes(book_file(book)), gbk_bytes(expected));
            // Joining removes the chapter files and the progress file.
            EXPECT_TRUE(chapter_files().isEmpty());
            EXPECT_FALSE(QFile::exists(progress_file(book)));
            // The end says where the book is and offers its folder.
            EXPECT_EQ(prompter.messages[1].text,
                      QStringLiteral("整合完毕，书籍文件：\n") + book_file(book));
            EXPECT_EQ(prompter.messages[1].action, QStringLiteral("打开文件夹"));
            EXPECT_EQ(prompter.opened_folders, QStringList{env.download_folder()});
        }
    }
    // The shared state's chapter total matches the list that was loaded.
    EXPECT_EQ(env.state->chapter_total, book.chapter_count);
}

// Two books download at once, each in its own window with its own progress, and both are
// joined; a second click in a window that is downloading is ignored.
TEST_F(ChapterWindowTest, TwoDownloadsAtOnceEachWithItsProgress) {
    const demo::DemoBook& first_book = *demo_sites().library().find(106);
    const demo::DemoBook& second_book = *demo_sites().library().find(104);
    ChapterWindow* first = open(1, 106);
    ChapterWindow* second = open(8, 104);
    // The latency is raised only after both lists have loaded, so only chapter fetches slow down
    // and the two downloads overlap.
    demo_sites().set_latency(std::chrono::milliseconds(100));
    // One Yes for each book's merge question.
    prompter.answers = {true, true};
    QSignalSpy first_finished(first, &ChapterWindow::download_finished);
    QSignalSpy second_finished(second, &ChapterWindow::download_finished);
    QStringList first_shown;
    QStringList second_shown;
    QObject::connect(first, &ChapterWindow::progress_shown,
                     [&](const QString& text) { first_shown << text; });
    QObject::connect(second, &ChapterWindow::progress_shown,
                     [&](const QString& text) { second_shown << text; });
    first->start_download();
    ASSERT_TRUE(first->is_downloading());
    // If this second start had begun a job, the count of running downloads below would be 3, not
    // 2.
    first->start_download(); // the same window: ignored while it runs
    QTest::mouseClick(child<QPushButton>(second, "按钮1"), Qt::LeftButton);
    ASSERT_TRUE(second->is_downloading());
    // The shared state holds one entry per running download, and each is removed when it ends, as
    // the check after both finish shows.
    EXPECT_EQ(env.state->downloads.size(), 2u);
    // Both are under way together before either ends.
    ASSERT_TRUE(wait_until([&] { return !first_shown.isEmpty() && !second_shown.isEmpty(); }));
    EXPECT_EQ(first_finished.count() + second_finished.count(), 0);

    // Both books run at 100 ms per page, hence the long timeout.
    ASSERT_TRUE(wait_until(
        [&] { return first_finished.count() == 1 && second_finished.count() == 1; }, 60000));
    // The latency is restored before the checks, so later reads are not delayed.
    demo_sites().set_latency(std::chrono::milliseconds(0));
    EXPECT_TRUE(env.state->downloads.empty());
    for (auto [window, book] : {std::pair{first, &first_book}, std::pair{second, &second_book}}) {
        SCOPED_TRACE(book->title);
        EXPECT_FALSE(read_bytes(book_file(*book)).empty());
        EXPECT_EQ(child<QProgressBar>(window, "进度条")->value(), book->chapter_count);
        EXPECT_EQ(child<QLabel>(window, "标签2")->text(), QStringLiteral("下载完成"));
    }
    // Each window's progress counted its own book's chapters.
    EXPECT_EQ(demo_sites().counts(1).of(demo::PageKind::chapter),
              static_cast<std::uint64_t>(first_book.chapter_count));
    EXPECT_EQ(demo_sites().counts(8).of(demo::PageKind::chapter),
              static_cast<std::uint64_t>(second_book.chapter_count));
    // Each window asked its own merge question once, even though both finished close together.
    int questions = 0;
    for (const auto& m : prompter.messages) {
        questions += m.text == QStringLiteral("下载完毕，是否整合全部章节！") ? 1 : 0;
    }
    EXPECT_EQ(questions, 2);
}

TEST_F(ChapterWindowTest, ReportsFailedChaptersBeforeTheQuestion) {
    const demo::DemoBook& book = *demo_sites().library().find(108);
    // Chapter 4 of book 108 fails with HTTP 500, so the download ends with exactly one failed
    // chapter.
    demo_sites().fail_chapter(108, 4, -1, demo::Fault::http_500, 3);
    ChapterWindow* window = open(3, 108);
    // Only the merge question takes an answer; the failure report is not a question.
    prompter.answers = {false};
    QSignalSpy finished(window, &ChapterWindow::download_finished);
    window->start_download();
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }, 60000));
    // Cleared as soon as the download ends, so the fault reaches nothing else in this test.
    demo_sites().clear_faults();

    // The report naming the failed chapter comes first and the merge question second.
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::error);
    EXPECT_EQ(prompter.messages[0].title, QStringLiteral("系统提示"));
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("有1个章节下载失败：")));
    EXPECT_TRUE(
        prompter.messages[0].text.contains(q(demo_sites().library().chapter_name(book, 4))));
    EXPECT_EQ(prompter.messages[1].text, QStringLiteral("下载完毕，是否整合全部章节！"));
}

TEST_F(ChapterWindowTest, ClosingDuringADownloadStopsItWithoutAQuestion) {
    const demo::DemoBook& book = *demo_sites().library().find(103);
    ChapterWindow* window = open(7, 103);
    // Tracks the window's deletion after close().
    QPointer<ChapterWindow> alive(window);
    child<QComboBox>(window, "组合框1")->setCurrentIndex(0); // 5 workers
    // At 300 ms per page, chapters are still in flight when the window closes.
    demo_sites().set_latency(std::chrono::milliseconds(300));
    QStringList shown;
    QObject::connect(window, &ChapterWindow::progress_shown,
                     [&](const QString& text) { shown << text; });
    window->start_download();
    // The window is closed only after progress has been shown, so the download is really under
    // way.
    ASSERT_TRUE(wait_until([&] { return !shown.isEmpty(); }));
    window->close();
    // The window is freed on close even though its download has not ended.
    ASSERT_TRUE(wait_until([&] { return alive.isNull(); }));

    ASSERT_TRUE(wait_until([&] { return running_book_downloads() == 0; }, 30000));
    QTest::qWait(1500); // longer than a timer period: no late check may ask anything
    EXPECT_TRUE(prompter.messages.empty());
    // The progress file stays so that the book can be resumed later.
    EXPECT_TRUE(QFile::exists(progress_file(book)));
    const int written = static_cast<int>(chapter_files().size());
    // Some chapters were written before the close.
    EXPECT_GT(written, 0);
    EXPECT_LT(written, book.chapter_count); // the chapters not yet begun were dropped
    demo_sites().set_latency(std::chrono::milliseconds(0));
}

// Closing the program while a book downloads asks first: No keeps everything running; Yes
// stops the download without waiting for it, and the book stays on the shelf to resume.
TEST_F(ChapterWindowTest, ClosingTheMainWindowDuringADownloadAsksFirst) {
    const demo::DemoBook& book = *demo_sites().library().find(110);
    // The main window's close checks for running book downloads and asks before quitting.
    auto* main_window = new MainWindow(*env.state, prompter);
    main_window->show();
    QSignalSpy closing(main_window, &MainWindow::closing);
    ChapterWindow* window = open(5, 110);
    child<QComboBox>(window, "组合框1")->setCurrentIndex(0); // 5 workers
    // At 800 ms per page, the download is still running through both close attempts.
    demo_sites().set_latency(std::chrono::milliseconds(800));
    window->start_download();
    // Waits until the download is actually running before trying to close.
    ASSERT_TRUE(wait_until([&] { return running_book_downloads() > 0; }));

    prompter.answers = {false};
    // Answering No makes close() return false; closing is not emitted, and both windows stay up
    // with the download running.
    EXPECT_FALSE(main_window->close());
    EXPECT_EQ(closing.count(), 0);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("正在下载1本书，是否停止下载并退出？"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::question);
    EXPECT_TRUE(main_window->isVisible());
    EXPECT_TRUE(window->is_downloading());

    prompter.answers = {true};
    // Answering Yes makes close() return true and emit closing once.
    EXPECT_TRUE(main_window->close());
    EXPECT_EQ(closing.count(), 1);
    // Runs the shutdown step on the shared state; afterwards no top-level widget may remain.
    exit_clean_up(*env.state);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    // The clean-up did not wait for the chapters on their way...
    EXPECT_GT(running_book_downloads(), 0);
    // ...which end on their own, and nothing queued was started.
    ASSERT_TRUE(wait_until([&] { return running_book_downloads() == 0; }, 30000));
    QTest::qWait(200);
    EXPECT_LT(static_cast<int>(chapter_files().size()), book.chapter_count);
    EXPECT_EQ(prompter.messages.size(), 2u); // nothing told after the question
    demo_sites().set_latency(std::chrono::milliseconds(0));

    // The book is on the shelf with the chapters that came, and the next download resumes it.
    const auto shelf = Shelf::open(Shelf::default_path());
    ASSERT_NE(shelf, nullptr);
    const auto shelved = shelf->find(book.title, book.author).value;
    ASSERT_TRUE(shelved);
    EXPECT_EQ(shelved->source, 5);
    // chapters_known records the full list length even though only part of the book arrived.
    EXPECT_EQ(shelved->chapters_known, book.chapter_count);
}

// 取消 stops the download: only whole chapters stay, and the next download fetches the rest.
TEST_F(ChapterWindowTest, CancelStopsCleanlyAndTheNextDownloadResumes) {
    // The test waits for at least five chapter files and then needs fewer than all of them kept,
    // so this book must have more than five chapters.
    const demo::DemoBook& book = demo_sites().library().scale_book();
    ChapterWindow* window = open(7, book.id);
    child<QComboBox>(window, "组合框1")->setCurrentIndex(0); // 5 workers
    auto* cancel = child<QPushButton>(window, "取消");
    // 取消 stays disabled until a download starts.
    EXPECT_FALSE(cancel->isEnabled());
    demo_sites().set_latency(std::chrono::milliseconds(40));
    QSignalSpy finished(window, &ChapterWindow::download_finished);
    window->start_download();
    ASSERT_TRUE(cancel->isEnabled());
    // Cancels once a few chapters are on disk; the 40 ms latency keeps more chapters in flight at
    // that point.
    ASSERT_TRUE(wait_until([&] { return chapter_files().size() >= 5; }));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The latency is dropped at once so that the waits and the resumed download run quickly.
    demo_sites().set_latency(std::chrono::milliseconds(0));
    // is_downloading turns false as soon as cancel is clicked, before download_finished arrives.
    EXPECT_FALSE(window->is_downloading());
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }));
    ASSERT_TRUE(wait_until([&] { return running_book_downloads() == 0; }));
    // The only message is the cancel notice; no merge question is asked.
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("已取消下载")));
    const int kept = static_cast<int>(chapter_files().size());
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, book.chapter_count);
    // Every kept file has content, so a chapter interrupted by the cancel left no empty file
    // behind.
    for (const QString& file : chapter_files()) {
        EXPECT_FALSE(read_bytes(file).empty()) << file.toStdString();
    }

    // Again, to the end: the chapters kept are not fetched a second time.
    demo_sites().reset_counts();
    prompter.messages.clear();
    // No to merging keeps the chapter files on disk for the count below.
    prompter.answers = {false};
    window->start_download();
    ASSERT_TRUE(wait_until([&] { return finished.count() == 2; }, 60000));
    EXPECT_EQ(static_cast<int>(chapter_files().size()), book.chapter_count);
    // The chapter pages fetched equal the chapters that were missing, so none of the kept chapters
    // was fetched again.
    EXPECT_EQ(demo_sites().counts(7).of(demo::PageKind::chapter),
              static_cast<std::uint64_t>(book.chapter_count - kept));
}

// The chosen formats make the book files; HTML references in the chapters come out as the
// characters they stand for; the book goes on the shelf.
TEST_F(ChapterWindowTest, JoinsIntoTheChosenFormatsAndShelvesTheBook) {
    const demo::DemoLibrary& library = demo_sites().library();
    const demo::DemoBook& book = *library.find(demo::DemoLibrary::markup_book_id);
    ChapterWindow* window = open(8, book.id);
    // EPUB is added to the chosen formats; TXT stays chosen, as the shelf's "txt,epub" confirms.
    child<QCheckBox>(window, "格式EPUB")->setChecked(true);
    auto* encoding = child<QComboBox>(window, "编码");
    // findData picks the encoding by its data value, not by the label shown.
    encoding->setCurrentIndex(encoding->findData(QStringLiteral("utf-8")));
    prompter.answers = {true};
    QSignalSpy finished(window, &ChapterWindow::download_finished);
    window->start_download();
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }, 30000));
    const QString base = env.download_folder() + "/" + q(book.title) + "  " + q(book.author);
    const std::string text = read_bytes(base + ".txt");
    ASSERT_FALSE(text.empty());
    // rfind starting at position 0 can only match at the very start, so this checks that the text
    // begins with the title line.
    EXPECT_EQ(text.rfind(book.title + "\n", 0), 0u) << "a UTF-8 book starts with its title";
    EXPECT_NE(text.find("他在册页边写下<山&海>三字，又画了一张笑脸😀。"), std::string::npos);
    // No &lt; remains, so the references were decoded rather than copied.
    EXPECT_EQ(text.find("&lt;"), std::string::npos);
    EXPECT_TRUE(QFile::exists(base + ".epub"));
    // The merge question comes first, then the result, which names the EPUB file.
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_TRUE(prompter.messages[1].text.contains(base + ".epub"));

    // The choices are remembered for the next window.
    ChapterWindow* next = open(8, 101);
    EXPECT_TRUE(child<QCheckBox>(next, "格式EPUB")->isChecked());
    EXPECT_EQ(child<QComboBox>(next, "编码")->currentData().toString(), QStringLiteral("utf-8"));

    const auto shelf = Shelf::open(Shelf::default_path());
    ASSERT_NE(shelf, nullptr);
    // This time the book is looked up by source and link rather than by title and author.
    const auto shelved = shelf->find_by_link(8, demo_sites().book_link(8, book.id)).value;
    ASSERT_TRUE(shelved);
    // Every chapter of the book was downloaded.
    EXPECT_EQ(shelved->chapters_downloaded, book.chapter_count);
    EXPECT_EQ(shelved->formats, "txt,epub");
    EXPECT_EQ(shelved->encoding, "utf-8");
}

} // namespace
} // namespace tovani::ui::test
