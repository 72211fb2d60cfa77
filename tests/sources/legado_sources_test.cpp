// Legado sources in the program: the store of imported sources and their numbers, the source
// table, and search, details, chapters and chapter text of a Legado source over loopback, with
// its failures in the program's kinds.

#include "sources/legado_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "legado/import.h"
#include "sources/book_details.h"
#include "sources/chapter_list.h"
#include "sources/chapter_text.h"
#include "sources/health_check.h"
#include "sources/legado_operations.h"
#include "sources/legado_runtime.h"
#include "sources/search.h"
#include "sources/search_all.h"
#include "sources/source_table.h"
#include "tests/support/loopback_server.h"

namespace tovani {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::LoopbackServer;
using test::Reply;

// A source of the Default syntax; ROOT becomes the test site's address.
const char* const site_source = R"({
  "bookSourceUrl": "ROOT", "bookSourceName": "测试源", "bookSourceGroup": "测试,小说",
  "enabledReview": true, "customKey": {"kept": [1, 2]},
  "searchUrl": "/search?q={{key}}",
  "ruleSearch": {"checkKeyWord": "星河", "bookList": "class.book", "name": "tag.a@text",
                 "author": "class.author@text", "bookUrl": "tag.a@href",
                 "kind": "class.kind@text", "lastChapter": "class.last@text",
                 "intro": "class.intro@text", "coverUrl": "tag.img@src",
                 "wordCount": "class.words@text"},
  "ruleBookInfo": {"name": "tag.h1@text", "author": "id.author@text", "intro": "id.intro@text",
                   "tocUrl": "id.toc@href"},
  "ruleToc": {"chapterList": "id.list@tag.li", "chapterName": "tag.a@text",
              "chapterUrl": "tag.a@href", "isVolume": "class.vol@text",
              "isVip": "class.vip@text"},
  "ruleContent": {"content": "id.content@html", "nextContentUrl": "id.next@href"}
})";

// Replaces every "ROOT" (four characters) in the text with the test site's address, searching from
// the start again after each replacement.
std::string with_root(std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) {
        text.replace(at, 4, root);
    }
    return text;
}

// Sets up the test site on the loopback server. The search route returns two books only when the
// query carries the encoded keyword, and a page without results otherwise.
void serve_site(LoopbackServer& server) {
    server.route("/search", [](const test::SeenRequest& r) {
        if (r.target.find("%E6%98%9F%E6%B2%B3") == std::string::npos) { // 星河
            return Reply::page("<div>没有结果</div>");
        }
        return Reply::page(R"(<div class="book"><a href="/book/1">星河渡舟</a>
          <span class="author">青衫客</span><span class="kind">玄幻</span>
          <span class="last">第二章</span><span class="intro">一叶扁舟</span>
          <img src="/cover/1.png"><span class="words">123456</span></div>
          <div class="book"><a href="/book/2">星河之外</a><span class="author">某人</span></div>)");
    });
    // The book page links to a table of contents. Its first item is a volume heading with no link,
    // and its third is marked VIP.
    server.page("/book/1", R"(<h1>星河渡舟</h1><p id="author">青衫客</p>
        <p id="intro">一叶扁舟，渡过星河。</p><a id="toc" href="/book/1/toc">目录</a>)");
    server.page("/book/1/toc", R"(<ul id="list"><li><span class="vol">1</span><a>第一卷</a></li>
        <li><a href="1.html">第一章</a></li>
        <li><a href="2.html">第二章</a><span class="vip">1</span></li></ul>)");
    // Chapter 1 is split over two pages: 1.html links on to 1_2.html, whose next link points at
    // 2.html, the following chapter.
    server.page(
        "/book/1/1.html",
        R"(<div id="content">第一段<br>第二段</div><a id="next" href="1_2.html">下一页</a>)");
    server.page("/book/1/1_2.html",
                R"(<div id="content">第三段</div><a id="next" href="2.html">下一章</a>)");
    server.page("/book/1/2.html", R"(<div id="content">第二章正文</div>)");
}

