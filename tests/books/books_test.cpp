// The book writers on what a hostile site or a full disk gives them: blank chapter names, a
// title of thousands of characters, a file that cannot be written.

#include "books/book_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "books/epub_writer.h"
#include "store/file_io.h"
#include "store/file_names.h"

namespace tovani {
namespace {

namespace fs = std::filesystem;

// A ChapterSource that serves chapters from a vector in memory. Chapter numbers start at 1, so
// chapter n is element n - 1: chapter 1 is chapters_[0]. Nothing checks the range, so callers must
// ask only for 1 through count().
class ListedChapters final : public ChapterSource {
public:
    explicit ListedChapters(std::vector<BookChapter> chapters) : chapters_(std::move(chapters)) {}
    int count() const override { return static_cast<int>(chapters_.size()); }
    std::string name(int n) const override {
        return chapters_[static_cast<std::size_t>(n - 1)].name;
    }
    // Copies the whole stored chapter into c and always reports success, so the writers see every
    // chapter as available and only naming and writing are under test.
    bool read(int n, BookChapter& c) override {
        c = chapters_[static_cast<std::size_t>(n - 1)];
        return true;
    }

private:
    std::vector<BookChapter> chapters_;
};

// Each test gets its own fresh directory under /tmp. TearDown removes it with everything in it, so
// no test sees another test's books or temporaries.
class Books : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X's in place, so the pattern has to be a writable array and not
        // a string literal. It returns null on failure, and the ASSERT then ends SetUp before dir_
        // is set.
        char pattern[] = "/tmp/tovani-books-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The names directly inside the test directory, sorted so they can be compared with a fixed
    // list whatever order directory iteration yields.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A BookInfo in which only the title varies and every other field is fixed, so two books
    // written by one test differ only by what the test chose.
    static BookInfo info(std::string title) {
        return {std::move(title), "某人", "tovani:9:http://s.test/b/1/", {}, 1700000000};
    }

    std::string dir_;
};

// A member of the EPUB at `path`, or "<missing>".
std::string epub_member(const std::string& path, const char* name) {
    // Reads one member of the archive whole. zip_stat gives the member's uncompressed size, the
    // string is sized to it, and zip_fread must fill it exactly. An archive that does not open, an
    // absent member or a short read all give "<missing>", so a failed EXPECT prints that marker
    // instead of reading garbage.
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr)
        return "<missing>";
    std::string text = "<missing>";
    zip_stat_t st;
    if (zip_stat(zip, name, 0, &st) == 0) {
        text.assign(st.size, '\0');
        zip_file_t* f = zip_fopen(zip, name, 0);
        if (f == nullptr || zip_fread(f, text.data(), st.size) != static_cast<zip_int64_t>(st.size))
            text = "<missing>";
        // The member is closed only if it was opened. The archive itself is closed on every path
        // once zip_open succeeded.
        if (f)
            zip_fclose(f);
    }
    zip_close(zip);
    return text;
}

