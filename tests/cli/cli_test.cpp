// The `tovani` command line against the demo library on free loopback ports.

#include "cli/cli.h"
#include "cli/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "demo/demo_sites.h"
#include "store/store.h"
#include "tests/cli/cli_run.h"
#include "text/encoding.h"

namespace tovani::cli {
namespace {

// The GBK book's bytes for `text`.
std::string gbk_of(std::string_view text) {
    // Copies the bytes that encode_text produces for GBK. The tests use it to build the exact
    // bytes expected of merged GBK books and of files written the way the last release wrote them.
    return std::string(encode_text(text, TextEncoding::gbk).bytes.view());
}

namespace fs = std::filesystem;
using nlohmann::json;

// One set of demo sites serves the whole suite, on free ports and with scale_chapters set to 200.
// Because the sites are shared, SetUp clears faults, latency, grown books and page counts before
// every test.
class CliTest : public ::testing::Test {
protected:
    // The released pointer is deleted in TearDownTestSuite. When start fails, error holds the
    // reason. Each SetUp checks sites_ again, so no test runs against a null pointer.
    static void SetUpTestSuite() {
        demo::DemoOptions options;
        options.free_ports = true;
        options.library.scale_chapters = 200;
        std::string error;
        sites_ = demo::DemoSites::start(options, &error).release();
        ASSERT_NE(sites_, nullptr) << error;
        point_at_demo();
    }
    static void TearDownTestSuite() {
        delete sites_;
        sites_ = nullptr;
    }
    // Sets TOVANI_SITE_HOST_1 through TOVANI_SITE_HOST_8 to the demo sites, overwriting any value.
    // Tests that point a source elsewhere call this again to put it back.
    static void point_at_demo() {
        for (int s = 1; s <= 8; ++s) {
            setenv(("TOVANI_SITE_HOST_" + std::to_string(s)).c_str(), sites_->host(s).c_str(), 1);
        }
    }
    void SetUp() override {
        ASSERT_NE(sites_, nullptr);
        point_at_demo();
        sites_->clear_faults();
        sites_->set_latency(std::chrono::milliseconds(0));
        // The output folder is named by process id and test name, so concurrent runs and different
        // tests never share one. It is removed first in case a killed earlier run left it behind.
        out_ = fs::temp_directory_path() /
               ("tovani-cli-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(out_);
        // No rule file, sites file or shelf of the user's may change what the tests see.
        setenv("XDG_CONFIG_HOME", (out_ / "no-config").c_str(), 1);
        setenv("XDG_DATA_HOME", (out_ / "data").c_str(), 1);
        // Undoes the chapters that earlier tests added or inserted, and sets to zero the page
        // counts that tests read through counts().
        sites_->reset_books();
        sites_->reset_counts();
    }
    void TearDown() override { fs::remove_all(out_); }

    static demo::DemoSites* sites_;
    fs::path out_;
};

demo::DemoSites* CliTest::sites_ = nullptr;

// On each of the eight sources, the keyword finds exactly one row with nine fields, ranked number
// 1, whose link is book 102's link on that source. The table form prints the name and author
// separated by two spaces.
TEST_F(CliTest, SearchFindsTheBookOnEverySource) {
    for (int s = 1; s <= 8; ++s) {
        const CliRun r = run({"search", "--source", std::to_string(s), "--json", "星河"});
        ASSERT_EQ(r.status, exit_ok) << s << r.err;
        const json rows = json::parse(r.out);
        ASSERT_EQ(rows.size(), 1u) << s;
        const json& row = rows[0];
        EXPECT_EQ(row.size(), 9u) << row;
        EXPECT_EQ(row["number"], 1);
        EXPECT_EQ(row["name"], "星河渡舟");
        EXPECT_EQ(row["author"], "青衫客");
        EXPECT_EQ(row["link"], sites_->book_link(s, 102)) << s;

        const CliRun table = run({"search", "--source", std::to_string(s), "星河"});
        EXPECT_EQ(table.status, exit_ok);
        EXPECT_NE(table.out.find("星河渡舟  青衫客"), std::string::npos) << table.out;
    }
}

// For book 102 on every source: the full chapter list, the text of the third chapter, and the
// book's details.
TEST_F(CliTest, ChaptersReadAndDetails) {
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = *lib.find(102);
    for (int s = 1; s <= 8; ++s) {
        const std::string link = sites_->book_link(s, 102);
        const CliRun chapters = run({"chapters", "--source", std::to_string(s), "--json", link});
        ASSERT_EQ(chapters.status, exit_ok) << s << chapters.err;
        const json rows = json::parse(chapters.out);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(book.chapter_count));
        // JSON rows are indexed from 0 while "number" counts from 1, so rows[2] is chapter 3.
        EXPECT_EQ(rows[2]["number"], 3);
        EXPECT_EQ(rows[2]["name"], lib.chapter_name(book, 3));

        // read prints the chapter text followed by exactly one newline.
        const CliRun read = run({"read", "--source", std::to_string(s), rows[2]["link"]});
        ASSERT_EQ(read.status, exit_ok) << s << read.err;
        EXPECT_EQ(read.out, lib.expected_chapter_text(s, book, 3) + "\n") << s;

        const CliRun details = run({"details", "--source", std::to_string(s), "--name", "星河渡舟",
                                    "--author", "青衫客", "--json", link});
        // Source 2 offers no details. It exits with exit_no_match and its own message, and the
        // rest of the loop body is skipped for it.
        if (s == 2) {
            EXPECT_EQ(details.status, exit_no_match);
            EXPECT_EQ(details.err, "暂不支持！\n");
            continue;
        }
        ASSERT_EQ(details.status, exit_ok) << s << details.err;
        const json d = json::parse(details.out);
        // The details object has exactly the ten keys checked below, no more.
        EXPECT_EQ(d.size(), 10u);
        for (const char* key : {"cover_url", "author", "title", "update_time", "status",
                                "latest_chapter", "description", "kind", "word_count", "toc_url"}) {
            EXPECT_TRUE(d.contains(key)) << key;
        }
        EXPECT_EQ(d["title"], "星河渡舟") << s;
        EXPECT_EQ(d["author"], "青衫客") << s;
        EXPECT_EQ(d["latest_chapter"], lib.chapter_name(book, book.chapter_count)) << s;
    }
}

// update and doctor end with the worst of their results, whatever their order: a site that
// failed, then a page that does not fit its rule, then nothing found.
TEST(ExitStatus, SeveralResultsEndWithTheWorst) {
    // worse_status is folded over the results, starting from exit_ok. The cases try both orders,
    // for example no_match then layout_changed and layout_changed then no_match, which must both
    // end as layout_changed. A site_failed placed between two layout_changed results must win.
    struct Case {
        std::vector<int> results;
        int status;
    };
    const std::vector<Case> cases{
        {{exit_layout_changed, exit_layout_changed}, exit_layout_changed},
        {{exit_no_match, exit_layout_changed}, exit_layout_changed},
        {{exit_layout_changed, exit_no_match}, exit_layout_changed},
        {{exit_layout_changed, exit_site_failed, exit_layout_changed}, exit_site_failed},
        {{exit_ok, exit_no_match, exit_ok}, exit_no_match},
        {{exit_ok, exit_ok}, exit_ok},
    };
    for (const Case& c : cases) {
        int status = exit_ok;
        for (int result : c.results) {
            status = worse_status(status, result);
        }
        EXPECT_EQ(status, c.status) << ::testing::PrintToString(c.results);
    }
}

// Each case gives the arguments, the exit status expected, and a piece of text that standard error
// must contain.
TEST_F(CliTest, FailuresAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_has;
    };
    // The cases include a source number beyond the eight, a source that is not a number, a missing
    // keyword, --all together with --source, an unknown command, and flags that contradict each
    // other. site_root and book_link are called while the list is built, after SetUp has run.
    const std::vector<Case> cases{
        {{"search", "--source", "9", "x"}, exit_usage, "there is no book source 9"},
        {{"search", "--source", "abc", "x"},
         exit_usage,
         "--source must be the number of a book source, not 'abc'"},
        {{"search", "--source", "1"}, exit_usage, "run 'tovani search --help' for the options"},
        {{"search", "--source", "1", "--all", "x"}, exit_usage, "tovani search: "},
        {{"frobnicate"}, exit_usage, "frobnicate"},
        {{"download", "--source", "1", "--merge", "--no-merge", "x"}, exit_usage, "excludes"},
        {{"search", "--source", "1", "没有这本书"}, exit_no_match, "搜索不到！"},
        // A book page without chapters came: the page does not fit the rule.
        {{"chapters", "--source", "5", sites_->site_root(5) + "/book/404/"},
         exit_site_failed,
         "HTTP 404"},
        {{"read", "--source", "8", sites_->site_root(8) + "/nothing.html"},
         exit_site_failed,
         "HTTP 404"},
        {{"read", "--source", "8", sites_->book_link(8, 102)},
         exit_layout_changed,
         "页面与书源规则不符"},
    };
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        // Only the command word is printed with a wrong status; the whole stderr output follows
        // it.
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
}

// Each kind of failure has its own exit status and names the source, its host and the reason.
TEST_F(CliTest, FailuresAreToldApart) {
    // Port 1 on loopback is not one the demo sites use. The whole stderr line is compared, so the
    // source's name, the host as given and the system's reason must all appear exactly.
    setenv("TOVANI_SITE_HOST_4", "127.0.0.1:1", 1);
    CliRun r = run({"search", "--source", "4", "星河"});
    EXPECT_EQ(r.status, exit_site_failed);
    EXPECT_EQ(r.err, "tovani: 书源四（127.0.0.1:1）无法连接：Connection refused\n");

    point_at_demo();
    // Faults are allowed on every page, and a rate of 1.0 makes every request fail: first with
    // HTTP 503, then with a bot check.
    sites_->set_faults_on_all_pages(true);
    sites_->set_fault_rates({.http_503 = 1.0});
    r = run({"search", "--source", "2", "星河"});
    EXPECT_EQ(r.status, exit_site_failed);
    EXPECT_NE(r.err.find("网站拒绝访问：HTTP 503"), std::string::npos) << r.err;
    sites_->set_fault_rates({.challenge = 1.0});
    r = run({"chapters", "--source", "7", sites_->book_link(7, 102)});
    EXPECT_EQ(r.status, exit_site_failed);
    EXPECT_NE(r.err.find("人机验证"), std::string::npos) << r.err;
    // Faults are cleared here so the no-match search below meets normal pages.
    sites_->clear_faults();
    sites_->set_faults_on_all_pages(false);

    // A no-match search with --json still prints an empty list.
    r = run({"search", "--source", "3", "--json", "没有这本书"});
    // The empty list is still printed on standard output with its newline, even though the exit
    // status reports no match.
    EXPECT_EQ(r.status, exit_no_match);
    EXPECT_EQ(r.out, "[]\n");
}

// One malformed host costs its own source and nothing else.
TEST_F(CliTest, BadHostAffectsOneSource) {
    // A host value that carries a scheme is invalid. Only source 2 must fail because of it; source
    // 1 still searches.
    setenv("TOVANI_SITE_HOST_2", "http://foo", 1);
    CliRun r = run({"search", "--source", "1", "星河"});
    EXPECT_EQ(r.status, exit_ok) << r.err;
    r = run({"search", "--source", "2", "星河"});
    EXPECT_EQ(r.status, exit_site_failed);
    EXPECT_NE(r.err.find("TOVANI_SITE_HOST_2"), std::string::npos) << r.err;

    // The sites listing still has eight rows: row 0 shows source 1's root and that it came from
    // the environment, and row 1 carries the error.
    r = run({"sites", "--json"});
    ASSERT_EQ(r.status, exit_ok);
    json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0]["root"], sites_->site_root(1));
    EXPECT_EQ(rows[0]["from"], "environment TOVANI_SITE_HOST_1");
    EXPECT_NE(rows[1]["error"].get<std::string>().find("invalid host"), std::string::npos);

    // The human-readable source listing names the invalid host as it was given.
    r = run({"sources"});
    ASSERT_EQ(r.status, exit_ok);
    EXPECT_NE(r.out.find("invalid host 'http://foo'"), std::string::npos) << r.out;
    // Restores source 2's host. SetUp would do this too, but the suite's later tests then start
    // from the demo hosts either way.
    point_at_demo();
}