// The lines of a chapter text without their indentation, blank ones left out.
std::vector<std::string> lines_of(const std::string& text) {
    // Cuts the text at each CR LF and strips leading ideographic spaces from each line. Lines that
    // are empty or hold only spaces are dropped. When end reaches the text's size, at becomes size
    // + 2 and the loop stops, so a trailing CR LF adds at most one empty line, which is then
    // dropped. An empty text gives an empty list.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        while (line.starts_with("　")) {
            line.erase(0, std::string("　").size());
        }
        if (line.find_first_not_of(' ') != std::string::npos) {
            out.push_back(line);
        }
        at = end + 2;
    }
    return out;
}

// Each test gets its own temporary folder, named with the process id and the test name. The
// fixture's getenv points the configuration and data folders inside it, so the store, the cookie
// file and the source table never touch the user's own. store() and table() build fresh objects
// every time, so what one writes is read back through another, and persistence is tested along the
// way.
class LegadoSources : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tovani-legado-sources-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing the folder first means each test starts from an empty store.
        fs::remove_all(dir);
        fs::create_directories(dir);
        env["XDG_CONFIG_HOME"] = (dir / "config").string();
        env["XDG_DATA_HOME"] = (dir / "data").string();
        serve_site(server);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The returned pointers point into env's strings and stay valid while those entries are left
    // unchanged.
    Getenv getenv() {
        return [this](const char* name) -> const char* {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        };
    }
    std::string root() const { return server.url(""); }
    LegadoStore store() { return LegadoStore(legado_store_folder(getenv())); }
    SourceTable table() { return load_source_table(SourceTableOptions{.getenv = getenv()}); }
    // Looks a source up by its number in the given table, by default first_legado_id.
    const BookSource& legado_source(const SourceTable& t, int id = first_legado_id) {
        const BookSource* s = t.find(id);
        EXPECT_NE(s, nullptr) << id;
        return *s;
    }

    fs::path dir;
    std::map<std::string, std::string> env;
    LoopbackServer server;
};

