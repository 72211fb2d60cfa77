// Book files (GBK and UTF-8 text, EPUB checked by epubcheck), script conversion and the shelf.

#include "workflow/book_file_reader.h"
#include "workflow/book_output.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sqlite3.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "books/cover_image.h"
#include "books/epub_writer.h"
#include "demo/cover_image.h"
#include "store/file_io.h"
#include "text/encoding.h"

namespace tovani {
namespace {

namespace fs = std::filesystem;

// Chapters held in memory, for the writers.
// A small JPEG picture, as sites serve covers.
std::string jpeg_picture() {
    const int width = 16;
    const int height = 16;
    std::vector<unsigned char> pixels(width * height * 3, 0x80);
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (!handle || tjCompress2(handle.get(), pixels.data(), width, 0, height, TJPF_RGB, &out, &size,
                               TJSAMP_444, 90, 0) != 0) {
        return {};
    }
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return jpeg;
}

class ListedChapters final : public ChapterSource {
public:
    explicit ListedChapters(std::vector<BookChapter> chapters) : chapters_(std::move(chapters)) {}
    int count() const override { return static_cast<int>(chapters_.size()); }
    std::string name(int n) const override {
        return chapters_[static_cast<std::size_t>(n - 1)].name;
    }
    bool read(int n, BookChapter& c) override {
        c = chapters_[static_cast<std::size_t>(n - 1)];
        return true;
    }

private:
    std::vector<BookChapter> chapters_;
};

class BookFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tovani-books-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string base() const { return dir_.string() + "/"; }
    static std::string bytes_of(const std::string& path) {
        std::string bytes;
        EXPECT_TRUE(read_file(path, bytes));
        return bytes;
    }
    static std::string gbk_of(std::string_view text) {
        return std::string(encode_text(text, TextEncoding::gbk).bytes.view());
    }

    // A chapter with markup characters, a reference that must stay literal, and an indent.
    static ListedChapters sample() {
        return ListedChapters({{"第一章 <开始> & “引号”",
                                "　　第一段&lt;不是标签&gt;\r\n\r\n    第二段 <b>粗</b> & 'x'\r\n"},
                               {"第二章", "　　乙?丙"}});
    }
    static BookInfo info() {
        return {"测试之书", "某人", "tovani:2:http://s2.test/biquge_1/", {}, 1700000000};
    }

    fs::path dir_;
};

TEST_F(BookFiles, GbkTextBookIsTheMergeAsItAlwaysWas) {
    ListedChapters chapters = sample();
    BookFormats formats;
    const BookFilesResult r = write_book_files(base(), info(), chapters, formats);
    ASSERT_TRUE(r.outcome.ok()) << r.outcome.reason;
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0], dir_.string() + "/小说下载/测试之书  某人.txt");
    EXPECT_EQ(bytes_of(r.files[0]),
              gbk_of("第一章 <开始> & “引号”\r\n　　第一段&lt;不是标签&gt;\r\n\r\n    第二段 "
                     "<b>粗</b> & 'x'\r\n"
                     "\r\n\r\n第二章\r\n　　乙?丙\r\n\r\n"));
    EXPECT_EQ(r.replaced, 0u);
}

