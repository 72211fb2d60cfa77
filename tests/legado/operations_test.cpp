// Search, book info, TOC and content end to end on small sites answered by a scripted
// transport, one per rule dialect, and the failures each step reports.

#include "legado/engine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "legado/import.h"
#include "tests/legado/scripted_transport.h"
#include "text/encoding.h"

namespace tovani::legado {
namespace {

using test::ScriptedTransport;

// Imports a one-source collection for a test. A failed import, a count other than one, or any
// problem the importer attaches to the source is recorded as a test failure. at(0) throws
// std::out_of_range when nothing was imported, so a broken fixture ends the test instead of
// running on with no source.
std::shared_ptr<const Source> source_of(const std::string& json) {
    ImportResult result = import_collection(json);
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.sources.size(), 1u);
    for (const Problem& p : result.sources.at(0)->problems) {
        ADD_FAILURE() << "unexpected problem: " << p.text();
    }
    return result.sources.at(0);
}

// Collects every trace event the engine reports, in arrival order. The lock serialises appends, so
// calls made from several threads at once cannot race on the vector. The test reads events only
// after the engine call has returned.
struct Recorder : TraceObserver {
    std::mutex mutex;
    std::vector<TraceEvent> events;
    void on_event(const TraceEvent& e) override {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
};

// ---- A site read with the Default syntax.

const char* const default_source = R"j({
  "bookSourceUrl": "https://d.test",
  "bookSourceName": "Default site",
  "searchUrl": "/search?q={{key}}&p={{page}}",
  "ruleSearch": {"bookList": "class.result@tag.li", "name": "tag.a.0@text",
                 "author": "class.author@text", "bookUrl": "tag.a.0@href",
                 "kind": "class.tag@text", "wordCount": "class.words@text",
                 "coverUrl": "tag.img@src", "intro": "class.intro@html"},
  "ruleBookInfo": {"name": "id.info@tag.h1@text", "author": "id.info@tag.p.0@text",
                   "intro": "id.intro@html", "tocUrl": "text.目录@href",
                   "lastChapter": "id.info@tag.p.1@text##最新："},
  "ruleToc": {"chapterList": "id.list@tag.dd", "chapterName": "tag.a@text",
              "chapterUrl": "tag.a@href", "isVolume": "class.vol@text"},
  "ruleContent": {"content": "id.content@html", "replaceRegex": "##广告.*"}
})j";

// Scripts every page the Default-syntax walk needs: a result list with one duplicate book link and
// one row without a name, the book page, a TOC with a volume row, a repeated chapter URL and a
// blank chapter name, and the page of the second chapter.
void serve_default_site(ScriptedTransport& t) {
    // The expected URL has the key percent-encoded as UTF-8 and {{page}} replaced by 1, the first
    // search page.
    t.page("https://d.test/search?q=%E6%96%97%E7%A0%B4&p=1", R"(<ul class="result">
      <li><a href="/book/1/">斗破苍穹 </a><span class="author">作者：天蚕土豆</span>
          <span class="tag">玄幻</span><span class="tag">热血</span><span class="words">12345</span>
          <img src="/cover/1.jpg"><div class="intro"><p>第一段</p><p>第二&amp;段</p></div></li>
      <li><a href="/book/2/">斗破同人</a><span class="author">某人</span></li>
      <li><a href="/book/1/">斗破苍穹（重复）</a></li>
      <li><a href="/book/3/"></a></li>
    </ul>)");
    // The second <p> carries the 最新： label that the ## part of the lastChapter rule removes. The
    // 目录 link is what text.目录@href finds.
    t.page("https://d.test/book/1/", R"(<div id="info"><h1>斗破苍穹</h1><p>作者：天蚕土豆</p>
      <p>最新：第三章</p></div><div id="intro">简介<br>两行</div>
      <a href="/book/1/list.html">目录</a>)");
    t.page("https://d.test/book/1/list.html", R"(<dl id="list">
      <dd><span class="vol">1</span><a>第一卷</a></dd>
      <dd><a href="1.html">第一章</a></dd>
      <dd><a href="2.html">第二章</a></dd>
      <dd><a href="1.html">第一章（重复）</a></dd>
      <dd><a href="3.html"> </a></dd>
    </dl>)");
    // Content cleaning has three things to handle here: leading &nbsp; entities, an image known
    // only by data-src, and a trailing ad line.
    t.page("https://d.test/book/1/2.html", R"(<div id="content">&nbsp;&nbsp;第一行<br>
      第二行 <img data-src="/img/p.png"><br>广告：看更多</div>)");
}

