// The command line against sites on loopback written to misbehave: control characters and
// line breaks in what they serve, a pattern that backtracks without end, a certificate nobody
// vouches for, and the failures of this machine (a second run in the same book's folder, a
// file that cannot be written) told as such.

#include "cli/cli.h"
#include "cli/commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/cli/cli_run.h"
#include "tests/support/loopback_server.h"

namespace tovani::cli {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;

// A rule file for the site at HOST; SCHEME, VERIFY and SEARCH_PATTERN are filled in per test.
const char* const rule_text = R"rule(id = 9
name = "恶站"
scheme = "SCHEME"
host = "HOST"
probe_keyword = "星河"
VERIFY

[limits]
max_connections = 4
min_interval_ms = 0
page_timeout_s = 10

[search]
path = "/search?kw="
keyword_charset = "utf-8"
decode = "utf-8"
options = "strict"
shape = "one-per-match"
pattern = 'SEARCH_PATTERN'
link = { group = 1, base = "site-root" }
name = { group = 2 }
author = { group = 3 }

[chapters]
decode = "utf-8"
narrowing = { kind = "between", start = '<ul class="chapters">', end = "</ul>" }
pattern = '<li><a href="([^"]+)">([^<]*)</a></li>'
options = "strict"
rows = "per-match"
link = { group = 1, base = "site-root" }
name = { group = 2 }

[text]
decode = "utf-8"
start = '<div id="booktxt">'
end = "</div>"
replace = [["<p>", ""], ["</p>", "\r\n"]]

[details]
kind = "refused"
)rule";

const std::string row_pattern =
    R"re(<a class="title" href="([^"]+)">([^<]+)</a> <span class="writer">([^<]+)</span>)re";

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? text : text.replace(at, key.size(), value);
}

// The book: 20 chapters; chapter 3's name holds a NUL byte, chapter 5's a line break, and each
// chapter's text an escape sequence that clears the screen, a bell, a lone CR and a NUL.
void serve_book(LoopbackServer& site) {
    site.page("/search",
              R"(<a class="title" href="/book/1">星河</a> <span class="writer">某人</span>)");
    std::string list = "<ul class=\"chapters\">";
    for (int i = 1; i <= 20; ++i) {
        std::string name = "第" + std::to_string(i) + "章";
        if (i == 3) {
            name += std::string("名\0字", 7);
        } else if (i == 5) {
            name += "换\n行";
        }
        list += "<li><a href=\"/c/" + std::to_string(i) + "\">" + name + "</a></li>";
    }
    site.page("/book/1", "<html><title>星河_某人</title>" + list + "</ul></html>");
    for (int i = 1; i <= 20; ++i) {
        site.page("/c/" + std::to_string(i), "<div id=\"booktxt\"><p>第" + std::to_string(i) +
                                                 "段\x1b[2J清屏\x07铃\r覆盖</p><p>前" +
                                                 std::string("\0", 1) + "后</p></div>");
    }
}

class HostileSitesTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() /
                ("tovani-hostile-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "config" / "tovani" / "sources.d");
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home_); }

    // Writes the rule file for `site`; returns its path.
    fs::path write_rule(const LoopbackServer& site, bool https, const std::string& verify,
                        const std::string& search_pattern = row_pattern) {
        std::string text = rule_text;
        text = replaced(text, "SCHEME", https ? "https" : "http");
        text = replaced(text, "HOST", "127.0.0.1:" + std::to_string(site.port()));
        text = replaced(text, "VERIFY", verify);
        text = replaced(text, "SEARCH_PATTERN", search_pattern);
        const fs::path path = home_ / "config" / "tovani" / "sources.d" / "hostile.toml";
        std::ofstream(path) << text;
        return path;
    }

    std::vector<std::string> download_args(const LoopbackServer& site) {
        return {"download", "--source",    "9",         site.url("/book/1"),
                "--out",    home_ / "out", "--threads", "4"};
    }

    fs::path home_;
};

// What a site serves reaches the terminal without the control characters a terminal acts on;
// names stay one line each and a NUL byte neither cuts a page nor a name.
TEST_F(HostileSitesTest, ControlCharactersNeverReachTheTerminal) {
    LoopbackServer site;
    serve_book(site);
    write_rule(site, false, "");

    const CliRun read = run({"read", "--source", "9", site.url("/c/2")});
    ASSERT_EQ(read.status, exit_ok) << read.err;
    const std::string fffd = "\xEF\xBF\xBD";
    // The paragraph break (CR LF) is kept; ESC, BEL, the lone CR and the NUL are not.
    EXPECT_EQ(read.out, "第2段" + fffd + "[2J清屏" + fffd + "铃" + fffd + "覆盖\r\n前后\r\n\n");

    const CliRun chapters = run({"chapters", "--source", "9", site.url("/book/1")});
    ASSERT_EQ(chapters.status, exit_ok) << chapters.err;
    std::istringstream lines(chapters.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 21u) << chapters.out; // the header and 20 chapters, one line each
    EXPECT_NE(rows[3].find("第3章名字"), std::string::npos) << rows[3];
    EXPECT_NE(rows[5].find("第5章换 行"), std::string::npos) << rows[5];
    EXPECT_EQ(chapters.out.find('\x1b'), std::string::npos);
}