// What GBK cannot hold becomes "?" in the GBK book and is counted; GB18030 and UTF-8 keep it,
// from chapter texts and from the GB18030 bytes stored ones alike.
TEST_F(BookFiles, EachEncodingKeepsOrCountsWhatGbkLacks) {
    const std::string rare = "\xF0\xA0\xAE\xB7野家😀 naïve ẞ"; // 𠮷
    struct Case {
        TextEncoding encoding;
        std::string text;
        std::size_t replaced;
    };
    const Case cases[] = {
        {TextEncoding::gbk, gbk_of("第一章\r\n?野家? na?ve ?\r\n\r\n"), 4},
        {TextEncoding::gb18030,
         std::string(
             encode_text("第一章\r\n" + rare + "\r\n\r\n", TextEncoding::gb18030).bytes.view()),
         0},
        {TextEncoding::utf8, "测试之书\n作者：某人\n\n第一章\n" + rare + "\n\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(encoding_name(c.encoding));
        ListedChapters chapters({BookChapter{"第一章", rare}});
        BookFormats formats;
        formats.encoding = c.encoding;
        const BookFilesResult r = write_book_files(base(), info(), chapters, formats);
        ASSERT_TRUE(r.outcome.ok()) << r.outcome.reason;
        EXPECT_EQ(bytes_of(r.files[0]), c.text);
        EXPECT_EQ(r.replaced, c.replaced);
    }
}

// A book downloaded to the desktop is recorded with no base folder; its book files (the first
// ones and those an update writes again) go to the desktop, never the working folder.
TEST_F(BookFiles, NoChosenFolderMeansTheDesktop) {
    const std::string desktop = dir_.string() + "/desktop";
    const char* old = std::getenv("XDG_DESKTOP_DIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
    ListedChapters chapters = sample();
    const BookFilesResult r = write_book_files("", info(), chapters, BookFormats{});
    if (saved) {
        setenv("XDG_DESKTOP_DIR", saved->c_str(), 1);
    } else {
        unsetenv("XDG_DESKTOP_DIR");
    }
    ASSERT_TRUE(r.outcome.ok()) << r.outcome.reason;
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0], desktop + "/小说下载/测试之书  某人.txt");
    EXPECT_TRUE(fs::exists(r.files[0]));
}

TEST_F(BookFiles, Utf8TextBookStartsWithTitleAndAuthorAndUsesLineFeeds) {
    ListedChapters chapters = sample();
    BookFormats formats;
    formats.encoding = TextEncoding::utf8;
    const BookFilesResult r = write_book_files(base(), info(), chapters, formats);
    ASSERT_TRUE(r.outcome.ok());
    EXPECT_EQ(
        bytes_of(r.files[0]),
        "测试之书\n作者：某人\n\n"
        "第一章 <开始> & “引号”\n　　第一段&lt;不是标签&gt;\n\n    第二段 <b>粗</b> & 'x'\n\n\n"
        "第二章\n　　乙?丙\n\n");
}

struct ConversionCase {
    ScriptConversion conversion;
    const char* input;
    const char* expected;
};

TEST(ScriptConversion, BothDirections) {
    const ConversionCase cases[] = {
        {ScriptConversion::t2s, "長安錦書，東籬閑話。", "长安锦书，东篱闲话。"},
        {ScriptConversion::s2t, "长安锦书，东篱闲话。", "長安錦書，東籬閒話。"},
        {ScriptConversion::none, "長安锦书", "長安锦书"},
        {ScriptConversion::t2s, "ASCII 123 <&>", "ASCII 123 <&>"},
    };
    for (const ConversionCase& c : cases) {
        const ScriptConverter converter(c.conversion);
        ASSERT_TRUE(converter.ok()) << conversion_name(c.conversion);
        EXPECT_EQ(converter.convert(c.input), c.expected) << c.input;
    }
}

