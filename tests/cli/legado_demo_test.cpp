// The whole pipeline through the Legado collection the repository ships
// (docs/legado/demo-sources.json) against the demo library's Legado site on loopback: import,
// search, details, chapter lists, chapter texts, 发现 and whole-book downloads, one source per
// layout (default syntax, CSS with a paged chapter list, XPath with paged chapters, a JSON API,
// a GBK site searched by a POST form, whole-page regexes, scripts; and sites that need scripts:
// a signed API, AES-encrypted chapters, a search token fetched by java.ajax, a login form).

#include "cli/cli.h"
#include "cli/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "crypto/digest.h"
#include "demo/legado_pages.h"
#include "demo/legado_site.h"
#include "script/script_engine_factory.h"
#include "sources/chapter_list.h"
#include "sources/chapter_text.h"
#include "sources/source_table.h"
#include "tests/cli/cli_run.h"

namespace tovani::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A run whose standard input is `input` (not a terminal: its lines are the answers).
CliRun run_with_input(std::vector<std::string> args, const std::string& input) {
    std::istringstream in(input);
    std::streambuf* const saved = std::cin.rdbuf(in.rdbuf());
    CliRun r = run(std::move(args));
    std::cin.rdbuf(saved);
    return r;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The sources of the collection, in its order, and where each finds 星河渡舟.
struct Layout {
    int id;
    std::string name;
    std::string book_path;
    bool signed_link = false; ///< the link adds ?t=…&sign=… (the time and its signature)
};
const std::vector<Layout> layouts{
    {101, "演示·默认语法", "/d/book/102/"}, {102, "演示·CSS", "/c/b/102.html"},
    {103, "演示·XPath", "/x/book/102"},     {104, "演示·JSON接口", "/j/api/book/102"},
    {105, "演示·GBK表单", "/g/book/102/"},  {106, "演示·正则", "/r/book/102/"},
    {107, "演示·脚本", "/s/book/102/"},     {108, "演示·签名接口", "/m/api/book/102", true},
    {109, "演示·加密正文", "/e/book/102/"}, {110, "演示·令牌搜索", "/t/book/102/"},
    {111, "演示·登录", "/l/book/102/"},
};
constexpr int login_source = 111;

// The demo account as the login form's lines: 账号, then 密码.
std::string account_lines(std::string_view password = demo::legado_login_password) {
    return std::string(demo::legado_login_user) + "\n" + std::string(password) + "\n";
}

class LegadoDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        site_ =
            demo::LegadoSite::start({.free_port = true, .library = {.scale_chapters = 30}}, &error)
                .release();
        ASSERT_NE(site_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(site_, nullptr);
        dir = fs::temp_directory_path() /
              ("tovani-legado-demo-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        const std::string collection = read_all(fs::path(TOVANI_DOCS_LEGADO) / "demo-sources.json");
        ASSERT_FALSE(collection.empty());
        const fs::path file = dir / "demo-sources.json";
        std::ofstream(file, std::ios::binary) << demo::legado_collection_at(collection, root());
        const CliRun r = run({"sources", "import", "--json", file.string()});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        const json rows = json::parse(r.out);
        ASSERT_EQ(rows.size(), layouts.size());
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            EXPECT_EQ(rows[i]["id"], layouts[i].id);
            EXPECT_EQ(rows[i]["name"], layouts[i].name);
            EXPECT_EQ(rows[i]["runnable"], true) << rows[i];
        }
        // The login site's chapters want a login; every test but the login's own starts with one.
        const CliRun login =
            run_with_input({"login", "--source", std::to_string(login_source)}, account_lines());
        ASSERT_EQ(login.status, exit_ok) << login.err;
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string root() { return site_->root(); }
    // The book's link as the layout's search gives it.
    static std::string book_link(const Layout& l) {
        if (!l.signed_link) {
            return root() + l.book_path;
        }
        const CliRun r = run({"search", "--source", std::to_string(l.id), "--json", "星河渡舟"});
        EXPECT_EQ(r.status, exit_ok) << r.err;
        const json found = json::parse(r.out, nullptr, false);
        return found.is_array() && found.size() == 1 ? found[0]["link"].get<std::string>()
                                                     : std::string();
    }
    static const demo::DemoLibrary& library() { return site_->library(); }

    static demo::LegadoSite* site_;
    fs::path dir;
};

demo::LegadoSite* LegadoDemo::site_ = nullptr;

TEST_F(LegadoDemo, EverySourceReadsTheLibrary) {
    const demo::DemoBook& book = *library().find(102);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        CliRun r = run({"search", "--source", std::to_string(l.id), "--json", "星河渡舟"});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        const json found = json::parse(r.out);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["name"], book.title);
        EXPECT_EQ(found[0]["author"], book.author);
        const std::string link = found[0]["link"];
        if (l.signed_link) {
            EXPECT_TRUE(std::regex_match(
                link, std::regex(root() + l.book_path + "\\?t=[0-9]{13}&sign=[0-9a-f]{32}")))
                << link;
        } else {
            EXPECT_EQ(link, root() + l.book_path);
        }

        r = run({"details", "--source", std::to_string(l.id), "--json", link});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        const json details = json::parse(r.out);
        EXPECT_EQ(details["title"], book.title);
        EXPECT_EQ(details["author"], book.author);
        EXPECT_EQ(details["description"], book.description);

        // The chapter list and a chapter read in one process, as a reader does.
        static const auto scripts = script::make_script_engine_factory();
        const SourceTable table = load_source_table(SourceTableOptions{.scripts = scripts});
        const BookSource* source = table.find(l.id);
        ASSERT_NE(source, nullptr);
        const ChapterListResult list = list_chapters(*source, link);
        ASSERT_EQ(list.status, ChapterListStatus::ok) << list.outcome.reason;
        ASSERT_EQ(list.chapters.size(), static_cast<std::size_t>(book.chapter_count));
        for (const ChapterEntry& c : list.chapters) {
            EXPECT_EQ(c.name, library().chapter_name(book, c.number));
        }
        for (int n : {1, 3, book.chapter_count}) {
            const ChapterRead read = read_chapter(*source, list.chapters[n - 1], network_fetchers(),
                                                  std::chrono::seconds(10));
            ASSERT_TRUE(read.result.outcome.ok()) << read.result.outcome.reason;
            EXPECT_EQ(read.result.text, demo::legado_expected_text(library(), book, n)) << n;
        }
    }
}