// A pattern that backtracks without end stops within its budget, and the failure names the
// rule file, the line and the key of the pattern.
TEST_F(HostileSitesTest, RunawayPatternNamesItsRuleFileAndLine) {
    LoopbackServer site;
    site.page("/search", std::string(500'000, 'a') + "\n=");
    const fs::path rule = write_rule(site, false, "", ".*.*=");

    const CliRun search = run({"search", "--source", "9", "星河"});
    EXPECT_EQ(search.status, exit_layout_changed) << search.err;
    EXPECT_NE(search.err.find(rule.string() + ":19 search.pattern"), std::string::npos)
        << search.err;
    EXPECT_EQ(search.err.find("搜索不到"), std::string::npos) << search.err;
}

// Certificates are checked unless the rule says the site is trusted: a self-signed one is a
// failure of its own kind, and verify_tls = false reads the same site.
TEST_F(HostileSitesTest, CertificatesAreCheckedUnlessTheRuleTrustsTheSite) {
    LoopbackServer site(LoopbackServer::Scheme::https);
    serve_book(site);
    struct Case {
        const char* verify;
        int status;
        const char* words;
    };
    for (const Case& c : {Case{"", exit_site_failed, "网站的证书无法验证"},
                          Case{"verify_tls = true", exit_site_failed, "网站的证书无法验证"},
                          Case{"verify_tls = false", exit_ok, ""}}) {
        SCOPED_TRACE(c.verify);
        write_rule(site, true, c.verify);
        const CliRun search = run({"search", "--source", "9", "星河"});
        EXPECT_EQ(search.status, c.status) << search.err;
        EXPECT_NE(search.err.find(c.words), std::string::npos) << search.err;
        if (c.status == exit_ok) {
            EXPECT_NE(search.out.find("星河"), std::string::npos) << search.out;
        }
    }
}

// A second download of the book while the first still runs in its folder refuses at once and
// says why; the first is not disturbed.
TEST_F(HostileSitesTest, SecondDownloadOfTheSameBookRefuses) {
    LoopbackServer site;
    serve_book(site);
    std::atomic<bool> hold{true};
    site.route("/c/20", [&hold](const test::SeenRequest&) {
        while (hold) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Reply::page("<div id=\"booktxt\"><p>末章</p></div>");
    });
    write_rule(site, false, "");

    CliRun first{};
    std::thread first_run([&] { first = run(download_args(site)); });
    // The first run holds the folder once it asks for the last chapter.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        bool asked = false;
        for (const test::SeenRequest& r : site.requests()) {
            asked = asked || r.target == "/c/20";
        }
        if (asked) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const CliRun second = run(download_args(site));
    hold = false;
    first_run.join();

    EXPECT_EQ(second.status, exit_no_match) << second.err;
    EXPECT_NE(second.err.find("这本书正在另一个下载中"), std::string::npos) << second.err;
    EXPECT_EQ(first.status, exit_ok) << first.err;
    EXPECT_NE(first.err.find("downloaded 20, already complete 0, failed 0 of 20"),
              std::string::npos)
        << first.err;
}

// A chapter file that cannot be written stops the download as this machine's failure, with
// the system's reason, instead of counting every later chapter as the site's failure. The run
// is a child process under a file size limit, the one write failure a test can cause anywhere.
TEST_F(HostileSitesTest, FileThatCannotBeWrittenStopsTheDownloadWithTheReason) {
    LoopbackServer site;
    serve_book(site);
    site.page("/c/7", "<div id=\"booktxt\"><p>" + std::string(200'000, 'x') + "</p></div>");
    write_rule(site, false, "");

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        const rlimit limit{100'000, 100'000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<std::string> args = download_args(site);
        args.insert(args.begin(), "tovani");
        std::ostringstream out, err;
        const int status = run_cli(args, out, err);
        const std::string text = err.str();
        (void)!write(pipe_fds[1], text.data(), text.size());
        _exit(status);
    }
    close(pipe_fds[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), exit_no_match) << err;
    EXPECT_NE(err.find("File too large (EFBIG)"), std::string::npos) << err;
    EXPECT_EQ(err.find("these chapters failed"), std::string::npos) << err;
}

} // namespace
} // namespace tovani::cli