TEST_F(BookFiles, ConversionAppliesToNamesAndTextsOfEveryFormat) {
    ListedChapters chapters({BookChapter{"第一章 長安", "錦書到了。"}});
    BookFormats formats;
    formats.convert = ScriptConversion::t2s;
    formats.epub = true;
    BookInfo book = info();
    book.title = "長安錦書";
    const BookFilesResult r = write_book_files(base(), book, chapters, formats);
    ASSERT_TRUE(r.outcome.ok());
    EXPECT_EQ(bytes_of(r.files[0]), gbk_of("第一章 长安\r\n锦书到了。\r\n\r\n"));
    // The file keeps the site's name; inside, the title is converted too.
    EXPECT_EQ(r.files[1], dir_.string() + "/小说下载/長安錦書  某人.epub");
    int error = 0;
    zip_t* zip = zip_open(r.files[1].c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    for (const char* name : {"OEBPS/content.opf", "OEBPS/c00001.xhtml"}) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat(zip, name, 0, &st), 0) << name;
        std::string text(st.size, '\0');
        zip_file_t* f = zip_fopen(zip, name, 0);
        ASSERT_EQ(zip_fread(f, text.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        EXPECT_EQ(text.find("長"), std::string::npos) << name;
        EXPECT_NE(text.find("长安"), std::string::npos) << name;
    }
    zip_close(zip);
}

TEST(XmlEscape, MarkupAndCharactersXmlRefuses) {
    const std::pair<std::string, std::string> cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
        {std::string("nul\0bell\x07", 9), "nulbell"},
        {"bad \xff\xfe bytes \xe4\xb8", "bad  bytes "},
        {"\xef\xbf\xbe\xef\xbf\xbf ok \xf0\x9f\x98\x80", " ok \xf0\x9f\x98\x80"},
        {"&lt;", "&amp;lt;"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(xml_escape(input), expected) << input;
    }
    EXPECT_EQ(paragraphs_of("　　甲乙\r\n\r\n  丙 \n\t丁　\r"),
              (std::vector<std::string>{"甲乙", "丙", "丁"}));
}

// The EPUB of a book with markup characters in names and texts passes epubcheck with no error,
// starts with a stored mimetype, and carries a cover when the picture is one.
TEST_F(BookFiles, EpubPassesEpubcheck) {
    const std::string epubcheck = TOVANI_EPUBCHECK_JAR;
    if (epubcheck.empty() || !fs::exists(epubcheck)) {
        GTEST_SKIP() << "epubcheck is not installed (scripts/bootstrap installs it)";
    }
    std::vector<BookChapter> list;
    for (int n = 1; n <= 30; ++n) {
        list.push_back({std::string("第") + std::to_string(n) + "章 <&> “名”",
                        "　　山<海>&经 ? 一段。\r\n\r\n　　又一段&amp;。"});
    }
    // Characters GBK lacks, and two an XML document may not hold (taken out).
    list.push_back({"第31章 \xF0\xA0\xAE\xB7野家😀",
                    "　　𠮷 😀 👨‍👩‍👧 한국어 naïve ẞ "
                    "鿏\u2003完\xEF\xBF\xBE\xEF\xBF\xBF。"});
    ListedChapters chapters(list);
    BookFormats formats;
    formats.txt = false;
    formats.epub = true;
    BookInfo book = info();
    book.title = "书<名>&";
    // A picture as the demo sites serve covers; then no picture at all; then a PNG signature
    // alone and a JPEG cut short, which are no pictures either and must not be embedded.
    const std::string jpeg = jpeg_picture();
    const std::pair<std::string, bool> covers[] = {{demo::cover_png(105), true},
                                                   {"not a picture", false},
                                                   {"\x89PNG\r\n\x1A\n", false},
                                                   {jpeg.substr(0, jpeg.size() / 2), false}};
    for (const auto& [cover, embedded] : covers) {
        book.cover = cover;
        const BookFilesResult r = write_book_files(base(), book, chapters, formats);
        ASSERT_TRUE(r.outcome.ok()) << r.outcome.reason;
        const std::string file = r.files.at(0);
        const std::string bytes = bytes_of(r.files.at(0));
        ASSERT_GT(bytes.size(), 60u);
        EXPECT_EQ(bytes.substr(30, 8), "mimetype");
        EXPECT_EQ(bytes.substr(38, 20), "application/epub+zip") << "stored, right after its name";
        const std::string report = (dir_ / "epubcheck.txt").string();
        const std::string command =
            "java -jar '" + epubcheck + "' '" + file + "' > '" + report + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(report);
        const std::string output((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("No errors or warnings detected"), std::string::npos) << output;
        EXPECT_EQ(bytes.find("OEBPS/cover.") != std::string::npos, embedded)
            << "only a whole picture is embedded";
    }
}

// Covers are judged by decoding them, not by their first bytes.
TEST(CoverImage, OnlyWholePicturesAreCovers) {
    const std::string png = demo::cover_png(101);
    const std::string jpeg = jpeg_picture();
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00"
                          "!\xF9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                          "\x00\x02\x02\x44\x01\x00;",
                          43);
    struct Case {
        const char* what;
        std::string bytes;
        const char* file; // null: no cover
    };
    const Case cases[] = {
        {"PNG", png, "cover.png"},
        {"JPEG", jpeg, "cover.jpg"},
        {"GIF", gif, "cover.gif"},
        {"a PNG signature alone", png.substr(0, 8), nullptr},
        {"a PNG cut short", png.substr(0, png.size() - 20), nullptr},
        {"a JPEG cut short", jpeg.substr(0, jpeg.size() / 2), nullptr},
        {"a GIF cut short", gif.substr(0, 30), nullptr},
        {"an HTML not-found page", "<html><body>404 Not Found</body></html>", nullptr},
        {"nothing", "", nullptr},
    };
    for (const Case& c : cases) {
        const CoverKind kind = decoded_cover_kind(c.bytes);
        EXPECT_EQ(kind.file == nullptr ? std::string("none") : std::string(kind.file),
                  c.file == nullptr ? std::string("none") : std::string(c.file))
            << c.what;
    }
}

// ---- book files opened for reading ----

TEST(SplitChapters, HeadingsCutTheText) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<OpenedChapter> chapters;
    };
    const Case cases[] = {
        {"digits, numerals, indented headings and a title",
         "第1章 开端\r\n甲\r\n\r\n　　第二十三章　风起\r\n乙\r\n丙\r\n第一卷 终\r\n丁",
         {{"第1章 开端", "甲"}, {"第二十三章　风起", "乙\n丙"}, {"第一卷 终", "丁"}}},
        {"text before the first heading is a preface",
         "书名\n作者\n\n第一章\n正文",
         {{"前言", "书名\n作者"}, {"第一章", "正文"}}},
        {"lines that only look like headings stay text",
         "第一章\n第三者说了话。\n" + std::string("第一章") + std::string(160, 'x') + "\n尾",
         {{"第一章", "第三者说了话。\n第一章" + std::string(160, 'x') + "\n尾"}}},
        {"no heading at all is one chapter", "一段\n两段", {{"正文", "一段\n两段"}}},
        {"nothing", "\r\n\r\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_chapters(c.text), c.chapters) << c.what;
    }
}