TEST(Operations, DefaultSyntaxSiteFromSearchToContent) {
    ScriptedTransport transport;
    serve_default_site(transport);
    Recorder trace;
    // The recorder is attached as the observer so the request count can be checked at the end.
    Engine engine({.transport = &transport, .observer = &trace});
    auto source = source_of(default_source);

    auto rows = engine.search(*source, "斗破");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    // Four list items give two rows. The third item repeats /book/1/ and is dropped while the
    // first occurrence stays. The fourth has an empty name and is dropped.
    ASSERT_EQ(rows.value().size(), 2u) << "duplicates and nameless rows dropped";
    const SearchRow& first = rows.value()[0];
    EXPECT_EQ(first.name, "斗破苍穹");
    // The author element reads 作者： followed by the name, yet the row holds only the name after the
    // label.
    EXPECT_EQ(first.author, "天蚕土豆");
    EXPECT_EQ(first.link, "https://d.test/book/1/");
    // Each element the kind rule matches becomes one entry, and the entries are joined by commas:
    // two tag spans give two entries.
    EXPECT_EQ(first.kind, "玄幻,热血");
    // Word counts are shown in units of ten thousand with one decimal: 12345 / 10000 = 1.2345,
    // written as 1.2 with the 万字 suffix.
    EXPECT_EQ(first.word_count, "1.2万字");
    EXPECT_EQ(first.cover_url, "https://d.test/cover/1.jpg");
    // Each <p> of the intro becomes a line starting with two ideographic spaces. The lines are
    // joined by \n and &amp; is decoded to &.
    EXPECT_EQ(first.intro, "　　第一段\n　　第二&段");
    EXPECT_EQ(rows.value()[1].author, "某人");

    // The Book found by search is copied, and the same value is passed to book_info, toc and
    // content. The TOC step then reads the list page whose link book_info found on the book page.
    Book book = *first.book;
    auto details = engine.book_info(*source, book);
    ASSERT_TRUE(details.ok()) << details.failure().text();
    EXPECT_EQ(details.value().title, "斗破苍穹");
    EXPECT_EQ(details.value().latest_chapter, "第三章");
    // A <br> splits the description into lines just as paragraphs do, and each line is indented
    // the same way.
    EXPECT_EQ(details.value().description, "　　简介\n　　两行");
    // The relative href of the 目录 link is resolved against the book page URL, not against the site
    // root.
    EXPECT_EQ(details.value().toc_url, "https://d.test/book/1/list.html");

    auto chapters = engine.toc(*source, book);
    ASSERT_TRUE(chapters.ok()) << chapters.failure().text();
    // Five rows give three. The first of the two entries for 1.html is dropped, and so is the
    // entry whose name is only a space. The volume row stays although it has no link.
    ASSERT_EQ(chapters.value().size(), 3u);
    const auto& c = chapters.value();
    EXPECT_EQ(c[0].name, "第一卷");
    EXPECT_TRUE(c[0].volume);
    EXPECT_EQ(c[1].name, "第二章") << "the last of two equal URLs stays, in its place";
    EXPECT_EQ(c[1].link, "https://d.test/book/1/2.html");
    EXPECT_EQ(c[2].name, "第一章（重复）");
    // Numbers are positions in the filtered list, counted from 1. The kept repeat of 1.html is
    // third after filtering, so it is chapter 3.
    EXPECT_EQ(c[2].number, 3);

    // Index 1 picks 第二章 from the filtered list; its link is the 2.html page scripted above.
    auto text = engine.content(*source, book, c, 1);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    EXPECT_EQ(text.value().title, "第二章");
    // The leading &nbsp; spaces give way to the indent, and the replaceRegex removes everything
    // from the ad word onward. The data-src attribute becomes an absolute src.
    EXPECT_EQ(text.value().text, "　　第一行\n　　第二行 <img src=\"https://d.test/img/p.png\">");

    // The trace saw each request and the list counts.
    int requests = 0;
    // Search, book page, TOC page and content page are one request each, which gives 4. Other
    // event kinds are not counted.
    for (const TraceEvent& e : trace.events) {
        requests += e.kind == TraceEvent::Kind::request ? 1 : 0;
    }
    EXPECT_EQ(requests, 4);
}

