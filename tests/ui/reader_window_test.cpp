// The reader: opening on the selected chapter, jumping, next chapter (and past the end), font
// size and typography, the three colour schemes, the chapter list, search, bookmarks, full
// screen, and saving the shown chapter (and a save that fails).

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

#include "shelf/shelf.h"
#include "sources/chapter_list.h"
#include "store/store.h"
#include "text/encoding.h"
#include "ui/chapter_save.h"
#include "ui/chapter_window.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/reader_bookmarks.h"
#include "ui/reader_typography.h"
#include "ui/reader_window.h"
#include "ui/typography_dialog.h"
#include "ui_test_support.h"
#include "workflow/book_output.h"

namespace tovani::ui::test {
namespace {

class ReaderTest : public ::testing::Test {
protected:
    // SetUp clears faults and sets latency to zero on the shared demo sites, so nothing an earlier
    // test set there applies here and background loads finish without delay.
    void SetUp() override {
        demo_sites().clear_faults();
        demo_sites().set_latency(std::chrono::milliseconds(0));
    }
    // TearDown calls delete_windows so each test leaves no windows behind. Some tests also call it
    // by hand between phases, so that the next open_reader starts from a clean slate.
    void TearDown() override { delete_windows(); }

    // Opens the chapter window on the book and a reader on row `row`.
    ReaderWindow* open_reader(int source, int book_id, int row) {
        // The shared state is filled with the source, book link, title and author before the
        // chapter window is built from it.
        book = demo_sites().library().find(book_id);
        this->source = source;
        env.state->selected_source = source;
        env.state->book_link = demo_sites().book_link(source, book_id);
        env.state->book_name = book->title;
        env.state->book_author = book->author;
        chapters = new ChapterWindow(*env.state, prompter);
        chapters->show();
        // A helper that returns a pointer cannot use ASSERT_*, so EXPECT is used here and the
        // helper still returns. wait_until gives false if loading never ends.
        EXPECT_TRUE(wait_until([&] { return !chapters->is_loading(); }));
        // The tree is found by its object name. Rows count from 0, so row 2 selects chapter 3, as
        // JumpsAndRefusesNumbersOutsideTheList checks.
        auto* list = chapters->findChild<QTreeWidget*>(QStringLiteral("超级列表框1"));
        list->setCurrentItem(list->topLevelItem(row));
        // The spy has to exist before the trigger, or the reader_opened emission made during it
        // would be missed. Its first argument carries the new ReaderWindow.
        QSignalSpy opened(chapters, &ChapterWindow::reader_opened);
        chapters->chapter_menu()->actions()[0]->trigger();
        EXPECT_EQ(opened.count(), 1);
        auto* reader = opened.at(0).at(0).value<ReaderWindow*>();
        // The reader loads its chapter in the background; is_busy stays true until that load is
        // done.
        EXPECT_TRUE(wait_until([&] { return !reader->is_busy(); }));
        // These pointers are looked up again on every call. After a reader is reopened they point
        // at the new reader's widgets, not the closed one's.
        number = reader->findChild<QLineEdit*>(QStringLiteral("chapter_number"));
        text = reader->findChild<QTextEdit*>(QStringLiteral("text_box"));
        return reader;
    }