// Imported sources are numbered from 101 in collection order. Rows are reported for every item,
// including the string and the object without bookSourceUrl, which are skipped with a reason.
// Source B builds its search URL with JavaScript, so it is runnable only when the flag passed to
// runnable or problem_texts is true. With the flag false it lists that as its problem.
TEST_F(LegadoSources, NumbersStayWithTheirSourceThroughReimportAndRemoval) {
    const std::string collection = R"([
      {"bookSourceUrl": "https://a.test", "bookSourceName": "A", "searchUrl": "/s?k={{key}}",
       "ruleToc": {"chapterList": "tag.li"}, "unknownKey": 7},
      {"bookSourceUrl": "https://b.test", "bookSourceName": "B",
       "searchUrl": "@js:'/s?k='+key", "ruleToc": {"chapterList": "tag.li"}},
      "not a source",
      {"bookSourceName": "no url"}
    ])";
    LegadoStore first = store();
    const LegadoImportReport report = first.import(collection, nullptr);
    ASSERT_TRUE(report.ok()) << report.error;
    ASSERT_EQ(report.rows.size(), 4u);
    EXPECT_EQ(report.rows[0].entry.id, 101);
    EXPECT_EQ(report.rows[1].entry.id, 102);
    EXPECT_TRUE(report.rows[0].imported);
    EXPECT_FALSE(report.rows[2].imported);
    EXPECT_FALSE(report.rows[3].imported);
    EXPECT_NE(report.rows[3].skip_reason.find("no bookSourceUrl"), std::string::npos);
    EXPECT_TRUE(report.rows[0].entry.runnable(false));
    EXPECT_FALSE(report.rows[1].entry.runnable(false));
    EXPECT_TRUE(report.rows[1].entry.runnable(true));
    EXPECT_EQ(report.rows[1].entry.problem_texts(false),
              std::vector<std::string>{"JavaScript in searchUrl"});
    EXPECT_TRUE(report.rows[1].entry.problem_texts(true).empty());

    // Another store of the same folder reads what the first wrote.
    std::string error;
    // The removal goes through one store object, and a second object of the same folder must no
    // longer find 101.
    ASSERT_TRUE(store().remove(101, error)) << error;
    LegadoStore second = store();
    EXPECT_FALSE(second.find(101));
    // C is new and gets 103, since the removed 101 is not handed out again. B has a known URL, so
    // it keeps 102 and is marked replaced. A's URL had 101 before, so it gets 101 back. It is not
    // marked replaced because it was no longer stored.
    const LegadoImportReport again = second.import(R"([
      {"bookSourceUrl": "https://c.test", "bookSourceName": "C", "searchUrl": "/s",
       "ruleToc": {"chapterList": "tag.li"}},
      {"bookSourceUrl": "https://b.test", "bookSourceName": "B2", "searchUrl": "/s",
       "ruleToc": {"chapterList": "tag.li"}},
      {"bookSourceUrl": "https://a.test", "bookSourceName": "A again", "searchUrl": "/s",
       "ruleToc": {"chapterList": "tag.li"}, "anotherKey": {"x": [1, "二"]}}
    ])",
                                                   nullptr);
    ASSERT_TRUE(again.ok());
    // A new source never takes a number that was used; known ones keep theirs.
    EXPECT_EQ(again.rows[0].entry.id, 103);
    EXPECT_EQ(again.rows[1].entry.id, 102);
    EXPECT_TRUE(again.rows[1].replaced);
    EXPECT_EQ(again.rows[2].entry.id, 101);
    EXPECT_FALSE(again.rows[2].replaced);
    // These checks rely on entries coming back in number order: 101, 102, 103.
    const std::vector<LegadoEntry> entries = store().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "B2");
    EXPECT_TRUE(entries[1].runnable(false));

    // Disabling is written to disk, and the stored JSON of the source carries "enabled": false.
    ASSERT_TRUE(store().set_enabled(103, false, error)) << error;
    LegadoStore third = store();
    EXPECT_FALSE(third.find(103)->enabled);
    EXPECT_EQ(json::parse(third.source_json(103))["enabled"], false);

    // sources.json is a collection a Legado reader imports, unknown keys and all.
    std::ifstream in(fs::path(legado_store_folder(getenv())) / "sources.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const legado::ImportResult read = legado::import_collection(text);
    ASSERT_TRUE(read.ok()) << read.error;
    ASSERT_EQ(read.sources.size(), 3u);
    EXPECT_EQ(read.sources[0]->fields.name, "A again");
    EXPECT_EQ(read.sources[2]->fields.enabled, false);
    EXPECT_EQ(json::parse(third.source_json(101))["anotherKey"],
              json::parse(R"({"x": [1, "二"]})"));
    EXPECT_EQ(json::parse(third.source_json(102))["bookSourceName"], "B2");
}