// ---- The same shape in @CSS:, XPath and JSONPath, and AllInOne.

TEST(Operations, CssAndXPathSites) {
    ScriptedTransport transport;
    // The book page below also holds the chapter table. With no tocUrl rule in the source, the
    // chapters are read from that page.
    transport.page("https://c.test/s?k=x",
                   R"(<div class="r"><h3><a href="/b/9">九</a></h3></div>)");
    transport.page("https://c.test/b/9", R"(<table><tr><td><a href="/c/1">一</a></td>
      <td><a href="/c/2">二</a></td></tr></table><div id="t">正文</div>)");
    transport.page("https://c.test/c/2", R"(<div id="t"><p>甲</p><p>乙</p></div>)");
    Engine engine({.transport = &transport});
    // The search rules use the @CSS: prefix. The TOC rules start with // and are read as XPath
    // without a prefix, and the content rule names @XPath: explicitly.
    auto css = source_of(R"j({"bookSourceUrl":"https://c.test","searchUrl":"/s?k={{key}}",
      "ruleSearch":{"bookList":"@CSS:div.r","name":"@CSS:h3 a@text","bookUrl":"@CSS:h3 a@href"},
      "ruleToc":{"chapterList":"//td/a","chapterName":"//text()","chapterUrl":"//@href"},
      "ruleContent":{"content":"@XPath://div[@id='t']/p/text()"}})j");
    auto rows = engine.search(*css, "x");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    ASSERT_EQ(rows.value().size(), 1u);
    Book book = *rows.value()[0].book;
    // Book info succeeds even though the source has no ruleBookInfo at all.
    ASSERT_TRUE(engine.book_info(*css, book).ok());
    auto chapters = engine.toc(*css, book);
    ASSERT_TRUE(chapters.ok()) << chapters.failure().text();
    ASSERT_EQ(chapters.value().size(), 2u);
    EXPECT_EQ(chapters.value()[1].link, "https://c.test/c/2");
    auto text = engine.content(*css, book, chapters.value(), 1);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    // Each text() node becomes a line; here only the second line gets the two-space indent.
    EXPECT_EQ(text.value().text, "甲\n　　乙");
}

TEST(Operations, JsonApiSite) {
    ScriptedTransport transport;
    // The Content-Type of every page below marks it as JSON, so unprefixed rules such as title are
    // read as JSON paths.
    const HeaderList json{{"Content-Type", "application/json"}};
    transport.page("https://api.test/search?kw=%E4%B9%A6",
                   R"({"code":0,"data":[{"title":"书甲","author":"某","id":7,"count":900},
                      {"title":"书乙","author":"另","id":8}]})",
                   json);
    transport.page("https://api.test/book/7",
                   R"({"data":{"book":{"name":"书甲","desc":"<p>简介</p>","tags":["a","b"]}}})",
                   json);
    transport.page("https://api.test/book/7/toc",
                   R"({"list":[{"t":"一","cid":70,"vip":0},{"t":"二","cid":71,"vip":1}]})", json);
    transport.page("https://api.test/chapter/71", R"({"data":{"content":"第一句\n第二句"}})", json);
    Engine engine({.transport = &transport});
    // ruleBookInfo.init narrows the page to $.data.book before the other book-info rules run.
    // tocUrl is a template whose result, the book name, is rewritten by the ## part into the TOC
    // path.
    auto source =
        source_of(R"j({"bookSourceUrl":"https://api.test","searchUrl":"/search?kw={{key}}",
      "ruleSearch":{"bookList":"$.data[*]","name":"title","author":"$.author",
                    "bookUrl":"/book/{$.id}","wordCount":"count"},
      "ruleBookInfo":{"init":"$.data.book","name":"name","intro":"desc","kind":"$.tags[*]",
                      "tocUrl":"{{$.name}}##书甲##/book/7/toc"},
      "ruleToc":{"chapterList":"$.list[*]","chapterName":"t","chapterUrl":"/chapter/{$.cid}",
                 "isVip":"vip"},
      "ruleContent":{"content":"$.data.content"}})j");
    auto rows = engine.search(*source, "书");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    ASSERT_EQ(rows.value().size(), 2u);
    // bookUrl embeds {$.id} of each item, and the result is resolved against the source URL.
    EXPECT_EQ(rows.value()[0].link, "https://api.test/book/7");
    // Counts under ten thousand keep their digits and get only the 字 suffix; compare 12345 in the
    // Default-syntax test.
    EXPECT_EQ(rows.value()[0].word_count, "900字");
    Book book = *rows.value()[0].book;
    auto details = engine.book_info(*source, book);
    ASSERT_TRUE(details.ok()) << details.failure().text();
    // The two values of $.tags[*] are joined by a comma.
    EXPECT_EQ(details.value().kind, "a,b");
    EXPECT_EQ(details.value().description, "　　简介");
    // {{$.name}} gives 书甲, which the ## part replaces with /book/7/toc. That path is then resolved
    // against the source URL.
    EXPECT_EQ(details.value().toc_url, "https://api.test/book/7/toc");
    auto chapters = engine.toc(*source, book);
    ASSERT_TRUE(chapters.ok()) << chapters.failure().text();
    ASSERT_EQ(chapters.value().size(), 2u);
    // The vip values 0 and 1 become false and true.
    EXPECT_FALSE(chapters.value()[0].vip);
    EXPECT_TRUE(chapters.value()[1].vip);
    auto text = engine.content(*source, book, chapters.value(), 1);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    // The \n already in the JSON text splits the lines. The second line gets the indent; the first
    // does not.
    EXPECT_EQ(text.value().text, "第一句\n　　第二句");
}