    // Clicks the reader button with the given object name and waits until the reader is idle. An
    // ASSERT failure here ends only this helper, and the calling test goes on.
    void press(ReaderWindow* reader, const char* button) {
        QTest::mouseClick(reader->findChild<QPushButton*>(QString::fromLatin1(button)),
                          Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
    }

    // Makes the chapter shown long enough to scroll, scrolls it halfway and gives the place at
    // the top of the text.
    void scroll_halfway(ReaderWindow* reader, int& place) {
        // Each call raises the font by one point, as KeysTurnPagesAndChapters shows. From the
        // default 18 this reaches 38, enough for the chapter to outgrow the window.
        for (int i = 0; i < 20; ++i) {
            reader->change_font_size(1); // long enough to scroll
        }
        QScrollBar* bar = text->verticalScrollBar();
        // The scroll range updates only after layout, so the test waits for a maximum above 10
        // before taking half of it as a real offset.
        ASSERT_TRUE(wait_until([&] { return bar->maximum() > 10; }));
        bar->setValue(bar->maximum() / 2);
        // top_position is the reader's own measure of the place shown at the top. Tests compare it
        // with what a reopened reader or a bookmark restores.
        place = reader->top_position();
    }

    // The expected text depends on the source as well as the book, so it uses the source set by
    // open_reader. Both helpers dereference book and are only valid after open_reader has run.
    std::string chapter_text(int n) const {
        return demo_sites().library().expected_chapter_text(source, *book, n);
    }
    // Chapter numbers passed here start at 1, matching the number box, not the 0-based rows.
    QString chapter_name(int n) const { return q(demo_sites().library().chapter_name(*book, n)); }

    // env provides the state and a temporary folder (env.folder) for the windows. prompter records
    // every message instead of showing a box, so tests count and inspect prompter.messages.
    StateOnDemo env;
    RecordingPrompter prompter;
    const demo::DemoBook* book = nullptr;
    int source = 0;
    ChapterWindow* chapters = nullptr;
    QLineEdit* number = nullptr;
    QTextEdit* text = nullptr;
};

// Three sources open the same book at row 0, which must show chapter 1. The count label reads 共N章,
// where N is the book's chapter count.
TEST_F(ReaderTest, OpensTheSelectedChapterWithSpacesForNbsp) {
    for (int s : {1, 3, 6}) {
        SCOPED_TRACE(s);
        ReaderWindow* reader = open_reader(s, 104, 0);
        EXPECT_EQ(reader->windowTitle(), chapter_name(1));
        EXPECT_EQ(number->text(), QStringLiteral("1"));
        EXPECT_EQ(reader->findChild<QLabel*>(QStringLiteral("count_label"))->text(),
                  QStringLiteral("共%1章").arg(book->chapter_count));
        // shown_text is the chapter as saved. The text box holds display_text of it, with each
        // paragraph's own indent and every CR removed (see ParagraphsLoseTheirOwnIndentAndCrLf).
        EXPECT_EQ(reader->shown_text(), chapter_text(1));
        EXPECT_EQ(text->toPlainText(), display_text(chapter_text(1)));
        EXPECT_TRUE(text->isReadOnly());
        // TearDown is called by hand so each source starts without the previous reader. It runs
        // once more when the test ends.
        TearDown();
    }
}

TEST_F(ReaderTest, JumpsAndRefusesNumbersOutsideTheList) {
    // Row 2 opens chapter 3, which is why the box reads 3.
    ReaderWindow* reader = open_reader(1, 104, 2);
    ASSERT_EQ(number->text(), QStringLiteral("3"));

    number->setText(QStringLiteral("5"));
    press(reader, "jump");
    EXPECT_EQ(reader->windowTitle(), chapter_name(5));
    EXPECT_EQ(reader->shown_text(), chapter_text(5)); // as the download would save it
    EXPECT_TRUE(prompter.messages.empty());

    // Five refusals: 0 and count+1 lie just outside 1..count, "abc" and the empty string are not
    // numbers, and -2 is negative. Each must leave chapter 5 on screen.
    for (const QString& typed : {QStringLiteral("0"), QString::number(book->chapter_count + 1),
                                 QStringLiteral("abc"), QStringLiteral("-2"), QString()}) {
        SCOPED_TRACE(typed.toStdString());
        // Messages are cleared each round, so exactly one error prompt is expected per refused
        // number.
        prompter.messages.clear();
        number->setText(typed);
        press(reader, "jump");
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, QStringLiteral("请输入正确的章节数！"));
        EXPECT_EQ(prompter.messages[0].icon, MessageIcon::error);
        EXPECT_EQ(prompter.messages[0].title, QStringLiteral("系统提示"));
        EXPECT_EQ(reader->windowTitle(), chapter_name(5));
        EXPECT_EQ(reader->shown_text(), chapter_text(5));
    }
}

// Next at the last chapter keeps it and says so; previous at the first likewise.
TEST_F(ReaderTest, NextAndPreviousStopAtTheEnds) {
    const int last = demo_sites().library().find(104)->chapter_count;
    // Row last-2 is chapter last-1, so a single next reaches the last chapter. The second next
    // then tests the end.
    ReaderWindow* reader = open_reader(5, 104, last - 2);
    press(reader, "next");
    EXPECT_EQ(number->text(), QString::number(last));
    EXPECT_EQ(reader->windowTitle(), chapter_name(last));
    EXPECT_EQ(reader->findChild<QLabel*>(QStringLiteral("chapter_title"))->text(),
              chapter_name(last));
    EXPECT_EQ(reader->shown_text(), chapter_text(last));
    EXPECT_TRUE(prompter.messages.empty());

    // At the last chapter, next does not load anything. It leaves the number box valid and reports
    // only in the status bar through notice().
    press(reader, "next");
    EXPECT_EQ(number->text(), QString::number(last)) << "the box keeps a valid number";
    EXPECT_EQ(reader->notice(), QStringLiteral("已是最后一章")) << "in the status bar";
    EXPECT_TRUE(prompter.messages.empty()) << "no message box";
    EXPECT_EQ(reader->shown_text(), chapter_text(last));

    press(reader, "previous");
    EXPECT_EQ(reader->shown_number(), last - 1);
    EXPECT_EQ(reader->shown_text(), chapter_text(last - 1));

    // Jumping to 1 first puts the reader at the start. Messages are cleared afterwards, so only a
    // prompt from previous would be counted.
    number->setText(QStringLiteral("1"));
    press(reader, "jump");
    prompter.messages.clear();
    press(reader, "previous");
    EXPECT_EQ(number->text(), QStringLiteral("1"));
    EXPECT_EQ(reader->notice(), QStringLiteral("已是第一章"));
    EXPECT_TRUE(prompter.messages.empty());
}

// The keys of a reader: Ctrl+arrows change chapter, Enter in the box jumps, Ctrl+= and Ctrl+-
// change the font, Space pages down; every chapter opens at its top.
TEST_F(ReaderTest, KeysTurnPagesAndChapters) {
    // Row 3 opens chapter 4, so Ctrl+Right leads to 5 and two Ctrl+Left lead back to 3.
    ReaderWindow* reader = open_reader(2, 103, 3);
    reader->show();
    // Key clicks reach the reader only while it is the active window. qWaitForWindowActive gives
    // false if it never becomes active.
    QApplication::setActiveWindow(reader);
    ASSERT_TRUE(QTest::qWaitForWindowActive(reader));
    // Sends one key and waits for the reader to settle. The ASSERT inside the lambda returns from
    // the lambda only.
    auto key = [&](QWidget* to, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(to, k, m);
        ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
    };
    key(text, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(reader->shown_number(), 5);
    key(text, Qt::Key_Left, Qt::ControlModifier);
    key(text, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(reader->shown_number(), 3);

    number->setText(QStringLiteral("7"));
    key(number, Qt::Key_Return);
    EXPECT_EQ(reader->shown_number(), 7);
    EXPECT_EQ(reader->shown_text(), chapter_text(7));

    // From a size s, one Ctrl+= gives s+1 and two Ctrl+- then give s-1.
    const int size = reader->font_size();
    key(text, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(reader->font_size(), size + 1);
    key(text, Qt::Key_Minus, Qt::ControlModifier);
    key(text, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(reader->font_size(), size - 1);

    // A big font makes the chapter longer than the window: Space scrolls, a new chapter starts
    // at the top.
    for (int i = 0; i < 20; ++i) {
        reader->change_font_size(1);
    }
    QScrollBar* bar = text->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    key(text, Qt::Key_Space);
    EXPECT_GT(bar->value(), 0);
    // Space has moved the bar down; opening the next chapter must put it back at 0.
    key(text, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);

    // At the end of a chapter, Space and PgDn go on to the next one.
    const int at = reader->shown_number();
    bar->setValue(bar->maximum());
    key(text, Qt::Key_Space);
    EXPECT_EQ(reader->shown_number(), at + 1);
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    key(text, Qt::Key_PageDown);
    EXPECT_EQ(reader->shown_number(), at + 2);
}

// The place read last in a book (its chapter and how far down) comes back with the reader.
TEST_F(ReaderTest, ThePlaceInAChapterIsRemembered) {
    // Source 3, book 105, row 4 opens chapter 5. The same row is reopened below, so the place
    // restored belongs to the same chapter.
    ReaderWindow* reader = open_reader(3, 105, 4);
    reader->show();
    int kept = 0;
    ASSERT_NO_FATAL_FAILURE(scroll_halfway(reader, kept));
    ASSERT_GT(kept, 0);
    // The reader is closed before its windows are deleted, and the place is expected to be kept by
    // then.
    reader->close();
    delete_windows();

    reader = open_reader(3, 105, 4);
    QScrollBar* bar = text->verticalScrollBar();
    // The top position must match exactly, not only the chapter.
    EXPECT_EQ(reader->top_position(), kept);
    // Another chapter of the book opens at its top.
    press(reader, "next");
    EXPECT_EQ(bar->value(), 0);
    // Undoes the twenty steps of scroll_halfway, so the remembered font size goes back to what it
    // was before this test.
    for (int i = 0; i < 20; ++i) {
        reader->change_font_size(-1);
    }
}

// HTML references in a chapter are shown as the characters they stand for, the first time
// and after next or a jump alike.
TEST_F(ReaderTest, ShowsReferencesAsCharacters) {
    // Row 1 opens chapter 2 of the markup book. The jump to 1 covers the path that the test's
    // comment says must decode references too.
    ReaderWindow* reader = open_reader(3, demo::DemoLibrary::markup_book_id, 1);
    number->setText(QStringLiteral("1"));
    press(reader, "jump");
    // The chapter's references must show as the literal characters < & >, with no &nbsp; or &lt;
    // left in the plain text.
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("他在册页边写下<山&海>三字")));
    EXPECT_FALSE(text->toPlainText().contains(QStringLiteral("&nbsp;")));
    EXPECT_FALSE(text->toPlainText().contains(QStringLiteral("&lt;")));
}

// Font size, colour scheme and the window's place come back in the next reader.
TEST_F(ReaderTest, SettingsAreRemembered) {
    ReaderWindow* reader = open_reader(2, 104, 0);
    // Three one-point steps from the default 18 give the 21 checked in the next reader. Scheme 2
    // is the night scheme with background (25, 25, 33).
    reader->change_font_size(3);
    reader->apply_colour_scheme(2);
    reader->move(230, 140);
    reader->resize(700, 740);
    const QRect place = reader->geometry();
    reader->close();
    delete_windows();

    // Row 1 is a different chapter from the first reader, so the settings are not tied to one
    // chapter. Only the window's size is compared, not its position.
    ReaderWindow* again = open_reader(2, 104, 1);
    EXPECT_EQ(again->font_size(), 21);
    EXPECT_EQ(again->findChild<QComboBox*>(QStringLiteral("colours"))->currentIndex(), 2);
    EXPECT_EQ(text->palette().color(QPalette::Base), QColor(25, 25, 33));
    EXPECT_EQ(again->size(), place.size());
}

TEST_F(ReaderTest, FontSizeAndColourSchemes) {
    ReaderWindow* reader = open_reader(2, 104, 0);
    // The default point size is 18. Each larger or smaller press changes it by one: 18, 20, then
    // 19.
    EXPECT_EQ(text->font().pointSize(), 18);
    press(reader, "larger");
    press(reader, "larger");
    EXPECT_EQ(text->font().pointSize(), 20);
    press(reader, "smaller");
    EXPECT_EQ(text->font().pointSize(), 19);

    struct Scheme {
        int index;
        QColor background;
        QColor text;
    };
    // The schemes are applied in the order 2, 1, 0, so the last one is the default. Its black text
    // has to replace the night scheme's grey text.
    const Scheme schemes[] = {
        {2, QColor(25, 25, 33), QColor(133, 133, 143)}, // 夜间色
        {1, QColor(204, 232, 207), Qt::black},          // 护眼色
        {0, QColor(203, 169, 123), Qt::black},          // 默认色 brings black text back
    };
    auto* colours = reader->findChild<QComboBox*>(QStringLiteral("colours"));
    ASSERT_EQ(colours->count(), 3);
    EXPECT_EQ(text->palette().color(QPalette::Base), QColor(203, 169, 123));
    for (const Scheme& s : schemes) {
        SCOPED_TRACE(s.index);
        // setCurrentIndex alone does not emit QComboBox::activated, which Qt emits only on user
        // choice, so the test emits it by hand.
        colours->setCurrentIndex(s.index);
        emit colours->activated(s.index);
        EXPECT_EQ(text->palette().color(QPalette::Base), s.background);
        EXPECT_EQ(text->palette().color(QPalette::Text), s.text);
        // The whole window takes the scheme, the toolbar with its buttons included.
        auto* toolbar = reader->findChild<QWidget*>(QStringLiteral("toolbar"));
        // The toolbar's window colour is the scheme background passed through darker(110), which
        // divides its brightness by 1.1. Buttons take the scheme's text colour as ButtonText.
        EXPECT_EQ(toolbar->palette().color(QPalette::Window), s.background.darker(110));
        EXPECT_EQ(reader->findChild<QPushButton*>(QStringLiteral("next"))
                      ->palette()
                      .color(QPalette::ButtonText),
                  s.text);
    }
    // Index 7 is outside the three schemes, so the default background set last stays.
    reader->apply_colour_scheme(7); // no such scheme: nothing changes
    EXPECT_EQ(text->palette().color(QPalette::Base), QColor(203, 169, 123));
}

TEST_F(ReaderTest, SavesTheShownChapterUnderTheTypedNumber) {
    // Source 8, row 3 opens chapter 4. The expected file is chapter_file_path with number 4 under
    // the book's download folder.
    ReaderWindow* reader = open_reader(8, 104, 3);
    press(reader, "save");
    const std::string folder = book_folder(env.state->download_base, book->title, book->author);
    const QString saved =
        q(chapter_file_path(folder, 4, demo_sites().library().chapter_name(*book, 4)));
    EXPECT_EQ(read_chapter_text(saved), reader->shown_text());
    EXPECT_FALSE(reader->shown_text().empty());

    // A number typed without jumping names the file, with the caption still shown.
    number->setText(QStringLiteral("9"));
    press(reader, "save");
    const QString typed =
        q(chapter_file_path(folder, 9, demo_sites().library().chapter_name(*book, 4)));
    EXPECT_EQ(read_chapter_text(typed), reader->shown_text());

    // Each save says where the chapter went.
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("已下载此章节！\n") + saved);
    EXPECT_EQ(prompter.messages[1].text, QStringLiteral("已下载此章节！\n") + typed);
    for (const ShownMessage& m : prompter.messages) {
        EXPECT_EQ(m.icon, MessageIcon::information);
        EXPECT_EQ(m.title, QStringLiteral("系统提示"));
    }
}

TEST_F(ReaderTest, ASaveThatCannotBeWrittenSaysSo) {
    ReaderWindow* reader = open_reader(4, 104, 0);
    // The base folder is a file: no download folder can be made under it.
    QFile blocker(env.folder.path() + QStringLiteral("/blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The base ends in a slash, the same form used for the base in NamesStayInsideTheBooksFolder.
    env.state->download_base = to_text(blocker.fileName() + QStringLiteral("/"));
    press(reader, "save");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("本章保存失败：")));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::error);
}

// Whatever the number and name hold, the file must land in 小说下载/书  人 under the base: the folder is
// the book name, two spaces, then the author.
TEST(ChapterSaveTest, NamesStayInsideTheBooksFolder) {
    QTemporaryDir dir;
    const std::string base = to_text(dir.path() + QStringLiteral("/"));
    const SavedBook book{base, "书", "人"};
    struct Case {
        const char* number;
        const char* name;
    };
    // The four cases are a plain name, a slash inside the name, a number made of parent-folder
    // steps, and a name that is only "..". All of them must save into the same folder.
    const Case cases[] = {{"3", "第三章"}, {"3", "上/下"}, {"../..", "逃逸"}, {"1", ".."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveOutcome saved = save_chapter_file(book, c.number, c.name, "正文");
        ASSERT_TRUE(saved.ok);
        const QFileInfo file(q(saved.path));
        EXPECT_EQ(file.absolutePath(), dir.path() + QStringLiteral("/小说下载/书  人"));
        EXPECT_EQ(read_chapter_text(file.absoluteFilePath()), "正文");
    }
    // An ordinary name is exactly the chapter file name the download uses.
    EXPECT_EQ(save_chapter_file(book, "3", "第三章", "x").path,
              chapter_file_path(book_folder(base, book.name, book.author), 3, "第三章"));
}

// The reader reads what this machine keeps (the shelf's copy, then the book's chapter file) and
// asks the site only for the rest; a chapter that cannot be loaded leaves the one shown.
TEST_F(ReaderTest, ReadsKeptChaptersOfflineAndKeepsTheTextWhenALoadFails) {
    // The setup kept here: chapter 1 sits on the shelf as gb18030 bytes, chapter 2 is in a chapter
    // file, chapter 3 is only on the site, and chapter 4 is made to fail.
    const int id = 103;
    const demo::DemoBook& b = *demo_sites().library().find(id);
    const std::string link = demo_sites().book_link(1, id);
    // The chapter list from source 1 supplies the names and links used for both the shelf record
    // and the chapter file.
    const auto list = list_chapters(*env.state->sources.find(1), link);
    ASSERT_GE(list.chapters.size(), 4u);
    std::int64_t record = 0;
    {
        auto shelf = Shelf::open(Shelf::default_path());
        ASSERT_NE(shelf, nullptr);
        ShelfBook book;
        book.source = 1;
        book.link = link;
        book.name = b.title;
        book.author = b.author;
        book.base_folder = env.state->download_base;
        // save_book returns the record id in value. It must be above 0 and is used later to remove
        // the record.
        record = shelf->save_book(book, list.chapters).value;
        ASSERT_GT(record, 0);
        // store_texts calls the callback again each time it returns true. given makes the callback
        // supply exactly one text, for chapter 1's link, then return false.
        bool given = false;
        ASSERT_TRUE(shelf
                        ->store_texts(record,
                                      [&](std::string& l, Bytes& text, bool&) {
                                          if (given) {
                                              return false;
                                          }
                                          l = list.chapters[0].link;
                                          // The text includes a character beyond the BMP, so the
                                          // reader must decode the kept gb18030 bytes back
                                          // exactly.
                                          text = *encode_exactly("书架上的第一章𠮷", "gb18030");
                                          return given = true;
                                      })
                        .ok());
    }
    const std::string folder = book_folder(env.state->download_base, b.title, b.author);
    std::filesystem::create_directories(folder);
    // The file for chapter 2 uses the same path form as the download, number 2 with the listed
    // name.
    ASSERT_TRUE(
        write_chapter_file(chapter_file_path(folder, 2, list.chapters[1].name), "文件里的第二章"));

    // Counts are reset so the chapter page requests checked below are only the reader's.
    demo_sites().reset_counts();
    ReaderWindow* reader = open_reader(1, id, 0);
    EXPECT_EQ(reader->shown_text(), "书架上的第一章𠮷");
    EXPECT_TRUE(reader->shown_kept());
    press(reader, "next");
    EXPECT_EQ(reader->shown_text(), "文件里的第二章");
    EXPECT_TRUE(reader->shown_kept());
    // Zero chapter pages means both chapter 1 and chapter 2 came from this machine.
    EXPECT_EQ(demo_sites().counts(1).of(demo::PageKind::chapter), 0u)
        << "nothing asked of the site";
    press(reader, "next");
    EXPECT_EQ(reader->shown_text(), chapter_text(3));
    EXPECT_FALSE(reader->shown_kept());
    EXPECT_EQ(demo_sites().counts(1).of(demo::PageKind::chapter), 1u);

    // Chapter 4 cannot be had: chapter 3 stays on screen under its own number and name.
    demo_sites().fail_chapter(id, 4, 100, demo::Fault::http_500);
    prompter.messages.clear();
    press(reader, "next");
    EXPECT_EQ(reader->shown_text(), chapter_text(3));
    EXPECT_EQ(text->toPlainText(), display_text(chapter_text(3)));
    EXPECT_EQ(number->text(), QStringLiteral("3"));
    EXPECT_EQ(reader->windowTitle(), chapter_name(3));
    EXPECT_TRUE(prompter.messages.empty()) << "no message box";
    // The notice names the chapter in quotes, then 未能打开： and a reason that is not checked.
    EXPECT_TRUE(reader->notice().startsWith(QStringLiteral("“") + chapter_name(4) +
                                            QStringLiteral("”未能打开：")))
        << reader->notice().toStdString();

    // Faults are cleared, the shelf record removed and the folder deleted, so no later test finds
    // this book kept on the shelf or on disk.
    demo_sites().clear_faults();
    Shelf::open(Shelf::default_path())->remove(record);
    std::filesystem::remove_all(folder);
}

// A TXT or EPUB book opens from the menu in a reader that pages through its chapters without
// a site; a file that is no book says so.
TEST_F(ReaderTest, OpensBookFilesWithoutASite) {
    const QString dir = env.download_folder();
    QDir().mkpath(dir);
    // A two-chapter source held in memory. Chapter 1 has ideographic-space indents, a CRLF and an
    // emoji, and its name has a character beyond the BMP.
    struct Book : ChapterSource {
        int count() const override { return 2; }
        std::string name(int n) const override { return n == 1 ? "第一章 起𠮷" : "第二章 终"; }
        bool read(int n, BookChapter& c) override {
            c = {name(n), n == 1 ? "　　甲段😀\r\n　　乙段" : "　　丙段"};
            return true;
        }
    } chapters;
    // Both formats are requested, so write_book_files is expected to give two files, one TXT and
    // one EPUB.
    BookFormats formats;
    formats.txt = true;
    formats.epub = true;
    formats.encoding = TextEncoding::gb18030;
    const BookFilesResult written = write_book_files(
        to_text(dir) + "/", {"文件之书", "某人", "tovani:test", {}, 0}, chapters, formats);
    ASSERT_TRUE(written.outcome.ok()) << written.outcome.reason;
    ASSERT_EQ(written.files.size(), 2u);

    MainWindow window(*env.state, prompter);
    for (const std::string& file : written.files) {
        SCOPED_TRACE(file);
        // The stored places are removed, so each file opens at chapter 1 and not where an earlier
        // reader left the book.
        QSettings().remove(QStringLiteral("reader/places")); // each file from its start
        QSignalSpy opened(&window, &MainWindow::book_file_opened);
        window.open_book_file(q(file));
        ASSERT_TRUE(wait_until([&] { return opened.count() == 1; }));
        // The signal carries a QWidget*; qobject_cast gives null if it is not a ReaderWindow,
        // which the ASSERT catches.
        auto* reader = qobject_cast<ReaderWindow*>(opened.at(0).at(0).value<QWidget*>());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->windowTitle(), QStringLiteral("第一章 起𠮷"));
        // find is used rather than equality, so only the paragraph text is required in shown_text.
        EXPECT_NE(reader->shown_text().find("甲段😀"), std::string::npos) << reader->shown_text();
        press(reader, "next");
        EXPECT_EQ(reader->shown_number(), 2);
        EXPECT_NE(reader->shown_text().find("丙段"), std::string::npos);
        press(reader, "next");
        EXPECT_EQ(reader->notice(), QStringLiteral("已是最后一章"));
        reader->close();
    }
    // The book opens again where it was left.
    QSignalSpy again(&window, &MainWindow::book_file_opened);
    window.open_book_file(q(written.files.back()));
    ASSERT_TRUE(wait_until([&] { return again.count() == 1; }));
    auto* reopened = qobject_cast<ReaderWindow*>(again.at(0).at(0).value<QWidget*>());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->shown_number(), 2);
    EXPECT_EQ(reopened->windowTitle(), QStringLiteral("第二章 终"));
    reopened->close();
    prompter.messages.clear();
    QSignalSpy failed(&window, &MainWindow::book_file_failed);
    // A path with no such file must emit book_file_failed and show one message starting 无法打开：.
    window.open_book_file(dir + QStringLiteral("/没有这本书.epub"));
    ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("无法打开：")));
}

