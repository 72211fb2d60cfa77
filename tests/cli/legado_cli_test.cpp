// The command line with imported Legado book sources, against a site on loopback: import and
// management, every command on a Legado source, and an all-source search streamed as each
// source answers.

#include "cli/cli.h"
#include "cli/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/cli_run.h"
#include "tests/support/loopback_server.h"

namespace tovani::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::LoopbackServer;
using test::Reply;

// A source of the default syntax; ROOT becomes the site's address, NAME its name.
const char* const source_text = R"({
  "bookSourceUrl": "ROOT", "bookSourceName": "NAME", "bookSourceGroup": "测试",
  "customKey": {"kept": [1, "二"]},
  "searchUrl": "/search?q={{key}}",
  "exploreUrl": "玄幻::/top/xuanhuan/{{page}}&&分组标题::&&都市::/top/dushi/{{page}}",
  "ruleSearch": {"bookList": "class.book", "name": "tag.a@text", "author": "class.author@text",
                 "bookUrl": "tag.a@href", "kind": "class.kind@text",
                 "wordCount": "class.words@text"},
  "ruleBookInfo": {"name": "tag.h1@text", "author": "id.author@text", "intro": "id.intro@text",
                   "tocUrl": "id.toc@href"},
  "ruleToc": {"chapterList": "id.list@tag.li", "chapterName": "tag.a@text",
              "chapterUrl": "tag.a@href", "isVolume": "class.vol@text",
              "isVip": "class.vip@text"},
  "ruleContent": {"content": "id.content@html"}
})";

// Fills in the source template by replacing every occurrence of ROOT and then every occurrence of
// NAME. Each key is searched again from the start of the text until none is left.
std::string source_at(const std::string& root, const std::string& name) {
    std::string text = source_text;
    for (auto [key, value] : {std::pair{"ROOT", root}, std::pair{"NAME", name}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
            // The pair deduces the key as a const char*, so its length comes from a string_view
            // rather than from the key itself.
            text.replace(at, std::string_view(key).size(), value);
        }
    }
    return text;
}

// Serves one book for the imported sources. A search answers with a hit only for the keyword 星河
// and with a "没有结果" page for anything else. Two explore pages of 玄幻 are served, and 都市 gets no
// route. The book page links to a table of contents holding a volume heading and two chapters, the
// second of them marked VIP.
void serve_site(LoopbackServer& server, std::chrono::milliseconds search_delay = {}) {
    server.route("/search", [search_delay](const test::SeenRequest& r) {
        Reply reply = Reply::page("<div>没有结果</div>");
        // The target carries the keyword percent-encoded from its UTF-8 bytes, so the match is on
        // the encoded bytes rather than on the characters.
        if (r.target.find("%E6%98%9F%E6%B2%B3") != std::string::npos) { // 星河
            reply = Reply::page(R"(<div class="book"><a href="/book/1">星河渡舟</a>
                <span class="author">青衫客</span><span class="kind">玄幻</span>
                <span class="words">123456</span></div>)");
        }
        // The delay holds every search answer, a hit or not. The default of zero makes the site
        // answer at once, and SearchAllStreamsRowsAsSourcesAnswer passes 600 ms to make one source
        // slower than another.
        reply.delay = search_delay;
        return reply;
    });
    // Only pages 1 and 2 of this category exist; a third page, or any /top/dushi page, falls to
    // the server's missing-page answer.
    server.route("/top/xuanhuan/1", [](const test::SeenRequest&) {
        return Reply::page(R"(<div class="book"><a href="/book/1">星河渡舟</a></div>
            <div class="book"><a href="/book/2">玄门</a></div>)");
    });
    server.route("/top/xuanhuan/2", [](const test::SeenRequest&) {
        return Reply::page(R"(<div class="book"><a href="/book/3">第二页的书</a></div>)");
    });
    server.page("/book/1", R"(<h1>星河渡舟</h1><p id="author">青衫客</p>
        <p id="intro">一叶扁舟。</p><a id="toc" href="/book/1/toc">目录</a>)");
    // The first item has a vol span and a link without href, which the source's isVolume rule
    // turns into a volume heading. The chapter hrefs are relative, so 1.html resolves against
    // /book/1/toc to /book/1/1.html.
    server.page("/book/1/toc", R"(<ul id="list"><li><span class="vol">1</span><a>第一卷</a></li>
        <li><a href="1.html">第一章</a></li>
        <li><a href="2.html">第二章</a><span class="vip">1</span></li></ul>)");
    // The <br> is what splits this chapter into two paragraphs in the read and download outputs.
    server.page("/book/1/1.html", R"(<div id="content">第一段<br>第二段</div>)");
    server.page("/book/1/2.html", R"(<div id="content">第二章正文</div>)");
}