// The health check searches each source's checkKeyWord, lists the first book and reads its
// first chapter.
TEST_F(LegadoDemo, DoctorChecksEverySource) {
    for (const Layout& l : layouts) {
        const CliRun r = run({"doctor", "--source", std::to_string(l.id), "--json"});
        ASSERT_EQ(r.status, exit_ok) << l.name << r.err;
        const json row = json::parse(r.out).at(0);
        EXPECT_EQ(row["name"], l.name);
        for (const char* step : {"search", "chapters", "text"}) {
            EXPECT_EQ(row[step], "ok") << l.name << " " << step;
        }
    }
}

// A chapter in two pages whose second leads on to the next chapter: read with its book, the
// text stops where the next chapter begins.
TEST_F(LegadoDemo, ReadWithItsBookStopsAtTheNextChapter) {
    const demo::DemoBook& book = *library().find(102);
    const std::string link = root() + "/x/book/102";
    CliRun r = run({"read", "--source", "103", "--book", link, link + "/3"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(r.out, demo::legado_expected_text(library(), book, 3) + "\n");

    r = run({"read", "--source", "103", "--book", link, link + "/3_2"});
    EXPECT_EQ(r.status, exit_no_match);
    EXPECT_NE(r.err.find("has no chapter"), std::string::npos) << r.err;
}

TEST_F(LegadoDemo, ExplorePagesThroughACategory) {
    CliRun r = run({"explore", "--source", "101", "--json"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const json categories = json::parse(r.out);
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0]["title"], "最新");
    EXPECT_EQ(categories[1]["title"], "完结");

    std::vector<std::string> finished;
    for (const demo::DemoBook& b : library().books()) {
        if (!b.generated && b.status == "已完结") {
            finished.push_back(b.title);
        }
    }
    ASSERT_GT(finished.size(), static_cast<std::size_t>(demo::legado_explore_page_size));
    std::vector<std::string> seen;
    for (int page = 1;; ++page) {
        r = run({"explore", "--source", "101", "--json", "完结", "--page", std::to_string(page)});
        if (r.status == exit_no_match) {
            break;
        }
        ASSERT_EQ(r.status, exit_ok) << r.err;
        const json rows = json::parse(r.out);
        EXPECT_LE(rows.size(), static_cast<std::size_t>(demo::legado_explore_page_size));
        for (const json& row : rows) {
            seen.push_back(row["name"]);
            EXPECT_EQ(row["kind"], "已完结");
        }
        ASSERT_LT(page, 10) << "the pages never end";
    }
    EXPECT_EQ(seen, finished);
}

// A whole book through each layout into a UTF-8 text book, each on a shelf of its own (a shelf
// that had the book would give the texts it keeps instead of asking the site).
TEST_F(LegadoDemo, DownloadAWholeBookThroughEachSource) {
    const demo::DemoBook& book = *library().find(102);
    std::string expected = book.title + "\n作者：" + book.author + "\n\n";
    for (int n = 1; n <= book.chapter_count; ++n) {
        std::string text = demo::legado_expected_text(library(), book, n);
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
            text.erase(at, 1);
        }
        expected += library().chapter_name(book, n) + "\n" + text + "\n\n";
    }
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const fs::path home = dir / std::to_string(l.id);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        const CliRun r = run({"download", "--source", std::to_string(l.id), "--merge", "--encoding",
                              "utf-8", "--out", home.string(), book_link(l)});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        EXPECT_EQ(read_all(home / "小说下载" / (book.title + "  " + book.author + ".txt")),
                  expected);
    }
}