TEST(Operations, AllInOneSearch) {
    ScriptedTransport transport;
    transport.page(
        "https://a.test/s/k",
        R"(<a href="/book/1/">One</a> by <i>A</i><a href="/book/2/">Two</a> by <i>B</i>)");
    Engine engine({.transport = &transport});
    // A bookList that starts with ':' is an AllInOne regex. $1, $2 and $3 in the field rules name
    // its capture groups, and each match gives one row.
    auto source = source_of(R"j({"bookSourceUrl":"https://a.test","searchUrl":"/s/{{key}}",
      "ruleSearch":{"bookList":":<a href=\"(/book/\\d+)/\">([^<]+)</a> by <i>(\\w)</i>",
                    "name":"$2","author":"$3","bookUrl":"$1"},
      "ruleToc":{"chapterList":"li"}})j");
    auto rows = engine.search(*source, "k");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    ASSERT_EQ(rows.value().size(), 2u);
    EXPECT_EQ(rows.value()[1].name, "Two");
    EXPECT_EQ(rows.value()[1].author, "B");
    // Group 1 stops before the trailing slash, so the link has none.
    EXPECT_EQ(rows.value()[1].link, "https://a.test/book/2");
}

TEST(Operations, GbkPostSearchSendsGbkAndReadsAGbkPage) {
    ScriptedTransport transport;
    // The result page is stored as GBK bytes and declares its charset only in a meta tag. The
    // response header below says text/html with no charset.
    const std::string page = convert_charset(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
        "</head><body><div class=\"item\"><a href=\"/b/5.html\">斗罗大陆</a></div></body></html>",
        "UTF-8", "GBK");
    transport.page("https://g.test/modules/article/search.php", page,
                   {{"Content-Type", "text/html"}});
    Engine engine({.transport = &transport});
    // The URL rule carries a JSON options object after the comma: GBK charset, the POST method,
    // and a form body holding the key placeholder.
    auto source = source_of(R"j({"bookSourceUrl":"https://g.test",
      "searchUrl":"/modules/article/search.php,{\"charset\":\"gbk\",\"method\":\"POST\",\"body\":\"searchkey={{key}}&type=articlename\"}",
      "ruleSearch":{"bookList":"class.item","name":"tag.a@text","bookUrl":"tag.a@href"},
      "ruleToc":{"chapterList":"li"}})j");
    auto rows = engine.search(*source, "斗罗");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(rows.value()[0].name, "斗罗大陆");
    ASSERT_EQ(transport.requests().size(), 1u);
    const Request r = transport.requests()[0];
    EXPECT_EQ(r.method, HttpMethod::post);
    // The key in the body is encoded in GBK and then percent-encoded, while the literal parts of
    // the body stay as written.
    EXPECT_EQ(r.body, "searchkey=%B6%B7%C2%DE&type=articlename");
    // A POST body with no Content-Type of its own is sent as a URL-encoded form.
    EXPECT_EQ(find_header(r.headers, "Content-Type"), "application/x-www-form-urlencoded");
}

