/*
 * Exercises the store layer: download paths and file names that stay inside the download folder,
 * the desktop folder found from XDG settings, the INI-style ProgressFile, whole-file and piecewise
 * atomic writes with GB18030 chapter text, the removal of temporary files left by dead writers,
 * the FileStatus reasons given for failed writes, and FolderLock, which lets one run at a time
 * hold a book's folder. Tests that touch the disk derive from TempFolder, which gives each test a
 * fresh folder under /tmp and removes it afterwards. Failures a plain process cannot cause, such
 * as a full disk or a file size limit, are provoked in a forked child through in_child, so limits
 * and mounts never reach the test process; the child sends its FileStatus back over a pipe.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "text/encoding.h"

namespace tovani {
namespace {

namespace fs = std::filesystem;

// A fresh folder under /tmp per test, removed afterwards. Its path is ASCII, so GBK and UTF-8
// spell it alike.
class TempFolder : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder with
    // owner-only permissions; a null result fails the test before dir_ is set.
    void SetUp() override {
        char pattern[] = "/tmp/tovani-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // The error_code overload never throws, so a test that changed permissions or left files
    // behind cannot make teardown fail.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // GBK path of `gbk_name` inside the folder.
    std::string path(const std::string& gbk_name) const { return dir_ + "/" + gbk_name; }
    // Names directly inside the folder, in directory order, which is unspecified; tests compare
    // counts or sort first, and use this to check that no temporary file was left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Absolute path of the fresh folder, without a trailing slash.
    std::string dir_;
};

// ---- names and paths ----

TEST(DownloadPaths, AreBuiltUnderTheBaseFolder) {
    // Book and author are joined by two spaces in both the folder name and the file names.
    const std::string book = "书", author = "某人", chapter = "第七章";
    struct Case {
        const char* what;
        std::string built;
        std::string want_utf8;
    };
    const std::string folder = book_folder("/home/u/Desktop/", book, author);
    // A chapter file is named 【n】 plus its name; an empty name becomes 第n章, a line break becomes
    // _, a base with or without a trailing slash gives one separator, and an empty base gives a
    // relative path.
    const Case cases[] = {
        {"download folder", download_folder("/home/u/Desktop/"), "/home/u/Desktop/小说下载"},
        {"book folder", folder, "/home/u/Desktop/小说下载/书  某人"},
        {"progress file in the book's folder", progress_file_path("/home/u/Desktop/", book, author),
         "/home/u/Desktop/小说下载/书  某人/书  某人.ini"},
        {"book file beside the folder", book_file_path("/home/u/Desktop/", book, author),
         "/home/u/Desktop/小说下载/书  某人.txt"},
        {"epub file", book_file_path("/home/u/Desktop/", book, author, ".epub"),
         "/home/u/Desktop/小说下载/书  某人.epub"},
        {"chapter file in the book's folder", chapter_file_path(folder, 7, chapter),
         "/home/u/Desktop/小说下载/书  某人/【7】第七章.txt"},
        {"chapter without a name", chapter_file_path(folder, 8, ""),
         "/home/u/Desktop/小说下载/书  某人/【8】第8章.txt"},
        {"chapter with a line break in its name", chapter_file_path(folder, 9, "上\n下"),
         "/home/u/Desktop/小说下载/书  某人/【9】上_下.txt"},
        {"base without slash", book_folder("/srv/out", book, author), "/srv/out/小说下载/书  某人"},
        {"empty base is relative", progress_file_path("", book, author),
         "小说下载/书  某人/书  某人.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.built, c.want_utf8);
    }
}

TEST(SafeFileName, LeavesOrdinaryNamesAndReplacesWhatAFileSystemRefuses) {
    struct Case {
        std::string name_utf8;
        std::string extension;
        std::string want_utf8;
    };
    // Characters a file system refuses become their full-width forms (? becomes ？, / becomes ／),
    // controls become _, an empty stem, "." or ".." becomes underscores, and the extension is
    // appended unchanged, so an empty name with .txt stays just ".txt".
    const Case cases[] = {
        {"第一章 风起云涌（上）", ".txt", "第一章 风起云涌（上）.txt"},
        {"Chapter 1. The Start", "", "Chapter 1. The Start"},
        {"你是谁?", ".txt", "你是谁？.txt"},
        {"../../etc/passwd", "", "..／..／etc／passwd"},
        {"a\\b/c", "", "a＼b／c"},
        {"<1>:*|\"x\"", "", "＜1＞：＊｜＂x＂"},
        {"tab\there\nnew\r\x01\x1f\x7f", "", "tab_here_new____"},
        {"", "", "_"},
        {".", "", "_"},
        {"..", "", "__"},
        {"", ".txt", ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name_utf8);
        EXPECT_EQ(safe_file_name(c.name_utf8, c.extension), c.want_utf8);
    }
}

TEST(SafeFileName, ReplacesBytesThatMakeNoCharacterAndControls) {
    // A multi-byte sequence cut short becomes one _ for all its bytes, while each stray byte in
    // "\xFFx\x80" becomes its own _.
    EXPECT_EQ(safe_file_name("ab\xE4\xB8"), "ab_") << "a character cut short";
    EXPECT_EQ(safe_file_name("\xFFx\x80"), "_x_");
    EXPECT_EQ(safe_file_name("a\x0A"
                             "b\u0085"
                             "c"),
              "a_b_c")
        << "C0 and C1 controls";
    EXPECT_EQ(safe_file_name("第"), "第");
    EXPECT_EQ(safe_file_name("\xF0\xA0\xAE\xB7野家😀"), "\xF0\xA0\xAE\xB7野家😀")
        << "characters GBK lacks stay in a name";
}

// Names stop 16 bytes short of the file systems' 255, so a temporary copy beside the file
// (".XXXXXX", ".tmp") still has a legal name.
TEST(SafeFileName, CapsTheUtf8NameOnACharacterBoundaryLeavingRoomForSuffixes) {
    // The limit is 255 - 16 = 239 bytes, extension included.
    const std::string chinese = "章"; // 2 bytes in GBK, 3 in UTF-8
    std::string all_chinese;
    for (int i = 0; i < 150; ++i)
        all_chinese += chinese;
    struct Case {
        const char* what;
        std::string name;
        std::string extension;
        std::size_t want_utf8_size;
    };
    // With .txt the stem gets 235 bytes: 300 a's keep 235; 150 three-byte characters keep 78 (234
    // bytes) since 79 would need 237; one a plus 78 characters fits exactly at 235; two a's plus
    // 78 would be 236, so 77 remain; 235 b's with .ini give exactly 239.
    const Case cases[] = {
        {"300 ASCII bytes", std::string(300, 'a'), ".txt", 239},
        {"150 Chinese characters", all_chinese, ".txt", 78 * 3 + 4},
        {"one ASCII byte shifts the cut", "a" + all_chinese, ".txt", 1 + 78 * 3 + 4},
        {"two ASCII bytes cut one character more", "aa" + all_chinese, ".txt", 2 + 77 * 3 + 4},
        {"exactly 239 stays", std::string(235, 'b'), ".ini", 239},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string safe = safe_file_name(c.name, c.extension);
        EXPECT_EQ(safe.size(), c.want_utf8_size);
        // Guards the substr calls below, which would throw if the result were shorter than the
        // extension.
        ASSERT_GE(safe.size(), c.extension.size());
        EXPECT_EQ(safe.substr(safe.size() - c.extension.size()), c.extension) << "kept whole";
        const std::string stem = safe.substr(0, safe.size() - c.extension.size());
        // The stem must be a prefix of the input, so the cut only drops bytes from the end.
        EXPECT_EQ(c.name.substr(0, stem.size()), stem) << "a prefix of the name";
        EXPECT_EQ(stem, stem) << "no character cut in half";
    }
}

TEST(DownloadPaths, HostileNamesStayInsideTheDownloadFolder) {
    // Dot segments, absolute and backslash paths, a line break, 400 slashes and an embedded NUL
    // (the length 9 keeps the bytes after it).
    const std::vector<std::string> hostile = {
        "../../../.bashrc",
        "/etc/passwd",
        "..\\..\\x",
        "..",
        ".",
        "a\nb",
        std::string(400, '/'),
        std::string("zero\0byte", 9),
    };
    const std::string folder = download_folder("/base/");
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        // Each path is the download folder, at most one folder of the book's, and one file.
        for (const std::string& path :
             {chapter_file_path(book_folder("/base/", name, name), 3, name),
              progress_file_path("/base/", name, name), book_file_path("/base/", name, "x"),
              progress_file_path("/base/", "x", name), book_folder("/base/", name, "")}) {
            // Every path must begin with the download folder and a slash; the rest is split at its
            // first slash into at most two names.
            ASSERT_EQ(path.compare(0, folder.size() + 1, folder + "/"), 0) << path;
            const std::string rest = path.substr(folder.size() + 1);
            const std::size_t slash = rest.find('/');
            // With no slash in the rest, the second name checked is the literal "x", which passes
            // every check.
            for (const std::string& part :
                 {rest.substr(0, slash),
                  slash == std::string::npos ? std::string("x") : rest.substr(slash + 1)}) {
                // Each name is one path component: no slash, not . or .., within file_name_limit
                // bytes, and no byte below 0x20.
                EXPECT_EQ(part.find('/'), std::string::npos) << path;
                EXPECT_NE(part, "..");
                EXPECT_NE(part, ".");
                EXPECT_LE(part.size(), file_name_limit);
                for (unsigned char b : part)
                    EXPECT_GE(b, 0x20) << path;
            }
        }
    }
}

// The chapter name's slashes are made full-width, so the file lands in the download folder and
// nothing appears beside it or in /tmp.
TEST_F(TempFolder, AChapterWithAHostileNameIsWrittenInsideTheFolder) {
    ASSERT_TRUE(create_directory(download_folder(dir_)));
    const std::string file = chapter_file_path(download_folder(dir_), 1, "../../escaped");
    ASSERT_TRUE(write_file(file, "text"));
    std::string back;
    ASSERT_TRUE(read_file(file, back));
    EXPECT_EQ(back, "text");
    EXPECT_EQ(entries().size(), 1u) << "only the download folder";
    EXPECT_FALSE(fs::exists(dir_ + "/escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
}

// ---- desktop ----

// Sets or clears environment variables for one test and puts them back afterwards.
class Environment {
public:
    // Only the first set of a name records its earlier value, so the destructor restores what the
    // variable held before the test, not an intermediate value.
    void set(const char* name, std::optional<std::string> value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // An unset variable is saved as nullopt, so the destructor unsets it again rather than
            // setting it to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Restores every recorded variable when the object leaves scope; one object per loop round
    // restores the environment between cases.
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    // Original value per variable name; nullopt means it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(TempFolder, DesktopFolderFollowsTheXdgSettings) {
    const std::string home = dir_ + "/home";
    const std::string config = dir_ + "/config";
    fs::create_directories(home + "/.config");
    fs::create_directories(config);
    // Binary mode keeps the \r\n of a case as written.
    auto write_dirs = [](const std::string& folder, const std::string& text) {
        std::ofstream(folder + "/user-dirs.dirs", std::ios::binary) << text;
    };
    struct Case {
        const char* what;
        std::optional<std::string> desktop_env;
        std::optional<std::string> config_env;
        std::optional<std::string> config_file; // written to the config folder in use
        std::string want_utf8;
    };
    // XDG_DESKTOP_DIR in the environment wins over the file; the file is read from XDG_CONFIG_HOME
    // when that is absolute, else from $HOME/.config; $HOME and ${HOME} expand, an escaped quote
    // is kept, relative values fall back to $HOME/Desktop, and each expected folder ends with a
    // slash.
    const Case cases[] = {
        {"no settings at all", {}, {}, {}, home + "/Desktop/"},
        {"environment first", "/data/Desk", config, "XDG_DESKTOP_DIR=\"$HOME/Other\"\n",
         "/data/Desk/"},
        {"user-dirs.dirs under XDG_CONFIG_HOME",
         {},
         config,
         "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n",
         home + "/桌面/"},
        {"user-dirs.dirs under ~/.config",
         {},
         {},
         "XDG_DESKTOP_DIR=\"${HOME}/Schreibtisch\"\r\n",
         home + "/Schreibtisch/"},
        {"absolute value with slash", {}, config, "XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk/"},
        {"escaped quote", {}, config, "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", home + "/a\"b/"},
        {"relative value is ignored",
         {},
         config,
         "XDG_DESKTOP_DIR=\"Desktop2\"\n",
         home + "/Desktop/"},
        {"relative XDG_CONFIG_HOME is ignored", {}, "relative/config", {}, home + "/Desktop/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Environment env;
        env.set("HOME", home);
        env.set("XDG_DESKTOP_DIR", c.desktop_env);
        env.set("XDG_CONFIG_HOME", c.config_env);
        // Both possible copies of user-dirs.dirs are removed each round, so no case sees the file
        // of the one before.
        fs::remove(home + "/.config/user-dirs.dirs");
        fs::remove(config + "/user-dirs.dirs");
        // The file goes where desktop_folder is expected to look: under the config folder only
        // when XDG_CONFIG_HOME is set and absolute.
        if (c.config_file)
            write_dirs(c.config_env && c.config_env->front() == '/' ? config : home + "/.config",
                       *c.config_file);
        EXPECT_EQ(desktop_folder(), c.want_utf8);
    }
}

// ---- progress file ----

TEST(ProgressFile, EntriesAreWrittenInTheIniLayoutWithCrLf) {
    ProgressFile file;
    // set_entry puts the name under [章节名字] and the link under [章节链接], keyed by chapter number,
    // with CRLF line ends; a missing key or section reads as an empty string.
    file.set_entry(1, "第一章", "http://a/1.html");
    file.set_entry(2, "第二章", "http://a/2.html");
    EXPECT_EQ(file.text(), "[章节名字]\r\n1=第一章\r\n2=第二章\r\n"
                           "[章节链接]\r\n1=http://a/1.html\r\n2=http://a/2.html\r\n");
    EXPECT_EQ(file.entry_name(2), "第二章");
    EXPECT_EQ(file.entry_link(1), "http://a/1.html");
    EXPECT_EQ(file.entry_name(3), "");
    EXPECT_EQ(file.get("没有", "1"), "");
}

TEST(ProgressFile, RewritingFewerChaptersReplacesInPlaceAndKeepsTheRest) {
    ProgressFile file;
    for (int i = 1; i <= 10; ++i)
        file.set_entry(i, "old" + std::to_string(i), "L" + std::to_string(i));
    // Rewriting keys 1 to 8 replaces their lines where they stand, so keys 9 and 10 and the line
    // order remain as they were.
    for (int i = 1; i <= 8; ++i)
        file.set_entry(i, "new" + std::to_string(i), "M" + std::to_string(i));

    ProgressFile expected;
    for (int i = 1; i <= 10; ++i)
        expected.set_entry(i, (i <= 8 ? "new" : "old") + std::to_string(i),
                           (i <= 8 ? "M" : "L") + std::to_string(i));
    EXPECT_EQ(file.text(), expected.text()) << "same lines in the same order";
    EXPECT_EQ(file.entry_name(9), "old9");
    EXPECT_EQ(file.entry_link(10), "L10");
}

TEST(ProgressFile, ForeignLinesStayAndNewKeysGoToTheEndOfTheirSection) {
    ProgressFile file;
    // Text not in key=value form (a comment, a line without an equals sign, blank lines) is kept,
    // and the last line has no line end.
    file.parse("; a comment\r\n[Other]\r\nkeep=this\r\n\r\n[Names]\r\n1=one\r\nno equals sign\r\n"
               "\r\n\r\n[Last]\r\nx=y");
    file.set("names", "2", "two");
    file.set("NAMES", " 1 ", "uno");
    file.set("New", "k", "v");
    EXPECT_EQ(file.text(), "; a comment\r\n[Other]\r\nkeep=this\r\n\r\n[Names]\r\n 1 =uno\r\n"
                           "no equals sign\r\n2=two\r\n\r\n\r\n[Last]\r\nx=y\r\n[New]\r\nk=v\r\n");
    EXPECT_EQ(file.get("other", "KEEP"), "this");
}

TEST(ProgressFile, ValuesAreReadBackByTheProfileRules) {
    struct Case {
        const char* what;
        std::string stored;
        std::string want;
    };
    // Reading trims blanks and tabs, then removes one pair of matching quotes, double or single,
    // keeping blanks inside them; unmatched or mixed quotes stay, and an ASCII value is cut at
    // profile_value_limit bytes.
    const Case cases[] = {
        {"blanks around", "  \tvalue with  inner blanks \t ", "value with  inner blanks"},
        {"double quotes", "\"quoted\"", "quoted"},
        {"single quotes", "'quoted'", "quoted"},
        {"blanks and quotes", "  \" padded \"  ", " padded "},
        {"only one pair", "\"\"twice\"\"", "\"twice\""},
        {"unmatched quote", "\"open", "\"open"},
        {"mixed quotes", "\"a'", "\"a'"},
        {"empty", "", ""},
        {"equals sign inside", "a=b=c", "a=b=c"},
        {"ASCII", std::string(12000, 'x'), std::string(profile_value_limit, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressFile file;
        file.parse("[s]\r\nk=" + c.stored + "\r\n");
        EXPECT_EQ(file.get("s", "k"), c.want);
    }
}

TEST(ProgressFile, TheReadLimitNeverCutsACharacter) {
    // One a and 3500 three-byte characters give 10501 bytes; the read value is two bytes shorter
    // than the limit, so the last two bytes the limit would admit are a partial character and are
    // dropped.
    std::string chinese = "a";
    for (int i = 0; i < 3500; ++i)
        chinese += "章"; // 10501 bytes: the limit falls inside a character
    ProgressFile file;
    file.set("s", "k", chinese);
    const std::string back = file.get("s", "k");
    EXPECT_EQ(back.size(), profile_value_limit - 2);
    EXPECT_EQ(back, chinese.substr(0, profile_value_limit - 2));
}

TEST(ProgressFile, ALineBreakInAValueCannotForgeKeys) {
    ProgressFile file;
    // Each CR and LF in a value is written as a blank, so the injected text stays inside entry 1's
    // name and no key 5 appears.
    file.set_entry(1, "名字\r\n[章节链接]\r\n5=http://evil/", "http://good/1");
    EXPECT_EQ(file.entry_link(5), "");
    EXPECT_EQ(file.entry_link(1), "http://good/1");
    EXPECT_EQ(file.entry_name(1), "名字  [章节链接]  5=http://evil/");
}

TEST_F(TempFolder, ProgressEntriesRoundTripThroughTheFile) {
    const std::string ini = path("书  某人.ini");
    // A progress file that does not exist yet reads as an empty entry, not as a failure.
    EXPECT_EQ(read_progress_entry(ini, chapter_names_section(), 1), "") << "no file yet";
    ASSERT_TRUE(write_progress_entry(ini, 1, "一", "http://x/1"));
    ASSERT_TRUE(write_progress_entry(ini, 2, "二", "http://x/2"));
    // Writing chapter 1 again replaces its name and link in the file on disk rather than adding a
    // second entry.
    ASSERT_TRUE(write_progress_entry(ini, 1, "壹", "http://x/one"));
    EXPECT_EQ(read_progress_entry(ini, chapter_names_section(), 1), "壹");
    EXPECT_EQ(read_progress_entry(ini, chapter_links_section(), 2), "http://x/2");

    // On disk the file is GB18030, so GBK text reads as the GBK files of earlier releases.
    std::string bytes;
    ASSERT_TRUE(read_file(ini, bytes));
    const std::string text = "[章节名字]\r\n1=壹\r\n2=二\r\n[章节链接]\r\n1=http://x/one\r\n"
                             "2=http://x/2\r\n";
    EXPECT_EQ(bytes, encode_text(text, TextEncoding::gbk).bytes.view());
    EXPECT_TRUE(fs::exists(fs::u8path(dir_ + "/书  某人.ini"))) << "UTF-8 name on disk";

    ProgressFile loaded;
    // load then save keeps every line read and adds chapter 3, and the save leaves no temporary
    // file beside the target.
    ASSERT_TRUE(loaded.load(ini));
    EXPECT_EQ(loaded.text(), text);
    loaded.set_entry(3, "三", "http://x/3");
    ASSERT_TRUE(loaded.save(ini));
    EXPECT_EQ(read_progress_entry(ini, chapter_names_section(), 3), "三");
    EXPECT_EQ(entries().size(), 1u) << "no temporary file left behind";
}

TEST_F(TempFolder, AnUnreadableProgressFileIsNeverOverwritten) {
    const std::string ini = path("book.ini");
    // A folder at the file's path makes load fail, and after a failed load write_progress_entry
    // refuses to replace it; a missing file, by contrast, loads as empty text.
    ASSERT_TRUE(create_directory(ini)); // something that exists but is no file
    ProgressFile file;
    EXPECT_FALSE(file.load(ini));
    EXPECT_FALSE(write_progress_entry(ini, 1, "a", "b"));
    EXPECT_TRUE(fs::is_directory(ini));
    ProgressFile missing;
    EXPECT_TRUE(missing.load(path("absent.ini")));
    EXPECT_EQ(missing.text(), "");
}

// ---- files ----

// A chapter file is the GB18030 of its text whatever its length: a long one is encoded piece by
// piece, and no character is split where two pieces meet (a two-, three- and four-byte
// character each straddle the first cut, and one chapter is empty).
TEST_F(TempFolder, ChapterFilesHoldTheWholeTextAcrossEncodedPieces) {
    // cut is 1 MiB; with cut - 1 a's before it, the two-byte é occupies the bytes just before and
    // at the 1 MiB offset, and likewise the three- and four-byte characters start two and three
    // bytes before it.
    const std::size_t cut = std::size_t{1} << 20;
    const std::vector<std::string> texts{
        "",
        "第一章\r\n正文",
        std::string(cut - 1, 'a') + "é" + "尾",
        std::string(cut - 2, 'a') + "字" + std::string(cut, 'b') + "𠀀",
        std::string(cut - 3, 'a') + "𠀀" + "😀",
    };
    // Each file must equal encode_text of the whole text in one piece, and read_chapter_file must
    // give back the original UTF-8.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string file = path("chapter-" + std::to_string(i) + ".txt");
        ASSERT_TRUE(write_chapter_file(file, texts[i])) << i;
        std::string bytes;
        ASSERT_TRUE(read_file(file, bytes));
        EXPECT_EQ(bytes, std::string(encode_text(texts[i], TextEncoding::gb18030).bytes.view()))
            << i;
        std::string back;
        ASSERT_TRUE(read_chapter_file(file, back));
        EXPECT_EQ(back, texts[i]) << i;
    }
}

TEST_F(TempFolder, WholeFilesAreWrittenReplacedReadAndDeleted) {
    const std::string file = path("【1】第一章.txt");
    // The array holds a NUL byte, so the string is built from the array's size minus its
    // terminator rather than read as a C string.
    static constexpr char raw[] = "GBK \xB5\xDA\0 and zero";
    const std::string binary(raw, sizeof raw - 1);
    // A longer text is written first, so the shorter second write must replace the file rather
    // than overwrite its start.
    ASSERT_TRUE(write_file(file, std::string(5000, 'L')));
    ASSERT_TRUE(write_file(file, binary)) << "replaces";
    std::string back = "stale";
    ASSERT_TRUE(read_file(file, back));
    EXPECT_EQ(back, binary) << "bytes exactly, the whole file replaced";
    EXPECT_TRUE(fs::exists(fs::u8path(dir_ + "/【1】第一章.txt")));
    EXPECT_EQ(entries().size(), 1u) << "no temporary file left behind";

    ASSERT_TRUE(write_file(file, ""));
    ASSERT_TRUE(read_file(file, back));
    EXPECT_EQ(back, "");

    EXPECT_TRUE(delete_file(file));
    EXPECT_FALSE(fs::exists(fs::u8path(dir_ + "/【1】第一章.txt")));
    // Deleting a missing file and reading a missing file both succeed, the read leaving an empty
    // string in place of the old contents.
    EXPECT_TRUE(delete_file(file)) << "a missing file is no error";
    back = "stale";
    EXPECT_TRUE(read_file(file, back)) << "a missing file reads as empty";
    EXPECT_EQ(back, "");
}

TEST_F(TempFolder, FileFailuresAreReported) {
    // A missing parent folder or a folder at the target path fails the write, and a failed read
    // empties the output string.
    EXPECT_FALSE(write_file(path("missing/folder/x.txt"), "x"));
    ASSERT_TRUE(create_directory(path("dir")));
    EXPECT_FALSE(write_file(path("dir"), "x")) << "a folder is in the way";
    std::string bytes = "stale";
    EXPECT_FALSE(read_file(path("dir"), bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(entries().size(), 1u) << "failed writes leave no temporary file";
    if (geteuid() != 0) { // root reads and writes regardless of permissions
        ASSERT_TRUE(write_file(path("locked.txt"), "x"));
        // Mode 0 denies reading the file, and 0500 on the folder denies creating files in it; 0700
        // is restored afterwards so TearDown can remove the folder.
        chmod(path("locked.txt").c_str(), 0);
        EXPECT_FALSE(read_file(path("locked.txt"), bytes));
        chmod(path("dir").c_str(), 0500);
        EXPECT_FALSE(write_file(path("dir/x.txt"), "x"));
        chmod(path("dir").c_str(), 0700);
    }
}

TEST_F(TempFolder, CreateDirectoryMakesParentsAndAcceptsAnExistingOne) {
    const std::string nested = path("桌面/小说下载");
    EXPECT_TRUE(create_directory(nested));
    EXPECT_TRUE(fs::is_directory(fs::u8path(dir_ + "/桌面/小说下载")));
    EXPECT_TRUE(create_directory(nested)) << "existing";
    ASSERT_TRUE(write_file(path("plain"), "x"));
    EXPECT_FALSE(create_directory(path("plain"))) << "a file is in the way";
    // An empty path is refused rather than treated as the current folder.
    EXPECT_FALSE(create_directory(""));
}

// A file written in pieces appears whole at commit, and not at all when the writer is dropped.
TEST_F(TempFolder, AtomicWriterCommitsWholeFilesOrNothing) {
    const std::string file = path("book.txt");
    // The target holds "old" first, so a read during the writing shows whether the writer touched
    // it before commit.
    ASSERT_TRUE(write_file(file, "old"));
    std::string expected;
    {
        AtomicFileWriter writer(file);
        for (int i = 0; i < 300; ++i) {
            // Pieces of 7000 to 7299 bytes sum to 300 × 7000 + 44850 = 2144850 bytes, above
            // 2097152.
            const std::string piece(7000 + i, static_cast<char>('a' + i % 26)); // over 2 MiB
            ASSERT_TRUE(writer.append(piece));
            expected += piece;
        }
        std::string during;
        ASSERT_TRUE(read_file(file, during));
        EXPECT_EQ(during, "old") << "the target is untouched until the commit";
        ASSERT_TRUE(writer.commit());
    }
    std::string back;
    ASSERT_TRUE(read_file(file, back));
    EXPECT_EQ(back, expected);
    {
        // Dropped without commit: the target keeps the committed text and the partial temporary is
        // gone.
        AtomicFileWriter dropped(file);
        ASSERT_TRUE(dropped.append("partial"));
    }
    ASSERT_TRUE(read_file(file, back));
    EXPECT_EQ(back, expected);
    EXPECT_EQ(entries().size(), 1u) << "no temporary file left behind";
    // A writer whose folder is missing fails both at append and at commit.
    AtomicFileWriter nowhere(path("missing/folder/x.txt"));
    EXPECT_FALSE(nowhere.append("x"));
    EXPECT_FALSE(nowhere.commit());
}

// A killed run leaves its temporary files behind; the next run removes those of dead
// processes and keeps those of live ones (they may still be renamed).
TEST_F(TempFolder, StaleTemporaryFilesOfDeadWritersAreRemoved) {
    const std::string dead = ".tovani-999999999-3.tmp"; // above any pid the kernel hands out
    const std::string alive = ".tovani-" + std::to_string(getpid()) + "-4.tmp";
    for (const std::string& name : {dead, alive, std::string(".tovani-notes.txt")}) {
        ASSERT_TRUE(write_file(path(name), "half"));
    }
    // Only the dead pid's temporary is removed: the live pid's file and a name outside the
    // .tovani-<pid>-<n>.tmp form both stay.
    EXPECT_EQ(remove_stale_temporary_files(dir_), 1);
    auto names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{alive, ".tovani-notes.txt"}));
    // A missing folder yields a count of 0.
    EXPECT_EQ(remove_stale_temporary_files(dir_ + "/missing"), 0);
}

// ---- failures on this machine ----

// What a child process reports back: whether its setting up worked, and the status it got.
struct ChildReport {
    // Stays false when the pipe or fork failed, the child wrote nothing, or its setup reported it
    // cannot run here.
    bool set_up = false;
    // The errno carried by the child's FileStatus.
    int error = 0;
    // The child's FileStatus description, text after the first space of its message.
    std::string words;
};

// Runs `setup` and then `work` in a child process, so a file size limit or a mount namespace
// never touches the test process. `setup` returns false when this machine cannot do it.
ChildReport in_child(const std::function<bool()>& setup, const std::function<FileStatus()>& work) {
    // The child writes "skip" or "<errno> <description>" into the pipe and leaves through _exit,
    // which skips atexit handlers and static destructors in the copied process; the parent reads
    // to end of file, reaps the child and splits the message at its first space.
    int pipe_fds[2];
    // Without a pipe an empty report is returned, which callers treat as not set up.
    if (::pipe(pipe_fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string message = "skip";
        if (setup()) {
            const FileStatus status = work();
            message = std::to_string(status.error) + " " + status.describe();
        }
        (void)!::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // Reading until read returns 0 only ends because the parent closed its own write end; the
    // child's exit closes the last one.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    // An empty message means the child died before writing; both it and "skip" give a report with
    // set_up false.
    if (message.empty() || message == "skip")
        return {};
    // atoi reads the leading errno and stops at the space.
    ChildReport report{true, std::atoi(message.c_str()), message.substr(message.find(' ') + 1)};
    return report;
}

// A mount namespace of this process's own (a user namespace makes it possible without root)
// with a tmpfs at `folder`.
bool own_tmpfs(const std::string& folder, const char* options, unsigned long flags) {
    // The ids are read before unshare, because inside a fresh user namespace they read as the
    // overflow id until the maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A new user namespace gives this process the capabilities to mount inside its new mount
    // namespace without being root.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    auto write_proc = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY);
        const bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    // Files are made as the same user inside as outside.
    write_proc("/proc/self/setgroups", "deny");
    // Writing deny to setgroups first is what lets an unprivileged process write gid_map; each map
    // makes id 0 inside the caller's own id outside.
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return false;
    // Making every mount private first keeps the tmpfs from propagating to the parent's mounts;
    // the tmpfs then covers `folder` for this process only.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options) == 0;
}

// Each case runs in two children, one writing the whole file and one writing in pieces, and both
// must report the same errno, the system message with the errno name, and the file name.
TEST_F(TempFolder, WriteFailuresNameTheSystemsReason) {
    const std::string disk = path("disk");
    ASSERT_TRUE(create_directory(disk));
    const std::string book = disk + "/书名  作者.txt";
    // 256 KiB exceeds both the 64 KiB tmpfs and the 64 KiB file size limit.
    const std::string big(256 * 1024, 'x');
    struct Case {
        const char* what;
        std::function<bool()> setup;
        int error;
        const char* words;
    };
    const Case cases[] = {
        {"a full disk (a tmpfs of 64 KiB)", [&] { return own_tmpfs(disk, "size=64k", 0); }, ENOSPC,
         "No space left on device (ENOSPC)"},
        {"a read-only file system", [&] { return own_tmpfs(disk, "size=64k", MS_RDONLY); }, EROFS,
         "Read-only file system (EROFS)"},
        {"the file size limit",
         [] {
             ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of a kill
             // Soft and hard limits are both 64 KiB, so the limit cannot be raised again inside
             // the child.
             const rlimit limit{64 * 1024, 64 * 1024};
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         EFBIG, "File too large (EFBIG)"},
        {"a folder without write permission",
         [&] { return ::geteuid() != 0 && ::chmod(disk.c_str(), 0500) == 0; }, EACCES,
         "Permission denied (EACCES)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both ways a file is written: whole, and in pieces as the books are.
        const ChildReport whole = in_child(c.setup, [&] { return write_file(book, big); });
        const ChildReport pieces = in_child(c.setup, [&] {
            AtomicFileWriter writer(book);
            // 64 pieces of 4096 bytes, the same 256 KiB as the whole write.
            for (int i = 0; i < 64; ++i)
                writer.append(std::string(4096, 'y'));
            return writer.commit();
        });
        ::chmod(disk.c_str(), 0700);
        // Both children ran the same setup, so the whole-file child's result alone decides whether
        // the case is skipped.
        if (!whole.set_up) {
            std::cout << "[  SKIPPED ] " << c.what << ": this machine cannot provoke it\n";
            continue;
        }
        for (const ChildReport& report : {whole, pieces}) {
            EXPECT_EQ(report.error, c.error) << report.words;
            EXPECT_NE(report.words.find(c.words), std::string::npos) << report.words;
            EXPECT_NE(report.words.find("书名  作者.txt"), std::string::npos) << report.words;
        }
        // After a tmpfs case the child's mount is gone with it, so the parent checks the folder
        // beneath.
        EXPECT_TRUE(fs::is_empty(disk)) << "no temporary file is left behind";
    }
    // A FileStatus is built from an errno, an operation and a path; ENOSPC and EDQUOT count as a
    // full disk, EROFS as read-only, and a default status describes as empty text.
    const FileStatus full{ENOSPC, "write", "x"};
    EXPECT_TRUE(full.disk_full());
    EXPECT_FALSE(full.read_only());
    EXPECT_TRUE((FileStatus{EDQUOT, "write", "x"}.disk_full()));
    EXPECT_TRUE((FileStatus{EROFS, "create", "x"}.read_only()));
    EXPECT_EQ(FileStatus{}.describe(), "");
    // create_directory returns a FileStatus with error 0 on success, making missing parents; a
    // file where a parent should be gives ENOTDIR.
    EXPECT_EQ(create_directory(path("plain/sub")).error, 0);
    ASSERT_TRUE(write_file(path("file"), "x"));
    EXPECT_EQ(create_directory(path("file/sub")).error, ENOTDIR);
}

TEST_F(TempFolder, TemporaryFilesOfAKilledWriterAreRemovedByTheNextRun) {
    // A child writes a book in pieces, and a zip library's copy beside its temporary file, and is
    // killed with SIGKILL before it can commit.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string book = path("书名  作者.epub");
    const pid_t child = ::fork();
    if (child == 0) {
        AtomicFileWriter writer(book);
        writer.append(std::string(3 << 20, 'z')); // past the writer's buffer, so on disk
        // The copy's name is the writer's temporary path plus a suffix, as a zip library writing
        // beside it would make.
        const int zip_copy =
            ::open((writer.temporary_path() + ".Ab12Cd").c_str(), O_WRONLY | O_CREAT, 0600);
        (void)!::write(ready[1], "r", 1);
        ::close(zip_copy);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocking on the child's one byte makes sure both files exist before the parent counts them.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(entries().size(), 2u) << "the temporary file and the zip copy beside it";
    // The writer's pid is still alive, so neither its temporary nor the copy beside it is removed.
    EXPECT_EQ(remove_stale_temporary_files(dir_), 0) << "its writer is still alive";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // An earlier release's EPUB temporary, named after the book: removed when an hour old.
    for (const char* name : {"旧书  作者.epub.Xy12Zw", "新书  作者.epub.Qr34St"})
        ASSERT_TRUE(write_file(path(name), "half"));
    // Only the old book-named temporary is backdated; at two hours it passes the one-hour age,
    // while the other, just written, is kept.
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(fs::u8path(path("旧书  作者.epub.Xy12Zw")), two_hours_ago);
    ASSERT_TRUE(write_file(path("notes.epub.txt"), "mine"));

    // Three removed: the killed writer's temporary, the zip copy beside it, and the two-hour-old
    // book temporary; notes.epub.txt does not match and stays.
    EXPECT_EQ(remove_stale_temporary_files(dir_), 3);
    auto names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.epub.txt", "新书  作者.epub.Qr34St"}));
}

TEST_F(TempFolder, NamesAtTheLimitLeaveRoomForATemporarySuffix) {
    const std::string title(5000, 'T');
    // A 5000-byte title is cut so the file name comes out at exactly file_name_limit bytes.
    const std::string file = book_file_path(dir_, title, "作者", ".epub");
    const std::string name = file.substr(file.rfind('/') + 1);
    EXPECT_EQ(name.size(), file_name_limit);
    ASSERT_TRUE(create_directory(download_folder(dir_)));
    ASSERT_TRUE(write_file(file, "book"));
    // The seven-byte suffix still fits in a legal name because the limit leaves room below the
    // file system's maximum.
    EXPECT_TRUE(write_file(file + ".XXXXXX", "a zip library's copy")) << "still a legal name";
}

TEST_F(TempFolder, OneRunAtATimeHoldsABookFolder) {
    const std::string folder = book_folder(dir_, "书名", "作者");
    ASSERT_TRUE(create_directory(download_folder(dir_)));
    // refuse returns at once when the folder is held, and taking the lock creates a lock file at
    // lock_path.
    FolderLock first = FolderLock::acquire(folder, LockWait::refuse);
    ASSERT_TRUE(first.held()) << first.describe();
    EXPECT_TRUE(fs::exists(FolderLock::lock_path(folder)));

    // Another thread: refused at once, or a wait given up, both naming this process.
    std::thread([&] {
        // Even inside this process, an acquire from another thread finds the folder busy and names
        // this process as the holder.
        const FolderLock refused = FolderLock::acquire(folder, LockWait::refuse);
        EXPECT_EQ(refused.state(), FolderLock::State::busy);
        EXPECT_EQ(refused.holder(), ::getpid());
        EXPECT_EQ(refused.describe().rfind("another download of this book is running (process " +
                                               std::to_string(::getpid()) + ")",
                                           0),
                  0u)
            << refused.describe();
        int asked = 0;
        // Waiting goes on while the callback returns true; it returns true twice and false on the
        // third call, so asked ends at 3 and the result is busy.
        const FolderLock given_up =
            FolderLock::acquire(folder, LockWait::wait, [&] { return ++asked < 3; });
        EXPECT_EQ(given_up.state(), FolderLock::State::busy);
        EXPECT_EQ(asked, 3);
    }).join();

    // A waiting run gets the folder when the first lets it go, and not before.
    std::atomic<bool> released{false};
    std::atomic<bool> got_it_early{false};
    std::thread waiter([&] {
        FolderLock second = FolderLock::acquire(folder, LockWait::wait);
        // Records whether the lock came before `released` was set, which would mean it was granted
        // while the first lock was still held.
        got_it_early = !released;
        EXPECT_TRUE(second.held());
    });
    // The sleep gives the waiter time to block on the held lock first.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // released is set before release(), so a waiter woken by the release always sees it true.
    released = true;
    first.release();
    waiter.join();
    EXPECT_FALSE(got_it_early);
    EXPECT_EQ(first.state(), FolderLock::State::released);
    EXPECT_FALSE(fs::exists(FolderLock::lock_path(folder))) << "the lock file goes with the hold";
    // The book folder itself is not created by the lock, so only the download folder remains.
    EXPECT_EQ(entries(), std::vector<std::string>{"小说下载"});

    // A missing parent is not created: the result is failed with ENOENT, not busy.
    const FolderLock nowhere = FolderLock::acquire(path("missing/parent/book"), LockWait::refuse);
    EXPECT_EQ(nowhere.state(), FolderLock::State::failed);
    EXPECT_EQ(nowhere.status().error, ENOENT);
}

TEST_F(TempFolder, AKilledRunsFolderLockEndsWithIt) {
    const std::string folder = path("书名  作者");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child holds the lock until it is killed, reporting 'h' if it got it and 'f' if not.
        const FolderLock lock = FolderLock::acquire(folder, LockWait::refuse);
        (void)!::write(ready[1], lock.held() ? "h" : "f", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'h');

    const FolderLock refused = FolderLock::acquire(folder, LockWait::refuse);
    EXPECT_EQ(refused.state(), FolderLock::State::busy);
    // The refusal names the child's pid as holder, read from the other process's lock.
    EXPECT_EQ(refused.holder(), child) << "the other process names itself";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const FolderLock after = FolderLock::acquire(folder, LockWait::refuse);
    EXPECT_TRUE(after.held()) << "the kernel let go of the killed run's lock";
}

} // namespace
} // namespace tovani