// Each input is something other than a collection of sources: HTML, a JSON object that is no
// source, a number, and a list of collection URLs, which is not fetched since no fetcher is
// passed. Each must fail with no rows and leave sources.json the same byte for byte.
TEST_F(LegadoSources, InputThatIsNoCollectionChangesNothing) {
    ASSERT_TRUE(store().import(with_root(site_source, root()), nullptr).ok());
    const std::string folder = legado_store_folder(getenv());
    std::ifstream before_file(folder + "/sources.json");
    const std::string before((std::istreambuf_iterator<char>(before_file)), {});
    for (const char* input : {"<html>not json</html>", R"({"name": "a book"})", "42",
                              R"({"sourceUrls": ["https://nowhere.test/a.json"]})"}) {
        const LegadoImportReport r = store().import(input, nullptr);
        EXPECT_FALSE(r.ok()) << input;
        EXPECT_TRUE(r.rows.empty());
    }
    std::ifstream after_file(folder + "/sources.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_file)), {}), before);
    EXPECT_EQ(store().entries().size(), 1u);
}

// A single source object is accepted as well as an array.
TEST_F(LegadoSources, TableHoldsTheEnabledOnesAsLegadoKind) {
    LegadoStore s = store();
    ASSERT_TRUE(s.import(with_root(site_source, root()) + "", nullptr).ok());
    ASSERT_TRUE(s.import(R"({"bookSourceUrl": "https://off.test:8443/#x", "bookSourceName": "",
                             "searchUrl": "/s", "ruleToc": {"chapterList": "li"}})",
                         nullptr)
                    .ok());
    // The table shows enabled Legado sources as kind legado next to the built-in ones. The host is
    // the bookSourceUrl's host and port without scheme or fragment, and checkKeyWord becomes
    // probe_keyword.
    SourceTable t = table();
    const BookSource& on = legado_source(t);
    EXPECT_EQ(on.kind(), SourceKind::legado);
    EXPECT_EQ(on.rule.name, "测试源");
    EXPECT_EQ(on.host, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(on.rule.probe_keyword, "星河");
    EXPECT_TRUE(on.usable());
    EXPECT_EQ(t.find(1)->kind(), SourceKind::builtin);
    ASSERT_NE(t.find(102), nullptr);
    EXPECT_EQ(t.find(102)->host, "off.test:8443");
    EXPECT_EQ(t.find(102)->rule.name, "https://off.test:8443/#x"); // no name: its URL

    // The table is read when table() is called, so after a source is disabled, a new table leaves
    // it out.
    std::string error;
    ASSERT_TRUE(store().set_enabled(102, false, error));
    EXPECT_EQ(table().find(102), nullptr);
    EXPECT_NE(table().find(101), nullptr);
}

// Follows one book through search, details, chapter list and chapter text against the test site.
// Hits are numbered from 1, links and covers are made absolute against the source URL, and a word
// count of 123456 is shown as "12.3万字".
TEST_F(LegadoSources, SearchDetailsChaptersAndTextOfALegadoBook) {
    ASSERT_TRUE(store().import(with_root(site_source, root()), nullptr).ok());
    const SourceTable t = table();
    const BookSource& s = legado_source(t);

    const SearchOutcome found = search_source(s, "星河");
    ASSERT_TRUE(found.outcome.ok()) << found.outcome.reason;
    ASSERT_EQ(found.hits.size(), 2u);
    const SearchHit& hit = found.hits[0];
    EXPECT_EQ(hit.number, 1);
    EXPECT_EQ(hit.name, "星河渡舟");
    EXPECT_EQ(hit.author, "青衫客");
    EXPECT_EQ(hit.link, root() + "/book/1");
    EXPECT_EQ(hit.kind, "玄幻");
    EXPECT_EQ(hit.last_chapter, "第二章");
    EXPECT_EQ(hit.intro, "一叶扁舟");
    EXPECT_EQ(hit.cover_url, root() + "/cover/1.png");
    EXPECT_EQ(hit.word_count, "12.3万字");
    EXPECT_EQ(found.hits[1].number, 2);

    const DetailsOutcome details = request_book_details(s, hit);
    ASSERT_TRUE(details.details) << details.outcome.reason;
    EXPECT_EQ(details.details->title, "星河渡舟");
    EXPECT_EQ(details.details->description, "一叶扁舟，渡过星河。");
    EXPECT_EQ(details.details->toc_url, root() + "/book/1/toc");

    // From here on, a fetch of the book page fails the test, so list_chapters must reuse the book
    // page the details request already read. It still returns the title and details from it.
    server.route("/book/1", [](const test::SeenRequest&) {
        ADD_FAILURE() << "the book page is read once";
        return Reply::page("");
    });
    // The volume heading is counted as an entry, so the VIP chapter is number 3.
    const ChapterListResult list = list_chapters(s, hit.link);
    ASSERT_EQ(list.status, ChapterListStatus::ok) << list.outcome.reason;
    ASSERT_EQ(list.chapters.size(), 3u);
    EXPECT_EQ(list.chapters[0].name, "第一卷");
    EXPECT_TRUE(list.chapters[0].volume);
    EXPECT_EQ(list.chapters[1].link, root() + "/book/1/1.html");
    EXPECT_FALSE(list.chapters[1].vip);
    EXPECT_TRUE(list.chapters[2].vip);
    EXPECT_EQ(list.chapters[2].number, 3);
    EXPECT_EQ(list.book_title, "星河渡舟");
    ASSERT_TRUE(list.details);
    EXPECT_EQ(list.details->author, "青衫客");

    // Chapter 1's second page leads to chapter 2, where its text stops.
    const ChapterRead read =
        read_chapter(s, list.chapters[1], network_fetchers(), std::chrono::seconds(10));
    ASSERT_TRUE(read.result.outcome.ok()) << read.result.outcome.reason;
    EXPECT_EQ(lines_of(read.result.text), (std::vector<std::string>{"第一段", "第二段", "第三段"}));
    EXPECT_EQ(read.http_status, 200);
    // Checks each LF in the text for a CR directly before it.
    for (std::size_t at = read.result.text.find('\n'); at != std::string::npos;
         at = read.result.text.find('\n', at + 1)) {
        EXPECT_TRUE(at > 0 && read.result.text[at - 1] == '\r') << "lines end in CR LF";
    }

    // A link alone, in a process that never listed its book.
    const SourceTable fresh = table();
    const ChapterTextResult lone =
        fetch_chapter_text(legado_source(fresh), root() + "/book/1/2.html");
    ASSERT_TRUE(lone.outcome.ok()) << lone.outcome.reason;
    EXPECT_EQ(lines_of(lone.text), std::vector<std::string>{"第二章正文"});
}

// Maps each Legado failure on a real request to the program's outcome kinds. An empty search is
// no_match, a JavaScript search URL is not_runnable and names searchUrl, and an empty table of
// contents is layout_changed and names the rule field. A 503 with Retry-After is blocked, with its
// status and delay kept, and a closed port is unreachable with status 0.
TEST_F(LegadoSources, FailuresInTheProgramsKinds) {
    ASSERT_TRUE(store().import(with_root(site_source, root()), nullptr).ok());
    ASSERT_TRUE(store()
                    .import(R"({"bookSourceUrl": "http://127.0.0.1:9/js", "bookSourceName": "JS",
                                "searchUrl": "@js:'/s?q='+key",
                                "ruleToc": {"chapterList": "tag.li"}})",
                            nullptr)
                    .ok());
    server.route("/busy.html", [](const test::SeenRequest&) {
        Reply r = Reply::page("<p>稍后再来</p>");
        r.status = 503;
        r.headers = {{"Retry-After", "7"}};
        return r;
    });
    server.route("/empty-toc", [](const test::SeenRequest&) {
        return Reply::page(R"(<h1>空书</h1><a id="toc" href="/nothing-listed">目录</a>)");
    });
    server.page("/nothing-listed", "<ul id=\"list\"></ul>");
    const SourceTable t = table();
    const BookSource& s = legado_source(t);

    const SearchOutcome none = search_source(s, "没有");
    EXPECT_EQ(none.outcome.kind, OutcomeKind::no_match) << none.outcome.reason;

    const SearchOutcome js = search_source(legado_source(t, 102), "星河");
    EXPECT_EQ(js.outcome.kind, OutcomeKind::not_runnable) << js.outcome.reason;
    EXPECT_NE(js.outcome.reason.find("searchUrl"), std::string::npos) << js.outcome.reason;

    const ChapterListResult empty = list_chapters(s, root() + "/empty-toc");
    EXPECT_EQ(empty.outcome.kind, OutcomeKind::layout_changed) << empty.outcome.reason;
    EXPECT_NE(empty.outcome.reason.find("ruleToc.chapterList"), std::string::npos)
        << empty.outcome.reason;

    const ChapterRead busy =
        read_chapter(s, {.number = 1, .name = "x", .link = root() + "/busy.html"},
                     network_fetchers(), std::chrono::seconds(10));
    EXPECT_EQ(busy.result.outcome.kind, OutcomeKind::blocked) << busy.result.outcome.reason;
    EXPECT_EQ(busy.http_status, 503);
    EXPECT_EQ(busy.retry_after, std::chrono::seconds(7));

    // unused_port gives a port nothing listens on, so the connection is refused.
    const std::string gone = "http://127.0.0.1:" + std::to_string(test::unused_port());
    const ChapterRead refused = read_chapter(s, {.number = 1, .name = "x", .link = gone + "/1"},
                                             network_fetchers(), std::chrono::seconds(10));
    EXPECT_EQ(refused.result.outcome.kind, OutcomeKind::unreachable);
    EXPECT_EQ(refused.http_status, 0);

    // The rule sources' chapter_text_of cannot read a Legado chapter from one page.
    FetchedPage page;
    page.body = "<div id=\"content\">x</div>";
    page.status = 200;
    EXPECT_EQ(chapter_text_of(s, page).outcome.kind, OutcomeKind::not_runnable);
}