// Each test gets its own config and data folders, its own loopback site already serving the book,
// and built-in sources that fail fast.
class LegadoCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the process id and the test name so that concurrent test processes
        // and tests do not share state. Leftovers from an earlier run are removed before it is
        // made.
        dir = fs::temp_directory_path() /
              ("tovani-legado-cli-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Both XDG variables point into the test folder, so imported sources and downloaded books
        // land there and are removed in TearDown.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        // The built-in sources answer nothing here, at once.
        const std::string nowhere = "127.0.0.1:" + std::to_string(test::unused_port());
        // Built-in sources 1 to 8 are aimed at a port nothing listens on. That is why an
        // all-source search below counts exactly those eight as failed.
        for (int s = 1; s <= 8; ++s) {
            setenv(("TOVANI_SITE_HOST_" + std::to_string(s)).c_str(), nowhere.c_str(), 1);
        }
        // The server member is constructed before SetUp runs, so its routes can be set here. Tests
        // may replace pages later, as the update test does.
        serve_site(server);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes in binary mode so the bytes given reach the file unchanged. Returns the path as a
    // string for use as a command argument.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Every import writes to the same import.json, overwriting the last collection, and asks for
    // JSON rows of what was imported.
    CliRun import(const std::string& collection) {
        return run({"sources", "import", "--json", write("import.json", collection)});
    }
    // The empty path gives the site's root address, which is used as the bookSourceUrl, and
    // chapter and book links are built under it.
    std::string root() const { return server.url(""); }

    fs::path dir;
    LoopbackServer server;
};

// An imported source's site is reached over TLS with its certificate checked; a self-signed
// one fails the source until the user trusts it, and distrusting it checks it again. A rule
// file's source is trusted in its file, not here.
TEST_F(LegadoCli, CertificatesAreCheckedUntilTheSourceIsTrusted) {
    // This is a second site over TLS, separate from the fixture's plain one; its certificate is
    // self-signed, as the test's comment states.
    LoopbackServer tls(LoopbackServer::Scheme::https);
    serve_site(tls);
    // The first imported source takes number 101, the number every step below refers to.
    ASSERT_EQ(import(source_at(tls.url(""), "加密源")).status, exit_ok);

    struct Step {
        std::vector<std::string> command; ///< run before the search; empty: none
        int status;
        bool verify_tls;
    };
    // The steps run in order and each depends on the state left by the one before. Checked by
    // default, the search fails. After trust it succeeds and the listing shows verify_tls false.
    // After distrust it fails again with verify_tls true.
    const Step steps[] = {
        {{}, exit_site_failed, true},
        {{"sources", "trust", "101"}, exit_ok, false},
        {{"sources", "distrust", "101"}, exit_site_failed, true},
    };
    for (const Step& step : steps) {
        if (!step.command.empty()) {
            const CliRun changed = run(step.command);
            ASSERT_EQ(changed.status, exit_ok) << changed.err;
        }
        const CliRun search = run({"search", "--source", "101", "星河"});
        EXPECT_EQ(search.status, step.status) << search.err;
        if (step.status == exit_ok) {
            EXPECT_NE(search.out.find("星河渡舟"), std::string::npos) << search.out;
        } else {
            EXPECT_NE(search.err.find("certificate"), std::string::npos) << search.err;
        }
        // The imported source is listed after the eight built-in ones, so back() is source 101.
        const json rows = json::parse(run({"sources", "--json"}).out);
        EXPECT_EQ(rows.back()["verify_tls"], step.verify_tls);
    }
    // Source 3 is a built-in rule-file source. Trusting it here is a usage error whose message
    // points to the rule file's verify_tls key.
    const CliRun rule = run({"sources", "trust", "3"});
    EXPECT_EQ(rule.status, exit_usage);
    EXPECT_NE(rule.err.find("verify_tls = false"), std::string::npos) << rule.err;
}