// display_text drops each line's leading ideographic spaces, ASCII blanks, tabs and no-break
// spaces, and turns CRLF into LF. Blanks inside or at the end, empty lines and characters beyond
// the BMP stay.
TEST(ReaderTextTest, ParagraphsLoseTheirOwnIndentAndCrLf) {
    struct Case {
        const char* name;
        std::string text;
        QString shown;
    };
    const Case cases[] = {
        {"ideographic spaces", "　　甲段\r\n　　乙段", QStringLiteral("甲段\n乙段")},
        {"ASCII blanks and tabs", "  \t甲 段\n    乙", QStringLiteral("甲 段\n乙")},
        {"no-break spaces", "\u00a0\u00a0甲", QStringLiteral("甲")},
        {"blanks inside and at the end stay", "甲　乙  \r\n", QStringLiteral("甲　乙  \n")},
        {"empty lines stay", "甲\r\n\r\n　　乙", QStringLiteral("甲\n\n乙")},
        {"characters beyond the BMP", "　𠮷😀", QStringLiteral("𠮷😀")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_text(c.text), c.shown);
    }
}

// Fields in order are family, size, line spacing, margin and indent, with ranges 8..48, 100..300,
// 0..120 and 0..4; the family passes unchanged. For example, 7, 99, 121, 5 become 8, 100, 120, 4.
TEST(ReaderTextTest, TypographyIsClampedToItsRanges) {
    struct Case {
        const char* name;
        Typography given;
        Typography kept;
    };
    const Case cases[] = {
        {"within", {"Serif", 20, 150, 30, 1}, {"Serif", 20, 150, 30, 1}},
        {"too small", {"", 1, 50, -5, -1}, {"", 8, 100, 0, 0}},
        {"too large", {"", 200, 900, 500, 10}, {"", 48, 300, 120, 4}},
        {"the edges", {"", 8, 300, 120, 4}, {"", 8, 300, 120, 4}},
        {"past the edges by one", {"", 7, 99, 121, 5}, {"", 8, 100, 120, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.given.clamped(), c.kept);
    }
}

// Typeface, size, line spacing, margins and indent reach the text, stay within their ranges
// and come back in the next reader; a size kept out of range by an earlier version is clamped.
TEST_F(ReaderTest, TypographyIsAppliedClampedAndRemembered) {
    // A stored size of 1 is set before opening. The reader must clamp it to 8, and five smaller
    // presses must keep it at 8.
    QSettings().setValue(QStringLiteral("reader/font_size"), 1);
    ReaderWindow* reader = open_reader(2, 104, 0);
    EXPECT_EQ(reader->font_size(), 8) << "a size of 1 kept earlier";
    for (int i = 0; i < 5; ++i) {
        press(reader, "smaller");
    }
    EXPECT_EQ(reader->font_size(), 8);

    // A family different from the current one is chosen, so the check below proves the new family
    // reached the text.
    const QString family = text->font().family() == QStringLiteral("DejaVu Sans")
                               ? QStringLiteral("DejaVu Serif")
                               : QStringLiteral("DejaVu Sans");
    // The size of 60 clamps to 48 and the margin of 500 to 120. A spacing of 180 and an indent of
    // 3 are in range and kept.
    reader->set_typography({family, 60, 180, 500, 3});
    const Typography kept{family, 48, 180, 120, 3};
    EXPECT_EQ(reader->typography(), kept);
    // The lambda reads the fixture's text box, which belongs to the latest reader. r is used only
    // for the next press.
    auto expect_applied = [&](ReaderWindow* r) {
        EXPECT_EQ(text->font().pointSize(), 48);
        EXPECT_EQ(text->font().family(), family);
        EXPECT_EQ(text->document()->documentMargin(), 120);
        const QTextBlock first = text->document()->firstBlock();
        ASSERT_TRUE(first.isValid());
        EXPECT_EQ(first.blockFormat().lineHeight(), 180);
        // 180 with ProportionalHeight means the line height is 180 percent of normal.
        EXPECT_EQ(first.blockFormat().lineHeightType(), QTextBlockFormat::ProportionalHeight);
        // An indent of 3 becomes a first-line indent three ideographic spaces (U+3000) wide in the
        // text's font.
        EXPECT_NEAR(first.blockFormat().textIndent(),
                    3 * QFontMetricsF(text->font()).horizontalAdvance(QChar(0x3000)), 0.01);
        // Every paragraph of the next chapter too.
        press(r, "next");
        for (QTextBlock b = text->document()->firstBlock(); b.isValid(); b = b.next()) {
            ASSERT_EQ(b.blockFormat().lineHeight(), 180) << b.blockNumber();
        }
    };
    expect_applied(reader);
    // The size is already at the top of its range, so larger keeps it at 48.
    press(reader, "larger");
    EXPECT_EQ(reader->font_size(), 48);
    reader->close();
    delete_windows();

    ReaderWindow* again = open_reader(2, 104, 0);
    EXPECT_EQ(again->typography(), kept);
    expect_applied(again);
}

// 排版 changes the text while the dialog is open, within the ranges, and what it sets is kept.
TEST_F(ReaderTest, TheTypographyDialogChangesTheTextWhileItIsOpen) {
    ReaderWindow* reader = open_reader(2, 104, 0);
    reader->show();
    // edit_typography opens the TypographyDialog as a child of the reader, which is how findChild
    // finds it.
    reader->edit_typography();
    auto* dialog = reader->findChild<TypographyDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal()) << "the text behind it shows each change";
    // Each case gives a spin box's object name, the value set, the value expected after clamping,
    // and a pointer to the Typography field to check.
    struct Case {
        const char* box;
        int set;
        int kept;
        int Typography::*field;
    };
    const Case cases[] = {
        {"size", 30, 30, &Typography::size},
        {"size", 99, 48, &Typography::size},
        {"size", 2, 8, &Typography::size},
        {"line_spacing", 150, 150, &Typography::line_spacing},
        {"margin", 40, 40, &Typography::margin},
        {"indent", 0, 0, &Typography::indent},
        {"indent", 9, 4, &Typography::indent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " " + std::to_string(c.set));
        auto* box = dialog->findChild<QSpinBox*>(QString::fromLatin1(c.box));
        ASSERT_NE(box, nullptr);
        box->setValue(c.set);
        EXPECT_EQ(reader->typography().*(c.field), c.kept);
    }
    EXPECT_EQ(text->font().pointSize(), 8);
    EXPECT_EQ(text->document()->documentMargin(), 40);
    // Typography::load reads back what was stored, so equality means every change was kept while
    // the dialog was still open.
    EXPECT_EQ(Typography::load(), reader->typography()) << "remembered";
    auto* close = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
    EXPECT_EQ(close->text(), QStringLiteral("关闭"));
}