// The program's own TXT and EPUB books open again with their chapters, names and texts, and
// what is no book says so.
TEST_F(BookFiles, BooksThisProgramWroteOpenAgain) {
    for (TextEncoding encoding : {TextEncoding::gbk, TextEncoding::utf8}) {
        ListedChapters chapters = sample();
        BookFormats formats;
        formats.txt = true;
        formats.epub = encoding == TextEncoding::utf8;
        formats.encoding = encoding;
        const BookFilesResult r = write_book_files(base(), info(), chapters, formats);
        ASSERT_TRUE(r.outcome.ok()) << r.outcome.reason;
        for (const std::string& file : r.files) {
            SCOPED_TRACE(file);
            const Result<OpenedBook> book = open_book_file(file);
            ASSERT_TRUE(book.ok()) << book.outcome.reason;
            const auto& got = book.value.chapters;
            ASSERT_GE(got.size(), 2u);
            const OpenedChapter& first = got[got.size() - 2];
            const OpenedChapter& second = got.back();
            EXPECT_EQ(first.name, "第一章 <开始> & “引号”");
            EXPECT_NE(first.text.find("第一段&lt;不是标签&gt;"), std::string::npos) << first.text;
            EXPECT_NE(first.text.find("第二段 <b>粗</b> & 'x'"), std::string::npos) << first.text;
            EXPECT_EQ(second.name, "第二章");
            EXPECT_NE(second.text.find("乙?丙"), std::string::npos) << second.text;
            if (file.ends_with(".epub")) {
                EXPECT_EQ(book.value.title, "测试之书");
                EXPECT_EQ(got.size(), 2u);
            }
        }
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    const std::string not_epub = base() + "x.epub";
    std::ofstream(not_epub) << "not a zip";
    const Result<OpenedBook> bad = open_book_file(not_epub);
    EXPECT_EQ(bad.outcome.kind, OutcomeKind::file_failed);
    EXPECT_NE(bad.outcome.reason.find(not_epub), std::string::npos) << bad.outcome.reason;
    EXPECT_EQ(open_book_file(base() + "missing.txt").outcome.kind, OutcomeKind::file_failed);
}

// ---- the shelf ----

class ShelfTest : public BookFiles {
protected:
    std::string db() const { return (dir_ / "shelf.db").string(); }
};

// Stores texts through the shelf's callback, one (link, text) pair after another.
Outcome store(Shelf& shelf, std::int64_t id,
              const std::vector<std::pair<std::string, std::string>>& texts) {
    std::size_t i = 0;
    return shelf.store_texts(id, [&](std::string& link, Bytes& text, bool&) {
        if (i == texts.size()) {
            return false;
        }
        link = texts[i].first;
        text = *encode_exactly(texts[i].second, "gb18030"); // as a chapter file holds it
        ++i;
        return true;
    });
}

std::string text_of(const Shelf& shelf, std::int64_t id, std::string_view link) {
    const auto text = shelf.text(id, link);
    EXPECT_TRUE(text.ok()) << text.outcome.reason;
    return text.value ? *text.value : std::string("(none)");
}

ShelfBook shelf_book(int source, std::string link, std::string name, std::string author) {
    ShelfBook book;
    book.source = source;
    book.link = std::move(link);
    book.name = std::move(name);
    book.author = std::move(author);
    return book;
}

TEST_F(ShelfTest, ChaptersKeepTheirTextsByLink) {
    auto shelf = Shelf::open(db());
    ASSERT_NE(shelf, nullptr);
    ShelfBook book = shelf_book(2, "http://s2.test/b/", "书𠮷", "人");
    book.formats = "txt,epub";
    const auto saved = shelf->save_book(book, {{1, "a", "x://a"}, {2, "b", "x://b"}});
    ASSERT_TRUE(saved.ok()) << saved.outcome.reason;
    const std::int64_t id = saved.value;
    ASSERT_GT(id, 0);
    ASSERT_TRUE(store(*shelf, id, {{"x://a", "A"}, {"x://b", "B 😀"}}).ok());
    // The site put a chapter in front and renamed nothing: texts follow their links.
    EXPECT_EQ(
        shelf->save_book(book, {{1, "new", "x://n"}, {2, "a", "x://a"}, {3, "b", "x://b"}}).value,
        id);
    const auto chapters = shelf->chapters(id);
    ASSERT_TRUE(chapters.ok());
    ASSERT_EQ(chapters.value.size(), 3u);
    EXPECT_FALSE(chapters.value[0].downloaded);
    EXPECT_TRUE(chapters.value[1].downloaded);
    EXPECT_EQ(chapters.value[2].entry, (ChapterEntry{3, "b", "x://b"}));
    EXPECT_EQ(text_of(*shelf, id, "x://b"), "B 😀");
    const auto found = shelf->find_by_link(2, "http://s2.test/b/");
    ASSERT_TRUE(found.ok() && found.value);
    EXPECT_EQ(found.value->name, "书𠮷");
    EXPECT_EQ(found.value->chapters_known, 3);
    EXPECT_EQ(found.value->chapters_downloaded, 2);
    EXPECT_EQ(found.value->formats, "txt,epub");

    // A text that cannot be read stores nothing of the batch.
    int calls = 0;
    const Outcome failed = shelf->store_texts(id, [&](std::string& link, Bytes& t, bool& bad) {
        if (++calls == 1) {
            link = "x://n";
            t = Bytes("N");
            return true;
        }
        bad = true;
        return false;
    });
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(text_of(*shelf, id, "x://n"), "(none)");
}

// A book is its name and author: the same book downloaded from another source is the same
// entry, and a chapter of the same name keeps the text it had.
TEST_F(ShelfTest, TheSameBookFromAnotherSourceIsOneEntry) {
    auto shelf = Shelf::open(db());
    ASSERT_NE(shelf, nullptr);
    ShelfBook book = shelf_book(1, "http://s1.test/b/", "书", "人");
    const std::int64_t id =
        shelf->save_book(book, {{1, "第一章", "x://1"}, {2, "第二章", "x://2"}}).value;
    ASSERT_TRUE(store(*shelf, id, {{"x://1", "一"}, {"x://2", "二"}}).ok());

    book.source = 5;
    book.link = "http://s5.test/other/";
    const auto again = shelf->save_book(
        book, {{1, "第一章", "y://1"}, {2, "第二章", "y://2"}, {3, "第三章", "y://3"}});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value, id);
    ASSERT_EQ(shelf->books().value.size(), 1u);
    EXPECT_EQ(text_of(*shelf, id, "y://1"), "一");
    EXPECT_EQ(text_of(*shelf, id, "y://2"), "二");
    EXPECT_EQ(text_of(*shelf, id, "y://3"), "(none)");
    const auto found = shelf->find("书", "人");
    ASSERT_TRUE(found.ok() && found.value);
    EXPECT_EQ(found.value->source, 5);
    EXPECT_EQ(found.value->chapters_downloaded, 2);
    EXPECT_FALSE(shelf->find_by_link(1, "http://s1.test/b/").value.has_value());

    // The same name by another author is another book.
    book.author = "别人";
    EXPECT_NE(shelf->save_book(book, {}).value, id);
    EXPECT_EQ(shelf->books().value.size(), 2u);
}