// ---- Paging.

const char* const paged_source = R"j({"bookSourceUrl":"https://p.test","searchUrl":"/s",
  "ruleToc":{"chapterList":"class.c@tag.a","chapterName":"text","chapterUrl":"href",
             "nextTocUrl":"NEXT"},
  "ruleContent":{"content":"id.t@html","nextContentUrl":"text.下一页@href"}})j";

// Puts a nextTocUrl rule in place of the NEXT marker in paged_source. The marker must be present:
// find would return npos, and replace would then throw std::out_of_range.
std::string with_next(std::string source_json, const char* next_rule) {
    const auto at = source_json.find("NEXT");
    return source_json.replace(at, 4, next_rule);
}

// A nextTocUrl that yields one link per page makes the TOC a chain. Each page names the next, and
// the third names the first again.
TEST(Operations, TocPagesOneAfterAnother) {
    ScriptedTransport transport;
    transport.page("https://p.test/toc/1", R"(<div class="c"><a href="/c/1">一</a></div>
      <a class="n" href="/toc/2">下页</a>)");
    transport.page("https://p.test/toc/2", R"(<div class="c"><a href="/c/2">二</a></div>
      <a class="n" href="/toc/3">下页</a>)");
    transport.page("https://p.test/toc/3", R"(<div class="c"><a href="/c/3">三</a></div>
      <a class="n" href="/toc/1">下页</a>)");
    Engine engine({.transport = &transport});
    auto source = source_of(with_next(paged_source, "class.n@href"));
    Book book{.url = "https://p.test/book", .toc_url = "https://p.test/toc/1"};
    auto chapters = engine.toc(*source, book);
    ASSERT_TRUE(chapters.ok()) << chapters.failure().text();
    ASSERT_EQ(chapters.value().size(), 3u);
    EXPECT_EQ(chapters.value()[2].link, "https://p.test/c/3");
    EXPECT_EQ(transport.urls(),
              (std::vector<std::string>{"https://p.test/toc/1", "https://p.test/toc/2",
                                        "https://p.test/toc/3"}))
        << "the walk stops at a page already seen";
}

// When the first page yields several nextTocUrl links, the engine hands the remaining pages to the
// executor as one batch.
TEST(Operations, TocPagesAllAtOnceThroughTheExecutor) {
    ScriptedTransport transport;
    transport.page("https://p.test/toc/1", R"(<div class="c"><a href="/c/1">一</a></div>
      <select><option value="/toc/1">1</option><option value="/toc/2">2</option>
      <option value="/toc/3">3</option></select>)");
    transport.page("https://p.test/toc/2", R"(<div class="c"><a href="/c/2">二</a></div>
      <select><option value="/toc/9">9</option></select>)");
    transport.page("https://p.test/toc/3", R"(<div class="c"><a href="/c/3">三</a></div>)");
    int batches = 0;
    std::size_t tasks_seen = 0;
    // The executor runs each task on its own thread and joins every thread before returning, so
    // all pages are fetched when the call ends. The counters record how many batches and tasks it
    // was given.
    Engine engine(
        {.transport = &transport, .executor = [&](std::vector<std::function<void()>>& tasks) {
             ++batches;
             tasks_seen += tasks.size();
             std::vector<std::thread> threads;
             for (auto& task : tasks) {
                 threads.emplace_back(task);
             }
             for (auto& t : threads) {
                 t.join();
             }
         }});
    // tag.option@value reads all three option values of page 1's select, and one of them is page 1
    // itself.
    auto source = source_of(with_next(paged_source, "tag.option@value"));
    Book book{.url = "https://p.test/book", .toc_url = "https://p.test/toc/1"};
    auto chapters = engine.toc(*source, book);
    ASSERT_TRUE(chapters.ok()) << chapters.failure().text();
    ASSERT_EQ(chapters.value().size(), 3u);
    // Chapters keep page order even though pages 2 and 3 were fetched at once.
    EXPECT_EQ(chapters.value()[1].name, "二");
    EXPECT_EQ(chapters.value()[2].name, "三");
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(tasks_seen, 2u) << "page 1's own URL is dropped; /toc/9 of page 2 is ignored";
    // Page 1 is fetched once, then pages 2 and 3 once each, for 3 requests; /toc/9 is never
    // fetched.
    EXPECT_EQ(transport.requests().size(), 3u);
}