// A chapter without a name would give an empty heading and an empty entry in the table of
// contents, which EPUB readers show as nothing and epubcheck refuses.
TEST_F(Books, BlankChapterNamesAreNamedByTheirNumber) {
    // One named chapter, one with an empty name, and one whose name is only an ASCII space and an
    // ideographic space (U+3000). The checks below expect the second and third chapters to be
    // named by their 1-based numbers.
    ListedChapters chapters({{"第一章", "　　甲。"}, {"", "　　乙。"}, {" \u3000", "　　丙。"}});
    // With no script conversion, names and texts reach the files unchanged, so the expected
    // strings can be written out literally.
    const ScriptConverter none(ScriptConversion::none);
    const std::string epub = dir_ + "/书  某人.epub";
    ASSERT_TRUE(write_epub_book(epub, info("书"), chapters, none).ok());
    // The navigation document links chapter n to a file numbered with five zero-padded digits:
    // chapter 2 is c00002.xhtml.
    const std::string nav = epub_member(epub, "OEBPS/nav.xhtml");
    EXPECT_NE(nav.find("<a href=\"c00002.xhtml\">第2章</a>"), std::string::npos) << nav;
    EXPECT_NE(nav.find("<a href=\"c00003.xhtml\">第3章</a>"), std::string::npos) << nav;
    EXPECT_NE(epub_member(epub, "OEBPS/c00002.xhtml").find("<h2>第2章</h2>"), std::string::npos);

    // In the text book, the number-based name stands on its own line directly before the chapter's
    // first paragraph.
    const std::string text = dir_ + "/书  某人.txt";
    ASSERT_TRUE(write_text_book(text, info("书"), chapters, TextEncoding::utf8, none).ok());
    std::string bytes;
    ASSERT_TRUE(read_file(text, bytes));
    EXPECT_NE(bytes.find("\n第2章\n　　乙。"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\n第3章\n　　丙。"), std::string::npos) << bytes;

    // The jar path is fixed when the test is built. When it is empty or absent, only the
    // validation is skipped; the checks above have already run.
    const std::string epubcheck = TOVANI_EPUBCHECK_JAR;
    if (epubcheck.empty() || !fs::exists(epubcheck))
        GTEST_SKIP() << "epubcheck is not installed (scripts/bootstrap installs it)";
    const std::string report = dir_ + "/epubcheck.txt";
    // Paths go inside single quotes because the EPUB's name holds spaces and non-ASCII characters.
    // Standard output and standard error both go to the report, so a failure prints everything
    // epubcheck said.
    const std::string command =
        "java -jar '" + epubcheck + "' '" + epub + "' > '" + report + "' 2>&1";
    // std::system returns the shell's wait status, which is 0 only when java exited with 0.
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    const std::string output((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("No errors or warnings detected"), std::string::npos) << output;
}

// The zip library writes beside the file it is given under that name and ".XXXXXX": a book
// named to the limit must still be written, leaving nothing else behind.
TEST_F(Books, AnEpubOfAVeryLongTitleIsWrittenUnderAShortTemporaryName) {
    // A title of 5000 ASCII letters. The book files get whatever names book_file_path derives from
    // it, and both writes below must succeed under those names.
    const std::string title(5000, 'T');
    // The writers put books into the download folder but are not relied on to create it, so it is
    // made first.
    ASSERT_TRUE(create_directory(download_folder(dir_)));
    const std::string epub = book_file_path(dir_, title, "某人", ".epub");
    const std::string text = book_file_path(dir_, title, "某人", ".txt");
    ListedChapters chapters(std::vector<BookChapter>{{"第一章", "　　甲。"}});
    const ScriptConverter none(ScriptConversion::none);
    // On failure the message built by written.file.describe() is printed with the assertion.
    const WriteResult written = write_epub_book(epub, info(title), chapters, none);
    ASSERT_TRUE(written.ok()) << written.file.describe();
    // The text book is written by a different writer, so its file mode is the reference for the
    // mode check at the end.
    ASSERT_TRUE(write_text_book(text, info(title), chapters, TextEncoding::gbk, none).ok());
    // Reading the mimetype member back under the final name shows the archive is complete and
    // readable there.
    EXPECT_EQ(epub_member(epub, "mimetype"), "application/epub+zip");
    // Every entry in the download folder is counted: a temporary left behind by the zip library
    // would make the count three.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(download_folder(dir_)))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << "the two books and no temporary file";
    // st_mode compares the file type and every permission bit. The EPUB, written through a
    // temporary name, must end with the same mode as the text book.
    struct stat epub_info {};
    struct stat text_info {};
    ASSERT_EQ(::stat(epub.c_str(), &epub_info), 0);
    ASSERT_EQ(::stat(text.c_str(), &text_info), 0);
    EXPECT_EQ(epub_info.st_mode, text_info.st_mode) << "both readable as the umask allows";
}

// A book that does not fit the disk says so in the system's words, and leaves the old book.
TEST_F(Books, AWriteThatFailsNamesTheSystemsReason) {
    const ScriptConverter none(ScriptConversion::none);
    // Each chapter is 300 KiB, so two of them exceed the 64 KiB file size limit set in the child
    // below by far, even in an EPUB.
    const std::string big(300 * 1024, 'x'); // chapters are stored, not compressed
    ListedChapters chapters({{"第一章", big}, {"第二章", big}});
    const std::string epub = dir_ + "/书.epub";
    const std::string text = dir_ + "/书.txt";
    // Earlier books exist first, so the test can check that a failed write leaves them as they
    // were.
    ASSERT_TRUE(write_file(epub, "old book"));
    ASSERT_TRUE(write_file(text, "old book"));
    // Each writer runs in a child under a file size limit of 64 KiB, and reports its error.
    const std::function<WriteResult()> writers[] = {
        [&] { return write_epub_book(epub, info("书"), chapters, none); },
        [&] { return write_text_book(text, info("书"), chapters, TextEncoding::utf8, none); },
    };
    // Each writer runs in its own forked child, so the file size limit never touches the test
    // process. The child sends its result back through a pipe, and the parent reads until end of
    // file.
    for (const auto& write : writers) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes the write call fail with EFBIG
        // instead of killing the child, so the writer's own error path runs.
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The report is the failure code, the errno value and the description, separated by
            // single spaces, so the parent can check all three in one string.
            const WriteResult result = write();
            const std::string report = std::to_string(static_cast<int>(result.failure)) + " " +
                                       std::to_string(result.file.error) + " " +
                                       result.file.describe();
            (void)!::write(pipe_fds[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        // The parent closed its own write end first, so read returns 0 once the child has exited
        // and closed its copy. Without that close, this loop would never end.
        std::string report;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        ::waitpid(child, nullptr, 0);
        // rfind with position 0 is a starts-with test: the report must begin with the not_written
        // code, then EFBIG's value, then the word "cannot".
        EXPECT_EQ(report.rfind(std::to_string(static_cast<int>(WriteFailure::not_written)) + " " +
                                   std::to_string(EFBIG) + " cannot ",
                               0),
                  0u)
            << report;
        // The description must carry both the system's message text and the symbolic errno name.
        EXPECT_NE(report.find("File too large (EFBIG)"), std::string::npos) << report;
    }
    // After both failures, the old contents must still be in place.
    std::string bytes;
    ASSERT_TRUE(read_file(epub, bytes));
    EXPECT_EQ(bytes, "old book");
    ASSERT_TRUE(read_file(text, bytes));
    EXPECT_EQ(bytes, "old book");
    // Since entries() is sorted, this exact list shows that no temporary name survived either
    // failed write.
    EXPECT_EQ(entries(), (std::vector<std::string>{"书.epub", "书.txt"})) << "no temporaries";
}

} // namespace
} // namespace tovani