// Schemas of earlier releases, as they were created.
constexpr const char* schema_v1 = R"(CREATE TABLE books(id INTEGER PRIMARY KEY,
      source INTEGER NOT NULL, link BLOB NOT NULL, name BLOB NOT NULL, author BLOB NOT NULL,
      base_folder BLOB NOT NULL DEFAULT x'', formats TEXT NOT NULL DEFAULT '',
      encoding TEXT NOT NULL DEFAULT 'gbk', convert TEXT NOT NULL DEFAULT '', cover BLOB,
      last_check INTEGER NOT NULL DEFAULT 0, last_update INTEGER NOT NULL DEFAULT 0,
      UNIQUE(source, link));
    CREATE TABLE chapters(book INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
      position INTEGER NOT NULL, name BLOB NOT NULL, link BLOB NOT NULL,
      PRIMARY KEY(book, position));
    CREATE TABLE texts(book INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
      link BLOB NOT NULL, text BLOB NOT NULL, PRIMARY KEY(book, link));)";

void write_old_shelf(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(raw);
}

// A shelf of the first schema is brought up to date with its books kept; a shelf of a newer
// program is not touched.
TEST_F(ShelfTest, MigrationsKeepTheBooks) {
    write_old_shelf(db(), std::string(schema_v1) + R"(
        INSERT INTO books(source, link, name, author) VALUES(3, x'6c', x'6e', x'61');
        INSERT INTO chapters VALUES(1, 1, x'63', x'7a');
        INSERT INTO texts VALUES(1, x'7a', x'54');
        PRAGMA user_version = 1;)");
    auto shelf = Shelf::open(db());
    ASSERT_NE(shelf, nullptr);
    const auto book = shelf->find_by_link(3, "l").value;
    ASSERT_TRUE(book);
    EXPECT_EQ(book->last_read, 0);
    EXPECT_EQ(book->chapters_downloaded, 1);
    EXPECT_EQ(text_of(*shelf, book->id, "z"), "T");
    EXPECT_TRUE(shelf->set_last_read(book->id, 7).ok());
    EXPECT_EQ(shelf->find(book->id).value->last_read, 7);
    shelf.reset();

    write_old_shelf(db(), "PRAGMA user_version = 99");
    Outcome error;
    EXPECT_EQ(Shelf::open(db(), &error), nullptr);
    EXPECT_EQ(error.kind, OutcomeKind::shelf_failed);
    EXPECT_NE(error.reason.find("newer version"), std::string::npos) << error.reason;
}