// A Legado failure kind maps to an outcome kind, sometimes depending on the HTTP status or the
// step. 403 and 429 count as blocked while 404 stays http_error, and no_match is a plain no_match
// when searching or exploring but layout_changed when listing chapters. The reason is the
// failure's own text, and the HTTP status is passed through unchanged.
TEST(LegadoOutcome, EveryFailureKindHasAnHonestKind) {
    using legado::FailureKind;
    struct Case {
        FailureKind failure;
        int status;
        LegadoStep step;
        OutcomeKind expected;
    };
    const Case cases[] = {
        {FailureKind::unreachable, 0, LegadoStep::text, OutcomeKind::unreachable},
        {FailureKind::timed_out, 0, LegadoStep::search, OutcomeKind::unreachable},
        {FailureKind::too_large, 200, LegadoStep::text, OutcomeKind::bad_response},
        {FailureKind::http_error, 404, LegadoStep::chapters, OutcomeKind::http_error},
        {FailureKind::http_error, 429, LegadoStep::text, OutcomeKind::blocked},
        {FailureKind::http_error, 403, LegadoStep::search, OutcomeKind::blocked},
        {FailureKind::redirect_loop, 0, LegadoStep::details, OutcomeKind::http_error},
        {FailureKind::bad_url, 0, LegadoStep::text, OutcomeKind::layout_changed},
        {FailureKind::no_match, 200, LegadoStep::search, OutcomeKind::no_match},
        {FailureKind::no_match, 200, LegadoStep::explore, OutcomeKind::no_match},
        {FailureKind::no_match, 200, LegadoStep::chapters, OutcomeKind::layout_changed},
        {FailureKind::empty_content, 200, LegadoStep::text, OutcomeKind::layout_changed},
        {FailureKind::rule_failed, 200, LegadoStep::search, OutcomeKind::layout_changed},
        {FailureKind::not_runnable, 0, LegadoStep::search, OutcomeKind::not_runnable},
        {FailureKind::script_failed, 0, LegadoStep::text, OutcomeKind::script_failed},
        {FailureKind::cancelled, 0, LegadoStep::text, OutcomeKind::cancelled},
    };
    for (const Case& c : cases) {
        const legado::Failure f{.kind = c.failure,
                                .source = "源",
                                .step = "TOC page 1",
                                .field = "ruleToc.chapterList",
                                .detail = "why",
                                .http_status = c.status};
        const Outcome o = legado_outcome(f, c.step);
        EXPECT_EQ(outcome_name(o.kind), std::string(outcome_name(c.expected)))
            << legado::failure_kind_name(c.failure) << " " << c.status;
        EXPECT_EQ(o.http_status, c.status);
        EXPECT_EQ(o.reason, f.text());
    }
}