// Content paging follows the 下一页 link until that link points at the next chapter's own URL.
TEST(Operations, ContentPagesStopAtTheNextChapter) {
    ScriptedTransport transport;
    transport.page("https://p.test/c/1", R"(<div id="t">甲</div><a href="/c/1_2">下一页</a>)");
    // This page's 下一页 link is /c/2, the link of chapters[1], so paging stops here.
    transport.page("https://p.test/c/1_2", R"(<div id="t">乙</div><a href="/c/2">下一页</a>)");
    Engine engine({.transport = &transport});
    // The TOC rule put in place of NEXT plays no part here; content paging uses the nextContentUrl
    // rule text.下一页@href.
    auto source = source_of(with_next(paged_source, "class.n@href"));
    Book book{.url = "https://p.test/book"};
    std::vector<Chapter> chapters(2);
    chapters[0] = Chapter{.number = 1,
                          .name = "一",
                          .link = "https://p.test/c/1",
                          .raw_url = "/c/1",
                          .base_url = "https://p.test/toc"};
    chapters[1] = Chapter{.number = 2,
                          .name = "二",
                          .link = "https://p.test/c/2",
                          .raw_url = "/c/2",
                          .base_url = "https://p.test/toc"};
    auto text = engine.content(*source, book, chapters, 0);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    // The text of both pages is joined, one indented line per page.
    EXPECT_EQ(text.value().text, "　　甲\n　　乙");
    EXPECT_EQ(transport.requests().size(), 2u) << "the next chapter's page is not fetched";
}

// ---- Explore, book pages instead of lists.

TEST(Operations, ExploreEntriesAndARuleSearchFallback) {
    ScriptedTransport transport;
    transport.page("https://e.test/top/", R"(<li><a href="/b/1">榜一</a></li>)");
    transport.page("https://e.test/top/index_2.html", R"(<li><a href="/b/2">榜二</a></li>)");
    Engine engine({.transport = &transport});
    // Entries are separated by && and by line breaks. A part with no :: is a section header with
    // an empty URL, and a third ::-field, as in 总榜::/all::ignored, is dropped.
    auto source = source_of(R"j({"bookSourceUrl":"https://e.test","searchUrl":"/s",
      "exploreUrl":"玄幻::/top/<,index_{{page}}.html>&&分区\n总榜::/all::ignored",
      "ruleSearch":{"bookList":"tag.li","name":"tag.a@text","bookUrl":"tag.a@href"},
      "ruleToc":{"chapterList":"li"}})j");
    auto entries = engine.explore_entries(*source);
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries.value().size(), 3u);
    // The URL is kept as written; the <,…> part is resolved only when a page is requested.
    EXPECT_EQ(entries.value()[0].url, "/top/<,index_{{page}}.html>");
    EXPECT_EQ(entries.value()[1].url, "") << "a section header";
    EXPECT_EQ(entries.value()[2].url, "/all");
    // For page 1 the <,index_{{page}}.html> part adds nothing, so the request goes to /top/, which
    // is the page scripted above.
    auto page1 = engine.explore(*source, entries.value()[0], 1);
    ASSERT_TRUE(page1.ok()) << page1.failure().text();
    EXPECT_EQ(page1.value().at(0).name, "榜一");
    // For page 2 the part after the comma is used with {{page}} = 2, which gives
    // /top/index_2.html.
    auto page2 = engine.explore(*source, entries.value()[0], 2);
    ASSERT_TRUE(page2.ok()) << page2.failure().text();
    EXPECT_EQ(page2.value().at(0).name, "榜二");

    // exploreUrl can also be a JSON array of objects with title and url. An object without url
    // still counts as an entry.
    auto json = source_of(R"j({"bookSourceUrl":"https://e.test","searchUrl":"/s",
      "exploreUrl":"[{\"title\":\"A\",\"url\":\"/a\"},{\"title\":\"B\"}]",
      "ruleToc":{"chapterList":"li"}})j");
    auto json_entries = engine.explore_entries(*json);
    ASSERT_TRUE(json_entries.ok());
    ASSERT_EQ(json_entries.value().size(), 2u);
    EXPECT_EQ(json_entries.value()[0].url, "/a");
}