// Two copies of one book from two sources (as the second schema allowed) become one: the copy
// checked last, with the other copy's texts under its chapters of the same name.
TEST_F(ShelfTest, MigrationMergesCopiesOfOneBook) {
    // Names are stored as GB18030 bytes: 书 is x'cae9' and 人 x'c8cb'.
    write_old_shelf(db(), std::string(schema_v1) + R"(
        ALTER TABLE books ADD COLUMN last_read INTEGER NOT NULL DEFAULT 0;
        INSERT INTO books(id, source, link, name, author, last_check, last_read)
          VALUES(1, 1, x'61', x'cae9', x'c8cb', 100, 4);
        INSERT INTO books(id, source, link, name, author, last_check)
          VALUES(2, 5, x'62', x'cae9', x'c8cb', 200);
        INSERT INTO books(id, source, link, name, author) VALUES(3, 2, x'63', x'6f', x'c8cb');
        INSERT INTO chapters VALUES(1, 1, x'31', x'612f31');
        INSERT INTO chapters VALUES(1, 2, x'32', x'612f32');
        INSERT INTO chapters VALUES(2, 1, x'31', x'622f31');
        INSERT INTO chapters VALUES(2, 2, x'32', x'622f32');
        INSERT INTO chapters VALUES(3, 1, x'31', x'632f31');
        INSERT INTO texts VALUES(1, x'612f31', x'41');
        INSERT INTO texts VALUES(1, x'612f32', x'42');
        INSERT INTO texts VALUES(2, x'622f32', x'4232');
        INSERT INTO texts VALUES(3, x'632f31', x'43');
        PRAGMA user_version = 2;)");
    auto shelf = Shelf::open(db());
    ASSERT_NE(shelf, nullptr);
    const auto books = shelf->books();
    ASSERT_TRUE(books.ok());
    ASSERT_EQ(books.value.size(), 2u);
    const auto kept = shelf->find("书", "人").value;
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, 2);
    EXPECT_EQ(kept->source, 5);
    EXPECT_EQ(kept->link, "b");
    EXPECT_EQ(kept->chapters_known, 2);
    EXPECT_EQ(kept->chapters_downloaded, 2);
    EXPECT_EQ(text_of(*shelf, 2, "b/1"), "A");  // from the other copy, by chapter name
    EXPECT_EQ(text_of(*shelf, 2, "b/2"), "B2"); // its own text wins
    EXPECT_EQ(text_of(*shelf, 3, "c/1"), "C");
    EXPECT_FALSE(shelf->find(1).value.has_value());
    const auto problems = shelf->check();
    ASSERT_TRUE(problems.ok());
    EXPECT_TRUE(problems.value.empty());
}