// The chapter list beside the text: it lists every chapter, follows the chapter shown, opens the
// chapter clicked, and is shown again in the next reader.
TEST_F(ReaderTest, TheChapterListOpensTheChapterClicked) {
    // Row 2 opens chapter 3, so the list's current row is 2.
    ReaderWindow* reader = open_reader(1, 103, 2);
    reader->show();
    auto* list = reader->findChild<QListWidget*>(QStringLiteral("chapter_list"));
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(reader->chapter_list_shown()) << "hidden at first: the reader looks as before";

    // Ctrl+L shows the list. Rows count from 0, so row 6 holds chapter 7.
    QTest::keyClick(text, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(reader->chapter_list_shown());
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->count(), book->chapter_count);
    EXPECT_EQ(list->item(6)->text(), chapter_name(7));
    EXPECT_EQ(list->currentRow(), 2) << "the chapter shown is marked";

    // A click at the centre of row 5 opens chapter 6. Next then moves the mark to row 6.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(5)).center());
    ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
    EXPECT_EQ(reader->shown_number(), 6);
    EXPECT_EQ(reader->shown_text(), chapter_text(6));
    EXPECT_EQ(number->text(), QStringLiteral("6"));
    press(reader, "next");
    EXPECT_EQ(list->currentRow(), 6) << "the mark follows the chapter shown";
    reader->close();
    delete_windows();

    // The shown list comes back in the new reader, and show_chapter_list(false) hides it.
    ReaderWindow* again = open_reader(1, 103, 0);
    EXPECT_TRUE(again->chapter_list_shown());
    again->show_chapter_list(false);
    EXPECT_FALSE(again->findChild<QListWidget*>(QStringLiteral("chapter_list"))->isVisible());
}