TEST(Operations, ASearchThatLandsOnABookPage) {
    ScriptedTransport transport;
    const char* book_page = R"(<h1>独一本</h1><dl><dd><a href="/c/1">一</a></dd></dl>)";
    // The fourth argument is the final URL after redirects: the search for x ends on a book page,
    // not on a result list.
    transport.page("https://b.test/s?q=x", book_page, {{"Content-Type", "text/html"}},
                   "https://b.test/book/77.html");
    transport.page("https://b.test/s?q=y", R"(<p>nothing here</p>)");
    Engine engine({.transport = &transport});
    // class.none matches nothing, so no search page here yields list rows. ruleBookInfo.name reads
    // the title when a page is taken as a book page.
    const std::string rules = R"j("ruleSearch":{"bookList":"class.none","name":"a@text"},
      "ruleBookInfo":{"name":"tag.h1@text"},
      "ruleToc":{"chapterList":"tag.dd@tag.a","chapterName":"text","chapterUrl":"href"}})j";
    // bookUrlPattern matches the final URL of the x search, which makes that page a book page.
    auto with_pattern = source_of(R"j({"bookSourceUrl":"https://b.test","searchUrl":"/s?q={{key}}",
      "bookUrlPattern":"https://b\\.test/book/\\d+\\.html",)j" +
                                  rules);
    auto rows = engine.search(*with_pattern, "x");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(rows.value()[0].name, "独一本");
    // The row's link is the final URL, not the search URL.
    EXPECT_EQ(rows.value()[0].link, "https://b.test/book/77.html");
    // The cached book page serves book info and TOC without fetching again.
    Book book = *rows.value()[0].book;
    ASSERT_TRUE(engine.book_info(*with_pattern, book).ok());
    auto chapters = engine.toc(*with_pattern, book);
    ASSERT_TRUE(chapters.ok()) << chapters.failure().text();
    // Book info and TOC add no request; the single request is the search.
    EXPECT_EQ(transport.requests().size(), 1u);

    // Without a pattern an empty list makes the page a book page; a page that matches neither
    // the pattern nor the list finds nothing.
    auto fallback =
        source_of(R"j({"bookSourceUrl":"https://b.test","searchUrl":"/s?q={{key}}",)j" + rules);
    // The fallback source has no pattern, so the empty book list alone makes the x page a book
    // page.
    rows = engine.search(*fallback, "x");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    EXPECT_EQ(rows.value()[0].name, "独一本");
    // The final URL of the y page does not match the pattern and its list is empty, so the search
    // fails with no_match on bookList.
    rows = engine.search(*with_pattern, "y");
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.failure().kind, FailureKind::no_match);
    EXPECT_EQ(rows.failure().field, "ruleSearch.bookList");
}

// ---- Cookies and headers across requests.

TEST(Operations, CookiesAreKeptPerDomainOnlyWithTheJar) {
    // The same walk runs with the cookie jar on and then off; only the Cookie header of the second
    // request differs.
    for (bool jar : {true, false}) {
        ScriptedTransport transport;
        transport.page("https://www.k.test/s?q=1",
                       R"(<li><a href="https://www.k.test/b/1">x</a></li>)",
                       {{"Set-Cookie", "sid=abc; Path=/; Max-Age=3600"}});
        transport.page("https://m.k.test/b/1", "<h1>x</h1>");
        Engine engine({.transport = &transport});
        std::string json = R"j({"bookSourceUrl":"https://www.k.test","searchUrl":"/s?q={{key}}",
          "header":"{\"Referer\":\"https://www.k.test/\"}",
          "ruleSearch":{"bookList":"tag.li","name":"tag.a@text","bookUrl":"tag.a@href##www##m"},
          "ruleToc":{"chapterList":"li"}, "enabledCookieJar": JAR})j";
        // Puts true or false in place of the JAR marker.
        json.replace(json.find("JAR"), 3, jar ? "true" : "false");
        auto source = source_of(json);
        auto rows = engine.search(*source, "1");
        ASSERT_TRUE(rows.ok()) << rows.failure().text();
        Book book = *rows.value()[0].book;
        auto details = engine.book_info(*source, book);
        ASSERT_TRUE(details.ok()) << details.failure().text();
        // Request 0 is the search; request 1 is the book page on m.k.test.
        const Request second = transport.requests().at(1);
        EXPECT_EQ(find_header(second.headers, "Referer"), "https://www.k.test/");
        EXPECT_EQ(find_header(second.headers, "Cookie"),
                  jar ? std::optional<std::string_view>("sid=abc") : std::nullopt)
            << "jar " << jar;
    }
}