TEST_F(LegadoCli, ImportListAndManage) {
    // The collection holds three entries. The first is a runnable source. The second imports but
    // cannot run because its content rule needs webView. The third has no bookSourceUrl and is not
    // counted as a source. That gives "2 imported (1 runnable), 1 entries are no source".
    CliRun r = import("[" + source_at(root(), "甲源") + R"~(,
        {"bookSourceUrl": "https://js.test", "bookSourceName": "网页源", "searchUrl": "/s",
         "ruleToc": {"chapterList": "li"}, "ruleContent": {"content": "@js:java.webView('x')"}},
        {"bookSourceName": "no url"}])~");
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_NE(r.err.find("2 imported (1 runnable), 1 entries are no source"), std::string::npos)
        << r.err;
    // Standard output lists only the sources this import added or changed, not the built-in ones.
    json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], json::parse(R"({"id": 101, "url": ")" + root() +
                                   R"(", "name": "甲源", "group": "测试", "enabled": true,
                                   "verify_tls": true, "imported": true, "runnable": true,
                                   "problems": [],
                                   "kind": "legado"})"));
    EXPECT_EQ(rows[1]["id"], 102);
    EXPECT_FALSE(rows[1]["runnable"]);
    ASSERT_EQ(rows[1]["problems"].size(), 1u);
    EXPECT_NE(rows[1]["problems"][0].get<std::string>().find("webView"), std::string::npos);

    // Importing the same bookSourceUrl again keeps its number.
    r = import(source_at(root(), "甲源二"));
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(json::parse(r.out)[0]["id"], 101);
    EXPECT_EQ(json::parse(r.out)[0]["name"], "甲源二");

    // The export is a collection a Legado reader imports, unknown keys and all.
    r = run({"sources", "export", "101"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const json exported = json::parse(r.out);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0]["bookSourceName"], "甲源二");
    EXPECT_EQ(exported[0]["customKey"], json::parse(R"({"kept": [1, "二"]})"));

    // Disabling both, then enabling 101 and removing 102, leaves one imported source, 101,
    // switched on.
    ASSERT_EQ(run({"sources", "disable", "101", "102"}).status, exit_ok);
    ASSERT_EQ(run({"sources", "enable", "101"}).status, exit_ok);
    ASSERT_EQ(run({"sources", "remove", "102"}).status, exit_ok);
    r = run({"sources", "--json"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    rows = json::parse(r.out);
    // Built-in sources are listed first, numbers 1 to 8, so the imported 101 is at index 8.
    ASSERT_EQ(rows.size(), 9u); // eight built-in, one imported
    EXPECT_EQ(rows[0]["kind"], "built-in");
    EXPECT_EQ(rows[0]["imported"], false);
    EXPECT_EQ(rows[0]["enabled"], true);
    EXPECT_EQ(rows[8]["id"], 101);
    EXPECT_EQ(rows[8]["enabled"], true);

    // A later source never takes the number of a removed one.
    r = import(source_at(server.url("/other"), "乙源"));
    EXPECT_EQ(json::parse(r.out)[0]["id"], 103);
    ASSERT_EQ(run({"sources", "disable", "103"}).status, exit_ok);
    r = run({"sources", "--json"});
    EXPECT_EQ(json::parse(r.out).back()["enabled"], false) << "a switched-off source is listed";
    // A disabled source stays in the listing, but searching with it is a usage error rather than
    // an empty result.
    r = run({"search", "--source", "103", "星河"});
    EXPECT_EQ(r.status, exit_usage);
    EXPECT_NE(r.err.find("switched off"), std::string::npos) << r.err;
}

TEST_F(LegadoCli, ImportFromAUrlAndWhatIsNoCollection) {
    // Served as JSON from the loopback site, so the import argument is a URL instead of a file.
    server.page("/sources.json", "[" + source_at(root(), "网上的源") + "]", "application/json");
    CliRun r = run({"sources", "import", "--json", server.url("/sources.json")});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(json::parse(r.out)[0]["name"], "网上的源");

    // A subscription names the collections to fetch.
    server.page("/more.json", "[" + source_at(server.url("/more"), "订阅的源") + "]",
                "application/json");
    // The subscription is an object whose sourceUrls are fetched in turn. The source it brings has
    // its own address (/more), so it is new and takes 102.
    r = run(
        {"sources", "import", "--json",
         write("subscription.json", R"({"sourceUrls": [")" + server.url("/more.json") + R"("]})")});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(json::parse(r.out)[0]["name"], "订阅的源");
    EXPECT_EQ(json::parse(r.out)[0]["id"], 102);

    struct Case {
        std::string input;
        int status;
        std::string err_has;
    };
    // Only three of these are failed imports: a JSON object that is no collection, an HTML page,
    // and a URL the site has no page for. The missing local file is the one case that fails to
    // read at all. Each exits with exit_no_match.
    const std::vector<Case> cases{
        {write("object.json", R"({"name": "a book"})"), exit_no_match, "nothing was imported"},
        {write("html.json", "<html></html>"), exit_no_match, "nothing was imported"},
        {(dir / "missing.json").string(), exit_no_match, "cannot read"},
        {server.url("/nothing.json"), exit_no_match, "nothing was imported"},
    };
    for (const Case& c : cases) {
        r = run({"sources", "import", c.input});
        EXPECT_EQ(r.status, c.status) << c.input << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.input << r.err;
    }
    r = run({"sources", "--json"});
    // Ten rows: eight built-in plus 101 and 102. None of the failed imports added or changed a
    // source.
    EXPECT_EQ(json::parse(r.out).size(), 10u) << "nothing changed";

    // Each is a usage error. They are: enabling a built-in source, a non-number, an unused
    // imported number, a number outside both the built-in range and the imported range from 101,
    // and explore on a rule-file source.
    const std::vector<std::pair<std::vector<std::string>, std::string>> usage{
        {{"sources", "enable", "5"}, "only imported sources"},
        {{"sources", "remove", "abc"}, "must be the number of a book source"},
        {{"sources", "disable", "150"}, "there is no imported Legado source 150"},
        {{"search", "--source", "70", "x"}, "from 101 up"},
        {{"explore", "--source", "3"}, "only Legado sources"},
    };
    for (const auto& [args, err_has] : usage) {
        r = run(args);
        EXPECT_EQ(r.status, exit_usage) << args[1] << " " << r.err;
        EXPECT_NE(r.err.find(err_has), std::string::npos) << r.err;
    }
}

TEST_F(LegadoCli, EveryCommandOnALegadoSource) {
    ASSERT_EQ(import(source_at(root(), "甲源")).status, exit_ok);
    const std::string book = root() + "/book/1";

    // A word count of 123456 is shown as 12.3万字: 123456 / 10000 = 12.3456, kept to one decimal.
    CliRun r = run({"search", "--source", "101", "--json", "星河"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(json::parse(r.out)[0], json::parse(R"({"number": 1, "name": "星河渡舟",
        "author": "青衫客", "link": ")" + book + R"(", "kind": "玄幻", "last_chapter": "",
        "intro": "", "cover_url": "", "word_count": "12.3万字"})"));

    // The details view reports toc_url resolved against the book page, and it always carries the
    // keys checked below, even when the page gives them no value.
    r = run({"details", "--source", "101", "--json", book});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const json details = json::parse(r.out);
    EXPECT_EQ(details["title"], "星河渡舟");
    EXPECT_EQ(details["description"], "一叶扁舟。");
    EXPECT_EQ(details["toc_url"], book + "/toc");
    for (const char* key : {"author", "latest_chapter", "cover_url", "kind", "word_count"}) {
        EXPECT_TRUE(details.contains(key)) << key;
    }

    r = run({"chapters", "--source", "101", "--json", book});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const json chapters = json::parse(r.out);
    // The volume heading is a row of its own and takes number 1, so 第一章 is number 2.
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_EQ(chapters[0]["volume"], true);
    EXPECT_EQ(chapters[1], json::parse(R"({"number": 2, "name": "第一章", "link": ")" + book +
                                       R"(/1.html", "volume": false, "vip": false})"));
    EXPECT_EQ(chapters[2]["vip"], true);

    // Each paragraph starts with two ideographic spaces, the <br> becomes CR LF between
    // paragraphs, and the output ends with a single LF.
    r = run({"read", "--source", "101", book + "/1.html"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(r.out, "　　第一段\r\n　　第二段\n");

    // 发现: the categories, a section heading without a link among them, and a page of one.
    r = run({"explore", "--source", "101", "--json"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(json::parse(r.out), json::parse(R"([
        {"number": 1, "title": "玄幻", "url": "/top/xuanhuan/{{page}}"},
        {"number": 2, "title": "分组标题", "url": ""},
        {"number": 3, "title": "都市", "url": "/top/dushi/{{page}}"}])"));
    struct Page {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> names;
    };
    // A category is chosen by number or by title. --page 2 fills {{page}} with 2. 都市 leads to a
    // missing page, so the site is at fault. The heading and the unknown number 9 are usage
    // errors.
    const std::vector<Page> pages{
        {{"1"}, exit_ok, {"星河渡舟", "玄门"}}, {{"玄幻", "--page", "2"}, exit_ok, {"第二页的书"}},
        {{"都市"}, exit_site_failed, {}}, // the site has no such page: HTTP 404
        {{"分组标题"}, exit_usage, {}},         {{"9"}, exit_usage, {}},
    };
    for (const Page& p : pages) {
        std::vector<std::string> args{"explore", "--source", "101", "--json"};
        args.insert(args.end(), p.args.begin(), p.args.end());
        r = run(args);
        EXPECT_EQ(r.status, p.status) << p.args[0] << r.err;
        if (p.status != exit_ok) {
            continue;
        }
        std::vector<std::string> names;
        for (const json& row : json::parse(r.out)) {
            names.push_back(row["name"]);
        }
        EXPECT_EQ(names, p.names) << p.args[0];
    }

    // debug: every step with its request, answer and values, down to the first chapter's text.
    r = run({"debug", "--source", "101", "星河"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    for (const std::string& step :
         {"→ GET " + root() + "/search?q=%E6%98%9F%E6%B2%B3", "← 200 " + book + "/toc",
          std::string("ruleToc.chapterList: 3 items"), "first: 第一章 · " + book + "/1.html",
          std::string("第一段")}) {
        EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
    }
    // A keyword with no search result stops debug at the first step with exit_no_match.
    r = run({"debug", "--source", "101", "没有"});
    EXPECT_EQ(r.status, exit_no_match);
}

// A whole book through a Legado source into a text book, then its new chapter by an update;
// the volume heading comes out as a chapter without text.
TEST_F(LegadoCli, DownloadAndUpdateThroughALegadoSource) {
    ASSERT_EQ(import(source_at(root(), "甲源")).status, exit_ok);
    const std::string book = root() + "/book/1";
    const std::string out = (dir / "books").string();
    // --merge writes the whole book as one UTF-8 text file, and stdout names only that file.
    CliRun r =
        run({"download", "--source", "101", "--merge", "--encoding", "utf-8", "--out", out, book});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    // The file sits in a 小说下载 folder and is named with the title, two spaces and the author.
    const fs::path file = fs::path(out) / "小说下载" / "星河渡舟  青衫客.txt";
    EXPECT_EQ(r.out, file.string() + "\n");
    const auto text_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // The volume heading is written like a chapter whose text is empty.
    const std::string two_chapters = "第一卷\n\n\n" // a heading: its text is empty
                                     "第一章\n　　第一段\n　　第二段\n\n"
                                     "第二章\n　　第二章正文\n\n";
    EXPECT_EQ(text_of(file), "星河渡舟\n作者：青衫客\n\n" + two_chapters);

    // The new table of contents adds 第三章 and no longer marks 第二章 as VIP. The book page itself is
    // unchanged.
    server.page("/book/1/toc", R"(<ul id="list"><li><span class="vol">1</span><a>第一卷</a></li>
        <li><a href="1.html">第一章</a></li><li><a href="2.html">第二章</a></li>
        <li><a href="3.html">第三章</a></li></ul>)");
    server.page("/book/1/3.html", R"(<div id="content">新的一章</div>)");
    // Only requests made after this point are counted, so the download's own chapter requests are
    // left out.
    const std::size_t before = server.requests().size();
    r = run({"update", "--all"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    std::vector<std::string> chapters_read;
    const auto seen = server.requests();
    // Chapter pages are the only .html targets. Seeing just 3.html shows the update reads no
    // chapter it already holds.
    for (std::size_t i = before; i < seen.size(); ++i) {
        if (seen[i].target.ends_with(".html")) {
            chapters_read.push_back(seen[i].target);
        }
    }
    EXPECT_EQ(chapters_read, std::vector<std::string>{"/book/1/3.html"});
    // The new chapter is appended to the same file after the two already there.
    EXPECT_EQ(text_of(file),
              "星河渡舟\n作者：青衫客\n\n" + two_chapters + "第三章\n　　新的一章\n\n");
}

// Rows go out as each source answers: a quick source's before a slow one's, whatever their
// numbers; a source that cannot run here is left out and said so.
TEST_F(LegadoCli, SearchAllStreamsRowsAsSourcesAnswer) {
    // This second site answers searches 600 ms late. It is imported first, so it takes 101, while
    // the fast site takes 102 and the webView source 103.
    LoopbackServer slow;
    serve_site(slow, std::chrono::milliseconds(600));
    ASSERT_EQ(import(source_at(slow.url(""), "慢源")).status, exit_ok);
    ASSERT_EQ(import(source_at(root(), "快源")).status, exit_ok);
    ASSERT_EQ(import(R"~({"bookSourceUrl": "https://js.test", "searchUrl": "/s",
                         "ruleToc": {"chapterList": "li"},
                         "ruleContent": {"content": "@js:java.webView('x')"}})~")
                  .status,
              exit_ok);

    // --stream prints each row as one JSON line as soon as its source answers.
    CliRun r = run({"search", "--all", "--stream", "星河"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    std::vector<json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line));
    }
    // The fast 102 comes before the slow 101 despite its higher number, and the webView source
    // adds no row.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["source"], 102);
    EXPECT_EQ(lines[1]["source"], 101);
    EXPECT_EQ(lines[0]["name"], "星河渡舟");
    EXPECT_EQ(lines[0]["link"], root() + "/book/1");
    EXPECT_NE(r.err.find("1 Legado sources that cannot run here are left out"), std::string::npos)
        << r.err;
    // Ten sources were searched, the eight built-ins and the two runnable imports, and the eight
    // built-ins pointed at the dead port are the failures.
    EXPECT_NE(r.err.find("8 of 10 sources failed"), std::string::npos) << r.err;

    // Without --stream: one ranked list, the same rows.
    r = run({"search", "--all", "--json", "星河"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["source"], 101);
    EXPECT_EQ(rows[1]["source"], 102);
}

} // namespace
} // namespace tovani::cli