// Ctrl+F opens the search bar; Enter and F3 go to the next place of the words, Shift+F3 back,
// going round at the end; words that are not there are "未找到" in the status bar.
TEST_F(ReaderTest, FindsWordsInTheChapter) {
    // Row 1 opens chapter 2 of book 105 from source 3.
    ReaderWindow* reader = open_reader(3, 105, 1);
    reader->show();
    QApplication::setActiveWindow(reader);
    ASSERT_TRUE(QTest::qWaitForWindowActive(reader));
    const QString shown = text->toPlainText();
    // Two characters of the chapter that come back later in it.
    QString wanted;
    // Takes the first two characters with no newline that appear again at least two places later.
    // For example, in 甲乙丙甲乙 the pair 甲乙 at 0 is found again at 3.
    for (int at = 0; at + 2 < shown.size() && wanted.isEmpty(); ++at) {
        const QString pair = shown.mid(at, 2);
        if (!pair.contains(QLatin1Char('\n')) && shown.indexOf(pair, at + 2) > 0) {
            wanted = pair;
        }
    }
    ASSERT_FALSE(wanted.isEmpty());
    QList<int> places;
    // Every start of the pair is listed, overlapping ones too, since the search resumes at at+1.
    for (int at = shown.indexOf(wanted); at >= 0; at = shown.indexOf(wanted, at + 1)) {
        places << at;
    }
    ASSERT_GE(places.size(), 2);

    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    auto* box = reader->findChild<QLineEdit*>(QStringLiteral("find_box"));
    ASSERT_TRUE(box->isVisible());
    ASSERT_TRUE(wait_until([&] { return box->hasFocus(); }));
    box->setText(wanted); // typed: QTest types only ASCII
    // Enter selects the first place and F3 the second. Shift+F3 goes back, and from the first
    // wraps to the last; F3 from the last wraps to the first.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(text->textCursor().selectedText(), wanted);
    EXPECT_EQ(text->textCursor().selectionStart(), places[0]);
    QTest::keyClick(box, Qt::Key_F3);
    EXPECT_EQ(text->textCursor().selectionStart(), places[1]);
    QTest::keyClick(box, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(text->textCursor().selectionStart(), places[0]);
    QTest::keyClick(box, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(text->textCursor().selectionStart(), places.back()) << "round to the end";
    QTest::keyClick(box, Qt::Key_F3);
    EXPECT_EQ(text->textCursor().selectionStart(), places[0]) << "round to the start";
    EXPECT_TRUE(reader->notice().isEmpty());

    box->setText(QStringLiteral("此章必无之语"));
    // find_next gives false for words not in the chapter. It reports them in the status bar and
    // leaves the last selection where it was.
    EXPECT_FALSE(reader->find_next());
    EXPECT_EQ(reader->notice(), QStringLiteral("未找到“此章必无之语”"));
    EXPECT_TRUE(prompter.messages.empty()) << "no message box";
    EXPECT_EQ(text->textCursor().selectionStart(), places[0]) << "the last place found stays";

    // Escape hides the search bar.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(box->isVisible());
}

// A bookmark keeps a chapter and a place in it, is kept per book across readers, and opens that
// chapter at that place.
TEST_F(ReaderTest, BookmarksAreKeptPerBookAndOpenTheirPlace) {
    // Row 2 opens chapter 3. After scrolling halfway, Ctrl+D adds a bookmark at that place.
    ReaderWindow* reader = open_reader(3, 105, 2);
    reader->show();
    int place = 0;
    ASSERT_NO_FATAL_FAILURE(scroll_halfway(reader, place));
    ASSERT_GT(place, 0);
    QTest::keyClick(text, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(reader->notice().startsWith(QStringLiteral("已添加书签：") + chapter_name(3)))
        << reader->notice().toStdString();
    press(reader, "next");
    reader->add_bookmark(); // the top of chapter 4
    reader->add_bookmark(); // the same place again adds nothing
    reader->close();
    delete_windows();

    // Another book has none of them.
    ReaderWindow* other = open_reader(3, 104, 0);
    // Bookmarks are kept per book, so book 104 has none of the ones set on book 105.
    EXPECT_TRUE(other->bookmarks().empty());
    delete_windows();

    reader = open_reader(3, 105, 0);
    // Bookmarks come back in the order added: chapter 3 at the halfway place, then chapter 4 at 0.
    // The repeated add was not stored.
    const std::vector<Bookmark> kept = reader->bookmarks();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].chapter, 3);
    EXPECT_EQ(kept[0].position, place);
    EXPECT_TRUE(kept[0].label.startsWith(chapter_name(3)));
    EXPECT_EQ(kept[1].chapter, 4);
    EXPECT_EQ(kept[1].position, 0);

    // open_bookmark takes an index into bookmarks() and loads in the background, hence the wait.
    reader->open_bookmark(0);
    ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
    EXPECT_EQ(reader->shown_number(), 3);
    EXPECT_EQ(reader->top_position(), place);
    // The 书签 menu lists them; choosing one opens it, and 清除本书书签 forgets them all.
    QMenu* menu = nullptr;
    for (QAction* a : reader->findChild<QMenuBar*>()->actions()) {
        if (a->text().startsWith(QStringLiteral("书签"))) {
            menu = a->menu();
        }
    }
    ASSERT_NE(menu, nullptr);
    // aboutToShow is emitted before each lookup, so the entries match the current bookmarks, as
    // the check after forgetting them shows. With no matching entry it records a failure and
    // returns null.
    auto menu_action = [&](const QString& text) -> QAction* {
        emit menu->aboutToShow();
        for (QAction* a : menu->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    };
    QAction* second = menu_action(kept[1].label);
    ASSERT_NE(second, nullptr);
    second->trigger();
    ASSERT_TRUE(wait_until([&] { return !reader->is_busy(); }));
    EXPECT_EQ(reader->shown_number(), 4);
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
    QAction* forget = menu_action(QStringLiteral("清除本书书签"));
    ASSERT_NE(forget, nullptr);
    forget->trigger();
    EXPECT_TRUE(reader->bookmarks().empty());
    EXPECT_NE(menu_action(QStringLiteral("（没有书签）")), nullptr);
    // Undoes scroll_halfway's twenty steps, so the remembered font size is as before this test.
    for (int i = 0; i < 20; ++i) {
        reader->change_font_size(-1);
    }
}

// Entries are stored as chapter:position:label, and the label may itself hold colons. A chapter
// that is not a number or is 0, a negative position, or a lone field is left out; an empty label
// is kept.
TEST(ReaderBookmarksTest, StoredEntriesThatCannotBeReadAreLeftOut) {
    const QString key = QStringLiteral("test-book");
    QSettings().setValue(QStringLiteral("reader/bookmarks/") + key,
                         QStringList{QStringLiteral("3:120:第三章：甲:乙"),
                                     QStringLiteral("x:1:坏"), QStringLiteral("0:5:第零章"),
                                     QStringLiteral("2:-1:负"), QStringLiteral("7"),
                                     QStringLiteral("4:0:")});
    const std::vector<Bookmark> expected = {{3, 120, QStringLiteral("第三章：甲:乙")},
                                            {4, 0, QString()}};
    EXPECT_EQ(load_bookmarks(key), expected);
    // Saving what was read and reading it again gives the same list. Saving an empty list leaves
    // nothing to load.
    save_bookmarks(key, expected);
    EXPECT_EQ(load_bookmarks(key), expected) << "what is saved reads back the same";
    save_bookmarks(key, {});
    EXPECT_TRUE(load_bookmarks(key).empty());
}

// F11 on the text box turns full screen on, and a second press turns it off.
TEST_F(ReaderTest, F11TogglesFullScreen) {
    ReaderWindow* reader = open_reader(1, 104, 0);
    reader->show();
    QTest::keyClick(text, Qt::Key_F11);
    EXPECT_TRUE(reader->windowState().testFlag(Qt::WindowFullScreen));
    QTest::keyClick(text, Qt::Key_F11);
    EXPECT_FALSE(reader->windowState().testFlag(Qt::WindowFullScreen));
}

TEST_F(ReaderTest, ReaderOutlivingItsChapterWindowRefusesEveryNumber) {
    ReaderWindow* reader = open_reader(6, 104, 0);
    // With the chapter window deleted, even 2, a valid number before, is refused with the same
    // message.
    delete chapters;
    number->setText(QStringLiteral("2"));
    press(reader, "jump");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("请输入正确的章节数！"));
}

} // namespace
} // namespace tovani::ui::test