TEST_F(CliTest, SourcesListAndExport) {
    CliRun r = run({"sources", "--json"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 8u);
    // Source numbers start at 1, so rows[2] is source 3, whose rule is the built-in file with its
    // number written in two digits.
    EXPECT_EQ(rows[2]["source"], 3);
    EXPECT_EQ(rows[2]["name"], "书源三");
    EXPECT_EQ(rows[2]["host"], sites_->host(3));
    EXPECT_EQ(rows[2]["rule"], "built-in 03.toml");

    // Exporting a source prints its rule as TOML: a leading comment line, then the id and name
    // keys.
    r = run({"sources", "--export", "5"});
    ASSERT_EQ(r.status, exit_ok);
    EXPECT_EQ(r.out.rfind("# Book source 5", 0), 0u) << r.out.substr(0, 80);
    EXPECT_NE(r.out.find("\nid = 5\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nname = \"书源五\"\n"), std::string::npos);
}

// Chapter 4 of book 102 fails with HTTP 500 on source 7. The download must report one failure out
// of the chapter count, name chapter 4, exit with exit_site_failed and refuse to merge.
TEST_F(CliTest, DownloadMergesAndReportsFailures) {
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = *lib.find(102);
    const std::string link = sites_->book_link(7, 102);
    sites_->fail_chapter(102, 4, -1, demo::Fault::http_500, 7);
    CliRun r = run({"download", "--source", "7", "--threads", "5", "--name", "星河渡舟", "--author",
                    "青衫客", "--merge", "--out", out_.string(), link});
    EXPECT_EQ(r.status, exit_site_failed);
    EXPECT_NE(r.err.find("failed 1 of " + std::to_string(book.chapter_count)), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(lib.chapter_name(book, 4)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not merging"), std::string::npos);

    // With the fault gone, the same command fetches only chapter 4. For a book of 30 chapters the
    // summary would read "downloaded 1, already complete 29".
    sites_->clear_faults();
    r = run({"download", "--source", "7", "--threads", "5", "--name", "星河渡舟", "--author",
             "青衫客", "--merge", "--out", out_.string(), link});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_NE(
        r.err.find("downloaded 1, already complete " + std::to_string(book.chapter_count - 1)),
        std::string::npos)
        << r.err;
    // With no extension argument, this is the path of the merged text book, and stdout prints just
    // that path and a newline.
    const std::string book_file = book_file_path(out_.string(), book.title, book.author);
    EXPECT_EQ(r.out, book_file + "\n");
    std::string bytes;
    ASSERT_TRUE(read_file(book_file, bytes));
    // The merged book is each chapter's name, CR LF, its text, then CR LF CR LF, all in GBK when
    // no encoding is chosen.
    std::string expected;
    for (int n = 1; n <= book.chapter_count; ++n) {
        expected +=
            lib.chapter_name(book, n) + "\r\n" + lib.expected_chapter_text(7, book, n) + "\r\n\r\n";
    }
    EXPECT_EQ(bytes, gbk_of(expected));
}

// Every source at once: rows ranked and tagged with their source; a site that is down does not
// hide the others.
TEST_F(CliTest, SearchAllSources) {
    // All eight sources hold the exact title, so every row has the same rank and the rows come in
    // source order, numbered 1 to 8.
    CliRun r = run({"search", "--all", "--json", "星河渡舟"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 8u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["number"], i + 1);
        EXPECT_EQ(rows[i]["source"], i + 1) << "source order within the exact-title rank";
        EXPECT_EQ(rows[i]["name"], "星河渡舟");
        EXPECT_EQ(rows[i]["link"], sites_->book_link(static_cast<int>(i) + 1, 102));
    }

    // Ranks: titles holding the keyword before the books found by their author.
    r = run({"search", "--all", "--json", "青衫"});
    // The first row must be a book found under its author's name, since no title holds this
    // keyword.
    ASSERT_EQ(r.status, exit_ok) << r.err;
    rows = json::parse(r.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0]["author"], "青衫客");

    // With source 3 unreachable, the search still exits with exit_ok because the other sources
    // answered. Stderr names the failure and counts it, and the table names source eight but not
    // source three.
    setenv("TOVANI_SITE_HOST_3", "127.0.0.1:1", 1);
    r = run({"search", "--all", "星河渡舟"});
    EXPECT_EQ(r.status, exit_ok) << r.err;
    EXPECT_NE(r.err.find("书源三（127.0.0.1:1）无法连接"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 8 sources failed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("书源八"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("书源三"), std::string::npos) << r.out;

    // Nothing found anywhere gives exit_no_match and an empty JSON list.
    r = run({"search", "--all", "--json", "没有这本书"});
    EXPECT_EQ(r.status, exit_no_match);
    EXPECT_EQ(r.out, "[]\n");
}

// Doctor runs three steps on every source, search, chapter list and chapter text, and reports each
// step's result along with a time in milliseconds.
TEST_F(CliTest, DoctorChecksEverySource) {
    CliRun r = run({"doctor", "--json"});
    ASSERT_EQ(r.status, exit_ok) << r.out << r.err;
    json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 8u);
    for (const json& row : rows) {
        EXPECT_EQ(row["search"], "ok") << row;
        EXPECT_EQ(row["chapters"], "ok") << row;
        EXPECT_EQ(row["text"], "ok") << row;
        EXPECT_TRUE(row["ms"].is_number());
    }

    // One site down, one whose chapter pages became bot checks: each says which step failed.
    setenv("TOVANI_SITE_HOST_2", "127.0.0.1:1", 1);
    // Source 2 is unreachable, and chapter 1 of book 102 is a bot check on source 6. rows[1] is
    // source 2: its search is unreachable and the later steps are skipped. rows[5] is source 6:
    // search and list pass, the text step is blocked. The worst result, exit_site_failed, is the
    // exit status.
    sites_->fail_chapter(102, 1, -1, demo::Fault::challenge, 6);
    r = run({"doctor", "--json"});
    EXPECT_EQ(r.status, exit_site_failed);
    rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[1]["search"].get<std::string>().rfind("unreachable", 0), 0u) << rows[1];
    EXPECT_EQ(rows[1]["chapters"], "skipped");
    EXPECT_EQ(rows[1]["text"], "skipped");
    EXPECT_EQ(rows[5]["search"], "ok");
    EXPECT_EQ(rows[5]["chapters"], "ok");
    EXPECT_EQ(rows[5]["text"].get<std::string>().rfind("blocked", 0), 0u) << rows[5];
    EXPECT_EQ(rows[0]["text"], "ok");

    // One source, another keyword: a keyword no site has stops at the search.
    r = run({"doctor", "--source", "7", "--keyword", "没有这本书"});
    // A keyword no site has ends the run with exit_no_match, and the steps after the search are
    // shown as skipped.
    EXPECT_EQ(r.status, exit_no_match);
    EXPECT_NE(r.out.find("no match"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipped"), std::string::npos) << r.out;
}

// A site of a layout none of the built-in sources has is searched, listed, read, described and
// downloaded through the rule file the documentation ships, with no code of its own.
TEST_F(CliTest, NinthSiteThroughARuleFileAlone) {
    // The rule file shipped in the documentation is copied into sources.d under a private config
    // folder, and the demo's ninth site is named through the environment. That turns it into a
    // ninth source, listed last.
    const fs::path config = out_ / "config";
    fs::create_directories(config / "tovani" / "sources.d");
    fs::copy_file(fs::path(TOVANI_DOCS_RULES) / "booktxt.toml",
                  config / "tovani" / "sources.d" / "booktxt.toml");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("TOVANI_SITE_HOST_9", sites_->host(9).c_str(), 1);
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = *lib.find(102);

    CliRun r = run({"sources", "--json"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[8]["name"], "书香小站");

    r = run({"search", "--source", "9", "--json", "星河"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "星河渡舟");
    EXPECT_EQ(rows[0]["author"], "青衫客");
    const std::string link = sites_->book_link(9, 102);
    EXPECT_EQ(rows[0]["link"], link);

    r = run({"chapters", "--source", "9", "--json", link});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(book.chapter_count));
    EXPECT_EQ(rows[4]["name"], lib.chapter_name(book, 5));
    EXPECT_EQ(rows[4]["link"], sites_->chapter_link(9, 102, 5));

    r = run({"read", "--source", "9", sites_->chapter_link(9, 102, 5)});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(r.out, lib.expected_chapter_text(9, book, 5) + "\n");

    r = run({"details", "--source", "9", "--json", link});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const json d = json::parse(r.out);
    EXPECT_EQ(d["title"], "星河渡舟");
    EXPECT_EQ(d["latest_chapter"], lib.chapter_name(book, book.chapter_count));

    r = run({"download", "--source", "9", "--name", "星河渡舟", "--author", "青衫客", "--merge",
             "--out", out_.string(), link});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    std::string bytes;
    // stdout is the merged book's path and a newline, so dropping the last character gives the
    // path.
    ASSERT_TRUE(read_file(r.out.substr(0, r.out.size() - 1), bytes));
    std::string expected;
    for (int n = 1; n <= book.chapter_count; ++n) {
        expected +=
            lib.chapter_name(book, n) + "\r\n" + lib.expected_chapter_text(9, book, n) + "\r\n\r\n";
    }
    EXPECT_EQ(bytes, gbk_of(expected));
    // Removes the ninth host so later tests see only the eight built-in sources' variables.
    unsetenv("TOVANI_SITE_HOST_9");
}

// A book downloaded straight into an EPUB and a UTF-8 text book in simplified script, its
// name and author read from the site, and recorded on the shelf.
TEST_F(CliTest, DownloadFormatsAndTheShelf) {
    // Book 105 is taken from source 3 in both formats, in UTF-8, with traditional script converted
    // to simplified. The file names keep the title as the site gives it, while the text inside is
    // converted: the heading, the author line and every chapter.
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = *lib.find(105); // 長安錦書, in traditional script
    CliRun r = run({"download", "--source", "3", "--format", "txt,epub", "--encoding", "utf-8",
                    "--convert", "t2s", "--out", out_.string(), sites_->book_link(3, 105)});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const std::string folder = out_.string() + "/小说下载/";
    EXPECT_EQ(r.out, folder + "長安錦書  墨池生.txt\n" + folder + "長安錦書  墨池生.epub\n");
    std::string text;
    ASSERT_TRUE(read_file(folder + "長安錦書  墨池生.txt", text));
    EXPECT_EQ(text.rfind("长安锦书\n作者：墨池生\n\n", 0), 0u) << text.substr(0, 60);
    // A UTF-8 text book uses LF line ends only, unlike the CR LF of the GBK book in the other
    // tests.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("錦"), std::string::npos) << "every name and text converted";
    EXPECT_TRUE(fs::exists(folder + "長安錦書  墨池生.epub"));
    // After a merge into books, the book's folder of chapter files is gone.
    EXPECT_FALSE(fs::exists(folder + "長安錦書  墨池生")) << "the chapter files went";

    // The shelf keeps the title as the site gave it, counts all chapters as known and downloaded,
    // and records the formats that were asked for.
    r = run({"shelf", "--json"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "長安錦書");
    EXPECT_EQ(rows[0]["source"], 3);
    EXPECT_EQ(rows[0]["downloaded"], book.chapter_count);
    EXPECT_EQ(rows[0]["known"], book.chapter_count);
    EXPECT_EQ(rows[0]["formats"], "txt,epub");
}

// Characters GBK lacks cross the whole program on a UTF-8 site (2), a GBK site that sends them
// as GB18030 four-byte sequences under its "gbk" label (3) and one that writes numeric
// references (7): search rows, chapter lists, read, the chapter files and progress file of a
// kept download, the shelf, and the books in GB18030 and UTF-8 keep every one; the GBK book
// says how many it could not hold.
TEST_F(CliTest, CharactersGbkLacksSurviveEveryStep) {
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = *lib.find(demo::DemoLibrary::rare_book_id);
    const std::string rare = demo::DemoLibrary::rare_paragraph();
    // Source 2 is a UTF-8 site, source 3 a GBK site that sends GB18030 four-byte sequences, and
    // source 7 one that writes numeric references.
    for (const int s : {2, 3, 7}) {
        SCOPED_TRACE(s);
        const std::string source = std::to_string(s);
        const std::string link = sites_->book_link(s, book.id);
        // Source 7 sends keywords in GBK: one it cannot hold is reported, not searched.
        CliRun r = run({"search", "--source", source, "--json", "𠮷野家"});
        if (s == 7) {
            EXPECT_EQ(r.status, exit_no_match);
            EXPECT_NE(r.err.find("关键字中有 GBK 网站无法接收的字符"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("搜索不到"), std::string::npos) << r.err;
            r = run({"search", "--source", source, "--json", "四季"});
        }
        ASSERT_EQ(r.status, exit_ok) << r.err;
        EXPECT_EQ(json::parse(r.out)[0]["name"], book.title);
        EXPECT_EQ(json::parse(r.out)[0]["author"], book.author);

        r = run({"chapters", "--source", source, "--json", link});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        const json rows = json::parse(r.out);
        // The book has three chapters. The third name ends in a joined emoji sequence that must
        // come back whole.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[2]["name"], "第3章：一家人👨‍👩‍👧");
        r = run({"read", "--source", source, rows[0]["link"]});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        EXPECT_NE(r.out.find(rare), std::string::npos) << r.out;

        // Kept chapter files and their progress file.
        const std::string out = (out_ / source).string();
        // Source 2 shows no details: the names are given.
        const std::vector<std::string> names{"--name", book.title, "--author", book.author};
        // Builds download arguments: the command and source first, then the given options, the
        // names, and the book link last.
        auto download = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"download", "--source", source, "--out", out});
            args.insert(args.end(), names.begin(), names.end());
            args.push_back(link);
            return run(args);
        };
        // Without merging, the chapter files and the progress file stay. Chapter 1's file must
        // hold the rare paragraph, and key 2 of the names section must hold chapter 2's name with
        // its emoji.
        r = download({"--no-merge"});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        const std::string folder = book_folder(out, book.title, book.author);
        std::string text;
        ASSERT_TRUE(
            read_chapter_file(chapter_file_path(folder, 1, lib.chapter_name(book, 1)), text));
        EXPECT_NE(text.find(rare), std::string::npos);
        EXPECT_EQ(read_progress_entry(progress_file_path(out, book.title, book.author),
                                      chapter_names_section(), 2),
                  "第2章：😀的早晨");

        // The book in each encoding, and an EPUB.
        r = download({"--format", "txt,epub", "--encoding", "gb18030"});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        const std::string book_path = book_file_path(out, book.title, book.author);
        std::string bytes;
        ASSERT_TRUE(read_file(book_path, bytes));
        EXPECT_NE(decode_text(bytes, "gb18030").find(rare), std::string::npos);
        EXPECT_NE(decode_text(bytes, "gb18030").find("第2章：😀的早晨"), std::string::npos);
        EXPECT_TRUE(fs::exists(book_file_path(out, book.title, book.author, ".epub")));

        // An update of everything on the shelf must succeed, and the book must then be on the
        // shelf.
        r = run({"update", "--all"});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        r = run({"shelf", "--json"});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        bool found = false;
        for (const json& row : json::parse(r.out)) {
            found = found || (row["name"] == book.title && row["author"] == book.author);
        }
        EXPECT_TRUE(found) << r.out;

        // The UTF-8 merged book begins with the title line followed by the author line.
        r = download({"--merge", "--encoding", "utf-8"});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        ASSERT_TRUE(read_file(book_path, bytes));
        EXPECT_NE(bytes.find(rare), std::string::npos);
        EXPECT_EQ(bytes.rfind(book.title + "\n作者：" + book.author, 0), 0u);

        // In GBK, each character the encoding lacks becomes "?" in the book, and stderr says so.
        r = download({"--merge"});
        ASSERT_EQ(r.status, exit_ok) << r.err;
        EXPECT_NE(r.err.find("characters the GBK text book cannot hold were written as \"?\""),
                  std::string::npos)
            << r.err;
        ASSERT_TRUE(read_file(book_path, bytes));
        EXPECT_NE(bytes.find(gbk_of("他写下?、?与?，笑着说 na?ve???? ? ?????。")),
                  std::string::npos);
        // The shelf lives under out_/data, so removing that folder lets the next source start with
        // an empty shelf.
        fs::remove_all(out_ / "data"); // the next source's shelf starts empty
    }
}

// A folder the last release wrote — GBK chapter files and a GBK progress file — resumes: its
// complete chapters are not fetched again, and the book is what it always was.
TEST_F(CliTest, AFolderOfTheLastReleaseResumes) {
    // Rebuilds a book folder the way the last release wrote it: a GBK progress file with CR LF
    // lines, a names section then a links section, and GBK files for chapters 1 to 5 only.
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = *lib.find(102);
    const std::string link = sites_->book_link(8, 102);
    const std::string out = out_.string();
    const std::string folder = book_folder(out, book.title, book.author);
    ASSERT_TRUE(create_directory(folder));
    std::string ini = "[章节名字]\r\n";
    for (int n = 1; n <= book.chapter_count; ++n) {
        ini += std::to_string(n) + "=" + lib.chapter_name(book, n) + "\r\n";
    }
    ini += "[章节链接]\r\n";
    for (int n = 1; n <= book.chapter_count; ++n) {
        ini += std::to_string(n) + "=" + sites_->chapter_link(8, 102, n) + "\r\n";
    }
    ASSERT_TRUE(write_file(progress_file_path(out, book.title, book.author), gbk_of(ini)));
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(write_file(chapter_file_path(folder, n, lib.chapter_name(book, n)),
                               gbk_of(lib.expected_chapter_text(8, book, n))));
    }
    // Page counts start from zero here, so the resumed download is measured on its own.
    sites_->reset_counts();
    const CliRun r = run({"download", "--source", "8", "--merge", "--out", out, link});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    // The five chapters already on disk count as complete, and the merged book must equal one
    // fetched from scratch.
    EXPECT_NE(r.err.find("already complete 5"), std::string::npos) << r.err;
    std::string bytes;
    ASSERT_TRUE(read_file(book_file_path(out, book.title, book.author), bytes));
    std::string expected;
    for (int n = 1; n <= book.chapter_count; ++n) {
        expected +=
            lib.chapter_name(book, n) + "\r\n" + lib.expected_chapter_text(8, book, n) + "\r\n\r\n";
    }
    EXPECT_EQ(bytes, gbk_of(expected));
}

// Update reads the chapter list again and fetches only chapters whose links are new: a serial
// that grows costs its new chapters, a site that puts a chapter in between costs that one, and
// the book file holds every chapter once, in the site's order.
TEST_F(CliTest, UpdateFetchesOnlyNewChapters) {
    // First a full merged download of book 102 from source 7; the updates below work on the shelf
    // entry it leaves.
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = *lib.find(102);
    const std::string link = sites_->book_link(7, 102);
    CliRun r = run({"download", "--source", "7", "--merge", "--out", out_.string(), link});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const std::string book_file = r.out.substr(0, r.out.size() - 1);

    // Decodes the GBK book into UTF-8, so chapter names and texts can be searched for as plain
    // strings.
    auto chapters_in_file = [&] {
        std::string bytes;
        EXPECT_TRUE(read_file(book_file, bytes));
        return decode_text(bytes, "gbk");
    };
    // Two chapters are added to the end of the book: the update must fetch exactly two chapter
    // pages and print the book's path under its count.
    sites_->grow_book(102, 2);
    sites_->reset_counts();
    r = run({"update", "--all"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(r.out, "星河渡舟  青衫客: 2 new chapters\n  " + book_file + "\n");
    EXPECT_EQ(sites_->counts(7).of(demo::PageKind::chapter), 2u);
    std::string bytes = chapters_in_file();
    // The last new chapter, chapter_count + 2, must be in the book with its text directly after
    // its name.
    EXPECT_NE(bytes.find(lib.chapter_name(book, book.chapter_count + 2) + "\r\n" +
                         lib.expected_chapter_text(7, book, book.chapter_count + 2)),
              std::string::npos);

    // One chapter put in at the third place: one fetch, everything else stays where it was.
    sites_->insert_chapters(102, 3, 1);
    sites_->reset_counts();
    r = run({"update", "星河渡舟"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(r.out.rfind("星河渡舟  青衫客: 1 new chapters\n", 0), 0u) << r.out;
    EXPECT_EQ(sites_->counts(7).of(demo::PageKind::chapter), 1u);
    bytes = chapters_in_file();
    const int inserted = book.chapter_count + 3;
    std::string expected;
    for (int n : {1, 2, inserted}) {
        expected +=
            lib.chapter_name(book, n) + "\r\n" + lib.expected_chapter_text(7, book, n) + "\r\n\r\n";
    }
    EXPECT_EQ(bytes.substr(0, expected.size()), expected);
    for (int n = 1; n <= book.chapter_count + 3; ++n) {
        const std::string name = lib.chapter_name(book, n) + "\r\n";
        EXPECT_NE(bytes.find(name), std::string::npos) << n;
        // find equal to rfind means the name occurs only once in the book.
        EXPECT_EQ(bytes.find(name), bytes.rfind(name)) << "chapter " << n << " twice";
    }

    // Nothing new: nothing fetched but the list, nothing written.
    sites_->reset_counts();
    // With nothing new, only the chapter list is read: no chapter page is fetched, and the report
    // shows 0.
    r = run({"update", "--all"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(r.out, "星河渡舟  青衫客: 0 new chapters\n");
    EXPECT_EQ(sites_->counts(7).of(demo::PageKind::chapter), 0u);

    // A title not on the shelf gives exit_no_match, and update with neither a title nor --all is a
    // usage error.
    r = run({"update", "没有这本书"});
    EXPECT_EQ(r.status, exit_no_match);
    r = run({"update"});
    EXPECT_EQ(r.status, exit_usage);
}

// An update killed half-way loses nothing and doubles nothing: run again, it completes the book
// with every chapter once.
TEST_F(CliTest, CrashDuringUpdateThenRerun) {
    // Book 101 is downloaded and then grows by 60 chapters. A 40 ms delay per page keeps the
    // update slow enough to kill partway.
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = *lib.find(101);
    const std::string link = sites_->book_link(1, 101);
    CliRun r = run({"download", "--source", "1", "--merge", "--out", out_.string(), link});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const std::string book_file = r.out.substr(0, r.out.size() - 1);
    sites_->grow_book(101, 60);
    sites_->set_latency(std::chrono::milliseconds(40));
    sites_->reset_counts();

    // The update runs as the built program in a child process, so SIGKILL stops it without
    // warning. Its output goes to /dev/null, and exit status 127 marks a failed exec.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)!freopen("/dev/null", "w", stdout);
        (void)!freopen("/dev/null", "w", stderr);
        execl(TOVANI_CLI_PATH, TOVANI_CLI_PATH, "update", "--all", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waits at most 500 × 10 ms = 5 s for 15 chapter pages to be fetched, then kills the child.
    for (int i = 0; i < 500 && sites_->counts(1).of(demo::PageKind::chapter) < 15; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // WIFSIGNALED is true only if the child died from the signal; a normal exit means the update
    // finished before the kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the update ended before it could be killed";
    sites_->set_latency(std::chrono::milliseconds(0));

    // The rerun must finish the book: every chapter known and downloaded, and the book file
    // exactly the full book, each chapter once.
    r = run({"update", "--all"});
    ASSERT_EQ(r.status, exit_ok) << r.err;
    r = run({"shelf", "--json"});
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["known"], book.chapter_count + 60);
    EXPECT_EQ(rows[0]["downloaded"], book.chapter_count + 60);
    std::string bytes;
    ASSERT_TRUE(read_file(book_file, bytes));
    std::string expected;
    for (int n = 1; n <= book.chapter_count + 60; ++n) {
        expected +=
            lib.chapter_name(book, n) + "\r\n" + lib.expected_chapter_text(1, book, n) + "\r\n\r\n";
    }
    EXPECT_EQ(bytes, gbk_of(expected));
}

// The program killed in the middle of a download leaves only whole chapter files; the same
// command run again fetches the rest and completes the book.
TEST_F(CliTest, CrashDuringDownloadThenResume) {
    // The scale book is downloaded from source 1 with four threads and no merge, with 15 ms per
    // page, so the kill lands while chapter files are being written.
    const demo::DemoLibrary& lib = sites_->library();
    const demo::DemoBook& book = lib.scale_book();
    const std::string link = sites_->book_link(1, book.id);
    const std::vector<std::string> args{
        TOVANI_CLI_PATH, "download", "--source", "1",          "--threads", "4",           "--name",
        "万卷长河",      "--author", "造书匠",   "--no-merge", "--out",     out_.string(), link};
    sites_->set_latency(std::chrono::milliseconds(15));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // execv takes a null-terminated array of char*, hence the const_cast. The strings live in
        // args, which outlives the exec.
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        (void)!freopen("/dev/null", "w", stdout);
        (void)!freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const std::string book_dir = book_folder(out_.string(), book.title, book.author);
    const fs::path folder = book_dir;
    // Counts the .txt entries in the book folder, or 0 while the folder does not exist yet.
    auto chapter_files = [&] {
        int n = 0;
        if (fs::exists(folder)) {
            for (const auto& e : fs::directory_iterator(folder)) {
                n += e.path().extension() == ".txt";
            }
        }
        return n;
    };
    // Waits at most 400 × 10 ms = 4 s for 20 chapter files before the kill.
    for (int i = 0; i < 400 && chapter_files() < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Between 20 files and one fewer than the chapter count, so the kill came partway through.
    // Every file that exists must hold its chapter's full text, with no partly written file.
    const int before = chapter_files();
    ASSERT_GE(before, 20);
    ASSERT_LT(before, book.chapter_count);
    for (int n = 1; n <= book.chapter_count; ++n) {
        std::string bytes;
        const std::string path = chapter_file_path(book_dir, n, lib.chapter_name(book, n));
        if (fs::exists(path)) {
            ASSERT_TRUE(read_chapter_file(path, bytes));
            EXPECT_EQ(bytes, lib.expected_chapter_text(1, book, n)) << n;
        }
    }

    sites_->set_latency(std::chrono::milliseconds(0));
    // The same arguments without the program path, since run() puts the program name back in
    // front.
    std::vector<std::string> again(args.begin() + 1, args.end());
    const CliRun r = run(again);
    ASSERT_EQ(r.status, exit_ok) << r.err;
    // Exactly the files of the killed run count as complete, and the resumed run writes the rest.
    EXPECT_NE(r.err.find("already complete " + std::to_string(before)), std::string::npos) << r.err;
    EXPECT_EQ(chapter_files(), book.chapter_count);
    // Only the chapter files and the progress file are left: no temporaries of the killed run.
    int others = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        others += e.path().extension() != ".txt";
    }
    // One entry that is not a chapter file, the progress file, is allowed. A temporary from the
    // killed run would raise the count.
    EXPECT_EQ(others, 1);
    for (int n = 1; n <= book.chapter_count; ++n) {
        std::string bytes;
        ASSERT_TRUE(
            read_chapter_file(chapter_file_path(book_dir, n, lib.chapter_name(book, n)), bytes));
        ASSERT_EQ(bytes, lib.expected_chapter_text(1, book, n)) << n;
    }
}

} // namespace
} // namespace tovani::cli