// The same source is imported twice, and the second copy points at a server whose search never
// answers. Its URL differs, so it gets number 102. With max_in_flight 1 the sources run one after
// another, so on_source sees 101 and then 102. The 500 ms per-source limit turns the silent one
// into an unreachable result that says "timed out", well inside the overall 30 seconds, while the
// hits of 101 are still returned.
TEST_F(LegadoSources, AllSourcesAnswerAsTheyComeWithinTheirOwnDeadline) {
    ASSERT_TRUE(store().import(with_root(site_source, root()), nullptr).ok());
    LoopbackServer slow;
    slow.route("/search", [](const test::SeenRequest&) { return Reply::silence(); });
    const std::string slow_root = slow.url("");
    ASSERT_TRUE(store().import(with_root(site_source, slow_root), nullptr).ok());
    const SourceTable t = table();
    const std::vector<const BookSource*> sources{&legado_source(t, 101), &legado_source(t, 102)};

    std::mutex seen_mutex;
    std::vector<int> seen;
    const AllSearchOutcome all =
        search_all_sources(sources, "星河",
                           SearchAllOptions{.time_limit = std::chrono::seconds(30),
                                            .source_time_limit = std::chrono::milliseconds(500),
                                            .max_in_flight = 1,
                                            .on_source = [&](const SourceSearch& s) {
                                                // The lock keeps the pushes to seen in order,
                                                // whatever thread calls on_source.
                                                std::lock_guard lock(seen_mutex);
                                                seen.push_back(s.source);
                                            }});
    EXPECT_EQ(seen, (std::vector<int>{101, 102}));
    ASSERT_EQ(all.per_source.size(), 2u);
    EXPECT_TRUE(all.per_source[0].result.outcome.ok());
    EXPECT_EQ(all.per_source[1].result.outcome.kind, OutcomeKind::unreachable);
    EXPECT_NE(all.per_source[1].result.outcome.reason.find("timed out"), std::string::npos)
        << all.per_source[1].result.outcome.reason;
    ASSERT_EQ(all.hits.size(), 2u);
    EXPECT_EQ(all.hits[0].source, 101);
    EXPECT_EQ(all.hits[0].hit.name, "星河渡舟");
}