// ---- Failures name the source, the step and the field.

TEST(Operations, FailuresAreTypedAndNamed) {
    // fail scripts a transport failure of the given kind. A page given a status scripts a response
    // that arrives with that HTTP code.
    ScriptedTransport transport;
    transport.fail("https://f.test/s?q=down", TransportFailureKind::unreachable, "refused");
    transport.fail("https://f.test/s?q=loop", TransportFailureKind::redirect_loop, "50 redirects");
    transport.page("https://f.test/s?q=404", "<p>gone</p>", {}, "", 404);
    transport.page("https://f.test/s?q=none", "<ul></ul>");
    // A body of 20 << 20 = 20,971,520 bytes, which the search reports as too_large.
    transport.page("https://f.test/s?q=huge", std::string(20 << 20, 'x'));
    transport.page("https://f.test/s?q=js", R"(<li><a href="/b">x</a></li>)");
    Engine engine({.transport = &transport});
    // The pattern none matches none of the search URLs, so an empty list is a no_match failure
    // instead of a book page.
    auto source = source_of(R"j({"bookSourceUrl":"https://f.test","bookSourceName":"F",
      "searchUrl":"/s?q={{key}}","bookUrlPattern":"none",
      "ruleSearch":{"bookList":"tag.li","name":"tag.a@text","bookUrl":"tag.a@href"},
      "ruleToc":{"chapterList":"li"}})j");
    struct Case {
        const char* key;
        FailureKind kind;
        const char* field;
    };
    // Transport failures and the oversized body name searchUrl. The 404 page and the empty list
    // name ruleSearch.bookList.
    const Case cases[] = {
        {"down", FailureKind::unreachable, "searchUrl"},
        {"loop", FailureKind::redirect_loop, "searchUrl"},
        {"404", FailureKind::http_error, "ruleSearch.bookList"},
        {"none", FailureKind::no_match, "ruleSearch.bookList"},
        {"huge", FailureKind::too_large, "searchUrl"},
    };
    for (const auto& c : cases) {
        auto rows = engine.search(*source, c.key);
        ASSERT_FALSE(rows.ok()) << c.key;
        EXPECT_EQ(rows.failure().kind, c.kind) << c.key << ": " << rows.failure().text();
        EXPECT_EQ(rows.failure().source, "F") << c.key;
        EXPECT_EQ(rows.failure().step, "search") << c.key;
        EXPECT_EQ(rows.failure().field, c.field) << c.key;
    }

    // A source whose name rule ends in a @js: step, imported directly with import_collection.
    ImportResult scripted = import_collection(R"j([{"bookSourceUrl":"https://f.test",
      "searchUrl":"/s?q={{key}}","ruleSearch":{"bookList":"tag.li","name":"tag.a@text@js:result"},
      "ruleToc":{"chapterList":"li"}}])j");
    auto rows = engine.search(*scripted.sources[0], "js");
    ASSERT_FALSE(rows.ok());
    // With no script engine configured, the name rule cannot run, and the failure names that
    // field.
    EXPECT_EQ(rows.failure().kind, FailureKind::not_runnable);
    EXPECT_EQ(rows.failure().field, "ruleSearch.name");
}

TEST(Operations, AnEmptyChapterIsATypedFailure) {
    ScriptedTransport transport;
    // The content element holds only a space.
    transport.page("https://p.test/c/1", R"(<div id="t"> </div>)");
    Engine engine({.transport = &transport});
    auto source = source_of(with_next(paged_source, "class.n@href"));
    std::vector<Chapter> chapters{Chapter{.number = 1,
                                          .name = "一",
                                          .link = "https://p.test/c/1",
                                          .raw_url = "/c/1",
                                          .base_url = "https://p.test/"}};
    auto text = engine.content(*source, Book{.url = "https://p.test/b"}, chapters, 0);
    ASSERT_FALSE(text.ok());
    // Content that holds only white space fails with empty_content instead of returning an empty
    // chapter.
    EXPECT_EQ(text.failure().kind, FailureKind::empty_content);
    EXPECT_EQ(text.failure().field, "ruleContent.content");
}

} // namespace
} // namespace tovani::legado