// `tovani login` against the login site: the form's fields asked in turn, a wrong password
// refused with the site's message, the values kept for the user only and never printed, the
// chapters readable after the login and no longer after --logout.
TEST_F(LegadoDemo, LoginAsksForTheFormAndUnlocksTheChapters) {
    const std::string id = std::to_string(login_source);
    const demo::DemoBook& book = *library().find(102);
    const std::string chapter = root() + "/l/book/102/1.html";
    const fs::path file = dir / "config" / "tovani" / "logins.json";
    const std::string token(demo::legado_login_token);
    const auto printed_nothing_secret = [&](const CliRun& r) {
        for (const std::string* text : {&r.out, &r.err}) {
            EXPECT_EQ(text->find(demo::legado_login_password), std::string::npos) << *text;
            EXPECT_EQ(text->find("wrong-password"), std::string::npos) << *text;
            EXPECT_EQ(text->find(token), std::string::npos) << *text;
        }
    };

    // Logged out, the site answers a chapter with a page that has no text (401 请先登录).
    const auto read_is_refused = [&] {
        const CliRun read = run({"read", "--source", id, chapter});
        EXPECT_EQ(read.status, exit_layout_changed) << read.err;
        EXPECT_NE(read.err.find("内容为空"), std::string::npos) << read.err;
    };
    CliRun r = run({"login", "--source", id, "--logout"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    read_is_refused();

    r = run_with_input({"login", "--source", id}, account_lines("wrong-password"));
    EXPECT_EQ(r.status, exit_layout_changed) << r.err;
    EXPECT_NE(r.err.find("账号或密码错误"), std::string::npos) << r.err;
    printed_nothing_secret(r);
    read_is_refused();

    r = run_with_input({"login", "--source", id}, std::string(demo::legado_login_user) + "\n");
    EXPECT_EQ(r.status, exit_usage);
    EXPECT_NE(r.err.find("standard input ended before 密码"), std::string::npos) << r.err;

    r = run_with_input({"login", "--source", id}, account_lines());
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(r.out, "登录成功\n");
    EXPECT_NE(r.err.find("账号："), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("密码："), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("查看登录状态"), std::string::npos) << "a button is no field to fill";
    printed_nothing_secret(r);

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const json kept = json::parse(read_all(file)).at(root() + "/l");
    EXPECT_EQ(kept["info"]["账号"], demo::legado_login_user);
    EXPECT_EQ(kept["info"]["密码"], demo::legado_login_password);
    EXPECT_EQ(kept["header"], R"({"Authorization":"Bearer )" + token + R"("})");

    r = run({"read", "--source", id, chapter});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    std::erase(r.out, '\r');
    std::string expected = demo::legado_expected_text(library(), book, 1) + "\n";
    std::erase(expected, '\r');
    EXPECT_EQ(r.out, expected);

    r = run({"login", "--source", id, "--logout"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(read_all(file).find(demo::legado_login_password), std::string::npos);
    read_is_refused();

    r = run({"login", "--source", "101"});
    EXPECT_EQ(r.status, exit_usage);
    EXPECT_NE(r.err.find("has no login"), std::string::npos) << r.err;
}

// What the script sites refuse, so that a source that does not do its part fails.
TEST(LegadoScriptSites, RefuseRequestsWithoutTheirScriptsPart) {
    const demo::DemoLibrary library({.scale_chapters = 30});
    const std::string t = "1700000000000";
    const auto sign = [&](const std::string& path) {
        return "t=" + t +
               "&sign=" + crypto::md5_encode(path + t + std::string(demo::legado_sign_secret));
    };
    const std::string bearer = "Bearer " + std::string(demo::legado_login_token);
    struct Case {
        const char* label;
        demo::LegadoRequest request;
        int status;
        std::string in_body{};
        std::string not_in_body{};
    };
    const Case cases[] = {
        {"unsigned", {.path = "/m/api/search", .query = "keyword=星河"}, 403, "签名错误"},
        {"a wrong signature",
         {.path = "/m/api/search", .query = "keyword=星河&t=" + t + "&sign=0123"},
         403},
        {"another path's signature",
         {.path = "/m/api/book/102", .query = sign("/m/api/search")},
         403},
        {"signed",
         {.path = "/m/api/search", .query = "keyword=星河&" + sign("/m/api/search")},
         200,
         "星河渡舟"},
        {"a search without the token", {.path = "/t/search", .query = "q=星河"}, 403, "令牌无效"},
        {"a search with the token",
         {.path = "/t/search", .query = "q=星河&token=" + std::string(demo::legado_search_token)},
         200,
         "/t/book/102/"},
        {"the token", {.path = "/t/token"}, 200, std::string(demo::legado_search_token)},
        {"a chapter before the login", {.path = "/l/book/102/1.html"}, 401, "请先登录"},
        {"a chapter with a wrong token",
         {.path = "/l/book/102/1.html", .authorization = "Bearer lg-0"},
         401},
        {"a chapter after the login",
         {.path = "/l/book/102/1.html", .authorization = bearer},
         200,
         "<p>"},
        {"a login by GET", {.path = "/l/login"}, 405},
        {"a wrong password",
         {.method = "POST", .path = "/l/login", .body = "user=reader&password=x"},
         200,
         "账号或密码错误",
         std::string(demo::legado_login_token)},
        {"the account",
         {.method = "POST",
          .path = "/l/login",
          .body = "user=reader&password=" + std::string(demo::legado_login_password)},
         200,
         std::string(demo::legado_login_token)},
        {"an encrypted chapter", {.path = "/e/book/102/1.html"}, 200, "data-text=", "<p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const demo::LegadoAnswer answer = demo::legado_page(library, c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.in_body), std::string::npos) << answer.body;
        if (!c.not_in_body.empty()) {
            EXPECT_EQ(answer.body.find(c.not_in_body), std::string::npos) << answer.body;
        }
    }
}

} // namespace
} // namespace tovani::cli