// The health check searches with checkKeyWord, then lists chapters and reads a chapter's text.
TEST_F(LegadoSources, HealthCheckSearchesTheCheckKeyword) {
    ASSERT_TRUE(store().import(with_root(site_source, root()), nullptr).ok());
    const SourceTable t = table();
    const HealthReport r = check_source_health(legado_source(t));
    EXPECT_EQ(r.keyword, "星河");
    EXPECT_TRUE(r.passed()) << step_text(r.search) << " / " << step_text(r.chapters) << " / "
                            << step_text(r.text);
    // The list opens with a volume heading, which has no text: the check reads 第一章.
    EXPECT_EQ(server.last_request().target, "/book/1/1_2.html");
}

TEST_F(LegadoSources, CookiesAreKeptAcrossRuns) {
    ASSERT_TRUE(store().import(with_root(site_source, root()), nullptr).ok());
    // The site sets a cookie only on a request that carries none. Its one-hour Max-Age keeps it
    // alive through the test.
    server.route("/search", [](const test::SeenRequest& r) {
        Reply reply = Reply::page("<div>没有结果</div>");
        if (r.header("Cookie").empty()) {
            reply.headers = {{"Set-Cookie", "visitor=42; Max-Age=3600; Path=/"}};
        }
        return reply;
    });
    {
        const SourceTable t = table();
        search_source(legado_source(t), "甲");
    }
    EXPECT_TRUE(fs::exists(legado_cookie_file(getenv())));
    // A table loaded later must send the stored cookie with its first request.
    const SourceTable later = table();
    search_source(legado_source(later), "乙");
    EXPECT_EQ(server.last_request().header("Cookie"), "visitor=42");
}

} // namespace
} // namespace tovani