// A shelf file that is not a database is reported as the shelf's failure and left as it was.
TEST_F(ShelfTest, ACorruptShelfIsReportedAndKept) {
    const std::string junk(8192, 'x');
    {
        std::ofstream out(db(), std::ios::binary);
        out << junk;
    }
    Outcome error;
    EXPECT_EQ(Shelf::open(db(), &error), nullptr);
    EXPECT_EQ(error.kind, OutcomeKind::shelf_failed);
    EXPECT_NE(error.reason.find(db()), std::string::npos) << error.reason;
    std::ifstream in(db(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

// Sets or clears the immutable attribute of `path` (no file may be made in a folder that has
// it, whoever asks); false where the file system or the user cannot.
bool set_immutable(const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// A shelf in a folder that cannot be written (its WAL files cannot be made there) is still
// listed and read; a change fails as the shelf's failure instead of passing for done.
TEST_F(ShelfTest, AShelfInAFolderThatCannotBeWrittenIsStillRead) {
    std::int64_t id = 0;
    {
        auto shelf = Shelf::open(db());
        ASSERT_NE(shelf, nullptr);
        const ShelfBook book = shelf_book(1, "http://s1.test/b/", "书", "人");
        id = shelf->save_book(book, {{1, "a", "x://a"}}).value;
        ASSERT_TRUE(store(*shelf, id, {{"x://a", "正文"}}).ok());
    }
    if (!set_immutable(dir_, true)) {
        GTEST_SKIP() << "this file system or user cannot make a folder immutable";
    }
    Outcome error;
    auto shelf = Shelf::open(db(), &error);
    const bool wrote = shelf && shelf->set_checked(id, 1).ok();
    set_immutable(dir_, false);
    ASSERT_NE(shelf, nullptr) << error.reason;
    const auto books = shelf->books();
    ASSERT_TRUE(books.ok()) << books.outcome.reason;
    ASSERT_EQ(books.value.size(), 1u);
    EXPECT_EQ(books.value[0].name, "书");
    EXPECT_EQ(text_of(*shelf, id, "x://a"), "正文");
    EXPECT_FALSE(wrote);
}

} // namespace
} // namespace tovani
