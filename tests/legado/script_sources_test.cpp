// Sources whose rules run JavaScript, through the engine and the real script engine, on sites
// answered by a scripted transport: what scripts reach (network through the source's fetch,
// cookies, cache, source, book, chapter, variables) in every place a source may hold a script,
// and how a script that cannot finish or asks for what this program does not offer fails.

#include "legado/engine.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "legado/import.h"
#include "legado/script_cache.h"
#include "script/script_engine_factory.h"
#include "tests/legado/scripted_transport.h"

namespace tovani::legado {
namespace {

using test::ScriptedTransport;

// QJSEngine needs its application object made on the main thread: the first test makes it.
ScriptEngines& script_engines() {
    // Function-local static, built on first call and shared by every test. Each test calls this
    // before creating anything else, so the first call comes from the main thread, and the
    // per-thread engines it holds carry over between tests.
    static ScriptEngines engines(script::make_script_engine_factory());
    return engines;
}

// Content-Type header shared by the site's JSON pages.
const HeaderList json_type{{"Content-Type", "application/json"}};

// A JSON API site: search, book, TOC and two chapters; tests replace rules of it.
const char* const base_source = R"j({
  "bookSourceUrl": "https://js.test",
  "bookSourceName": "JS site",
  "bookSourceComment": "a comment",
  "searchUrl": "/s?q={{key}}",
  "ruleSearch": {"bookList": "$.books[*]", "name": "$.name", "bookUrl": "/book/{$.id}"},
  "ruleBookInfo": {"name": "$.name", "author": "$.author"},
  "ruleToc": {"chapterList": "$.chapters[*]", "chapterName": "$.title",
              "chapterUrl": "/c/{$.id}"},
  "ruleContent": {"content": "$.text"}
})j";

/// The base source with `patch` merged in; a problem that stops it fails the test unless the
/// test is about such a source.
std::shared_ptr<const Source> source_with(std::string_view patch, bool runnable = true) {
    // The ordered JSON keeps key order, and merge_patch merges nested objects key by key. A patch
    // naming only ruleContent.content therefore leaves the rest of the base source as it was.
    nlohmann::ordered_json merged = nlohmann::ordered_json::parse(base_source);
    merged.merge_patch(nlohmann::ordered_json::parse(patch));
    ImportResult result = import_collection(merged.dump(), {.scripts_available = true});
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.sources.size(), 1u);
    // A blocking problem only fails the test when runnable is true; the failure cases pass false
    // so that unrunnable steps can still be imported.
    for (const Problem& p : result.sources.at(0)->problems) {
        if (p.blocking && runnable) {
            ADD_FAILURE() << "unexpected problem: " << p.text();
        }
    }
    return result.sources.at(0);
}

void serve_site(ScriptedTransport& t) {
    // The search key 书 appears percent-encoded as UTF-8, as the engine is expected to send it.
    t.page("https://js.test/s?q=%E4%B9%A6", R"({"books":[{"name":"书","id":7}]})", json_type);
    t.page("https://js.test/book/7", R"({"name":"书名","author":"作者"})", json_type);
    t.page("https://js.test/c/1", R"({"text":"第一章正文"})", json_type);
    t.page("https://js.test/c/2", R"({"text":"第二章正文"})", json_type);
    // The body "tok-42" is 6 characters long; the ajaxAll case ("6,16") and the parallel-pages
    // test ("甲6") depend on that length.
    t.page("https://js.test/token", "tok-42", {{"Content-Type", "text/plain"}});
    // A 302 answer whose Location is relative; java.get must return it without following it.
    t.page("https://js.test/moved", "", {{"Location", "/new"}}, {}, 302);
    // The echo page returns, for Cookie, X-Sign and User-Agent, the value each request carried, or
    // "-" when it was absent. It also sets the cookie seen=1, so a test can check that response
    // cookies are stored.
    t.handle("https://js.test/echo", [](const Request& r) {
        std::string echoed;
        for (const char* name : {"Cookie", "X-Sign", "User-Agent"}) {
            auto v = find_header(r.headers, name);
            echoed += std::string(name) + "=" + (v ? std::string(*v) : "-") + ";";
        }
        return TransportResult{
            Response{.status = 200,
                     .final_url = r.url,
                     .headers = {{"Content-Type", "text/plain"}, {"Set-Cookie", "seen=1; Path=/"}},
                     .body = echoed}};
    });
}

// Both chapters keep their raw URLs, so a script running on chapter 1 reads nextChapterUrl as
// chapter 2's "/c/2".
std::vector<Chapter> two_chapters() {
    return {Chapter{.number = 1,
                    .name = "第一章",
                    .link = "https://js.test/c/1",
                    .raw_url = "/c/1",
                    .base_url = "https://js.test/book/7"},
            Chapter{.number = 2,
                    .name = "第二章",
                    .link = "https://js.test/c/2",
                    .raw_url = "/c/2",
                    .base_url = "https://js.test/book/7"}};
}

// The book variable y is read by book.getVariable('y') and by java.get('y') when nothing else
// holds that key.
Book the_book() {
    Book book{.url = "https://js.test/book/7", .name = "书名", .author = "作者"};
    book.variables.put("y", "from-book");
    return book;
}

struct ContentCase {
    const char* label;
    const char* content_rule;
    const char* expected; ///< the text of chapter 1
};

// Each content rule runs on chapter 1 of the site with a fresh engine and cookie store.
TEST(ScriptSources, WhatARuleStepScriptReaches) {
    // Worked lengths: 第一章正文 has 5 characters, so its length prints as "5.0". In "6,16", 6 is the
    // length of tok-42 and 16 is the length of the raw body {"text":"第二章正文"}. A trailing ##正文
    // strips 正文 from "第一章正文字", leaving "第一章字".
    const ContentCase cases[] = {
        {"the step's input as result", "$.text@js:result + '!'", "第一章正文!"},
        {"src is the page", "@js:JSON.parse(src).text.length", "5.0"},
        {"java.ajax fetches through the source", "@js:java.ajax('https://js.test/token')",
         "tok-42"},
        {"java.ajax returns a failure as text",
         "@js:String(java.ajax('https://js.test/none')).indexOf('unreachable') >= 0", "true"},
        {"java.connect answers a response", "@js:java.connect('https://js.test/token').code()",
         "200.0"},
        {"java.get does not follow a redirect",
         "@js:java.get('https://js.test/moved', {}).header('Location')", "/new"},
        {"java.ajaxAll answers in order",
         "@js:java.ajaxAll(['https://js.test/token','https://js.test/c/2'])"
         ".map(function (r) { return r.body().length; }).join(',')",
         "6,16"},
        {"a cookie set by script is sent",
         "@js:cookie.setCookie('https://js.test', 'sid=abc');"
         "java.ajax('https://js.test/echo').split(';')[0]",
         "Cookie=sid=abc"},
        {"a cookie a response sets is kept",
         "@js:java.ajax('https://js.test/echo'); cookie.getKey('https://js.test', 'seen')", "1"},
        {"cache keeps a value", "@js:cache.put('k', 'v'); cache.get('k') + cache.get('none')",
         "vnull"},
        {"source fields and key", "@js:source.getKey() + '|' + source.bookSourceComment",
         "https://js.test|a comment"},
        {"source variables", "@js:source.put('s', '1'); source.get('s')", "1"},
        {"book and chapter",
         "@js:book.name + '/' + book.author + '/' + chapter.title + '/' + title",
         "书名/作者/第一章/第一章"},
        {"book variables", "@js:book.getVariable('y')", "from-book"},
        {"java.put then java.get", "@js:java.put('x', 'put'); java.get('x') + java.get('y')",
         "putfrom-book"},
        {"nextChapterUrl is the next chapter's raw URL", "@js:nextChapterUrl", "/c/2"},
        {"java.getString reads the page", "@js:java.getString('$.text') + '?'", "第一章正文?"},
        {"Jsoup.parse gives elements",
         "@js:org.jsoup.Jsoup.parse('<p class=a>x</p><p>y</p>').select('p').size()", "2.0"},
        {"a {{}} template inside a script", "<js>'{{$.text}}'.length</js>", "5.0"},
        {"a script step ends at ##", "$.text@js:result + '字'##正文", "第一章字"},
        {"a script step of only ##regex rewrites its input", "$.text<js>##第一章</js>", "正文"},
    };
    // The shared engines are built here, on the main thread, before any case runs.
    script_engines();
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh transport and engine for each case, so cookies, cache and recorded requests
        // never leak from one case into the next.
        ScriptedTransport transport;
        serve_site(transport);
        Engine engine({.transport = &transport, .scripts = &script_engines()});
        const std::string patch =
            nlohmann::json{{"ruleContent", {{"content", c.content_rule}}}}.dump();
        auto source = source_with(patch);
        const Book book = the_book();
        // Index 0 is chapter 1; the list also supplies the next chapter that nextChapterUrl reads.
        auto text = engine.content(*source, book, two_chapters(), 0);
        ASSERT_TRUE(text.ok()) << text.failure().text();
        EXPECT_EQ(text.value().text, c.expected);
    }
}

TEST(ScriptSources, ScriptsInUrlsHeadersAndOptions) {
    script_engines();
    ScriptedTransport transport;
    serve_site(transport);
    // The search URL made by script, with the option js signing it and a header made by script.
    transport.page("https://js.test/api?q=%E4%B9%A6&p=2", R"({"books":[{"name":"书","id":7}]})",
                   json_type);
    Engine engine({.transport = &transport, .scripts = &script_engines()});
    auto source = source_with(R"j({
      "header": "@js:JSON.stringify({'User-Agent': 'ua-' + source.getKey().length})",
      "searchUrl": "@js:java.put('kw', key); '/api?q=' + key + '&p=' + (page + 1) + ',{\"js\":\"java.headerMap.put(\\'X-Sign\\', java.md5Encode(java.url).substring(0, 6)); null\"}'",
      "ruleSearch": {"bookList": "$.books[*]", "name": "$.name@js:java.get('kw') + '/' + result",
                     "bookUrl": "/book/{$.id}"}
    })j");
    // Searching runs the header script, the URL script, the option js and then the name step, in
    // that order.
    auto rows = engine.search(*source, "书");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    ASSERT_EQ(rows.value().size(), 1u);
    // java.get sees what the search URL's script put.
    EXPECT_EQ(rows.value()[0].name, "书/书");
    const Request sent = transport.requests().at(0);
    EXPECT_EQ(sent.url, "https://js.test/api?q=%E4%B9%A6&p=2");
    EXPECT_EQ(find_header(sent.headers, "User-Agent").value_or(""), "ua-15");
    const auto sign = find_header(sent.headers, "X-Sign");
    ASSERT_TRUE(sign.has_value());
    // The first six characters of the MD5 text; the test checks only the length because the full
    // URL feeds the hash.
    EXPECT_EQ(sign->size(), 6u);
}

TEST(ScriptSources, ExploreLoginCheckJsLibFormatAndReplaceScripts) {
    script_engines();
    ScriptedTransport transport;
    serve_site(transport);
    transport.page("https://js.test/book/7/toc",
                   R"({"chapters":[{"title":"一","id":1},{"title":"二","id":2}]})", json_type);
    transport.page("https://js.test/lib.js", "function shout(s) { return s + '!'; }",
                   {{"Content-Type", "application/javascript"}});
    Engine engine({.transport = &transport, .scripts = &script_engines()});
    // jsLib maps shout to a library fetched from lib.js, and exploreUrl, the tocUrl step and
    // replaceRegex all call it. formatJs renames each chapter. preUpdateJs stores a variable and
    // then asks for the TOC URL to be read again.
    auto source = source_with(R"j({
      "jsLib": "{\"shout\": \"https://js.test/lib.js\"}",
      "exploreUrl": "@js:JSON.stringify([{title: shout('新书'), url: '/new/{{page}}'}])",
      "loginCheckJs": "result.code() == 200 ? result : null",
      "ruleBookInfo": {"name": "$.name", "tocUrl": "@js:baseUrl + '/toc'"},
      "ruleToc": {"chapterList": "$.chapters[*]", "chapterName": "$.title",
                  "chapterUrl": "/c/{$.id}", "formatJs": "index + '. ' + title",
                  "preUpdateJs": "java.put('pre', 'ran'); java.refreshTocUrl()"},
      "ruleContent": {"content": "$.text",
                      "replaceRegex": "@js:shout(result.replace('正文', '') + chapter.title)"}
    })j");
    auto entries = engine.explore_entries(*source);
    ASSERT_TRUE(entries.ok()) << entries.failure().text();
    ASSERT_EQ(entries.value().size(), 1u);
    EXPECT_EQ(entries.value()[0].title, "新书!");
    // The {{page}} template stays unexpanded in an explore entry's URL; it is only filled in when
    // that entry is read.
    EXPECT_EQ(entries.value()[0].url, "/new/{{page}}");

    Book book{.url = "https://js.test/book/7"};
    auto details = engine.book_info(*source, book);
    ASSERT_TRUE(details.ok()) << details.failure().text();
    // In the tocUrl script, baseUrl is the book page's URL, so appending '/toc' gives the TOC
    // address.
    EXPECT_EQ(details.value().toc_url, "https://js.test/book/7/toc");
    auto chapters = engine.toc(*source, book);
    ASSERT_TRUE(chapters.ok()) << chapters.failure().text();
    ASSERT_EQ(chapters.value().size(), 2u);
    // formatJs produces "2. 二" for the second chapter, so index counts from 1 here.
    EXPECT_EQ(chapters.value()[1].name, "2. 二");
    EXPECT_EQ(book.variables.get("pre"), "ran");
    const auto urls = transport.urls();
    // The book page is fetched once by book_info and once more when preUpdateJs calls
    // refreshTocUrl.
    EXPECT_EQ(std::count(urls.begin(), urls.end(), "https://js.test/book/7"), 2)
        << "preUpdateJs read the book page again";
    auto text = engine.content(*source, book, chapters.value(), 1);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    EXPECT_EQ(text.value().text, "　　第二章2. 二!");
}

TEST(ScriptSources, LoginCheckJsMayFetchAgain) {
    script_engines();
    ScriptedTransport transport;
    serve_site(transport);
    int asked = 0;
    // The first fetch of the book page looks like a login wall and later fetches return the real
    // details, so the test can count the fetches.
    transport.handle("https://js.test/book/7", [&asked](const Request&) {
        ++asked;
        const char* body = asked == 1 ? R"({"login":true})" : R"({"name":"登录后"})";
        return TransportResult{Response{.status = 200,
                                        .final_url = "https://js.test/book/7",
                                        .headers = json_type,
                                        .body = body}};
    });
    Engine engine({.transport = &transport, .scripts = &script_engines()});
    auto source = source_with(R"j({
      "loginCheckJs": "String(result.body()).indexOf('login') >= 0 ? java.getStrResponse() : result"
    })j");
    Book book{.url = "https://js.test/book/7"};
    auto details = engine.book_info(*source, book);
    ASSERT_TRUE(details.ok()) << details.failure().text();
    EXPECT_EQ(details.value().title, "登录后");
    // One fetch by book_info plus one refetch from loginCheckJs.
    EXPECT_EQ(asked, 2);
}

// java.ajaxAll fetches its URLs at once through the engine's executor and answers in the order
// asked, with a failure in its place. Each of the three pages answers "together" only while all
// three are asked for at the same time; fetched one after another, each waits in vain (5 s) and
// answers "alone".
TEST(ScriptSources, AjaxAllFetchesItsUrlsAtOnce) {
    script_engines();
    ScriptedTransport transport;
    serve_site(transport);
    std::mutex mutex;
    std::condition_variable arrived;
    int asked = 0;
    for (const char* p : {"a", "b", "c"}) {
        // Each handler counts its arrival, wakes the others, and waits up to 5 s for all three to
        // arrive. The /none URL has no page, so it never counts.
        transport.handle(std::string("https://js.test/p/") + p, [&, p](const Request& r) {
            std::unique_lock lock(mutex);
            ++asked;
            arrived.notify_all();
            const bool together =
                arrived.wait_for(lock, std::chrono::seconds(5), [&] { return asked >= 3; });
            return TransportResult{
                Response{.status = 200,
                         .final_url = r.url,
                         .headers = {{"Content-Type", "text/plain"}},
                         .body = std::string(p) + (together ? ":together" : ":alone")}};
        });
    }
    // The jthreads join when the vector is destroyed at the end of the lambda. The executor
    // therefore returns only after every task has finished, which keeps each captured task
    // reference valid.
    Executor executor = [](std::vector<std::function<void()>>& tasks) {
        std::vector<std::jthread> running;
        for (auto& task : tasks) {
            running.emplace_back([&task] { task(); });
        }
    };
    Engine engine({.transport = &transport, .scripts = &script_engines(), .executor = executor});
    auto source = source_with(R"j({"ruleContent": {"content":
        "@js:java.ajaxAll(['https://js.test/p/a', 'https://js.test/p/b', 'https://js.test/none', 'https://js.test/p/c']).map(function (r) { return r.code() + ' ' + (r.code() == 200 ? r.body() : 'failed'); }).join('|')"}})j");
    auto text = engine.content(*source, the_book(), two_chapters(), 0);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    // The failed URL keeps its place in the answers, with code 0, between b and c.
    EXPECT_EQ(text.value().text, "200 a:together|200 b:together|0 failed|200 c:together");
}

TEST(ScriptSources, PagesReadInParallelRunTheirScriptsOnTheirOwnThreads) {
    script_engines();
    ScriptedTransport transport;
    serve_site(transport);
    // Chapter 1's page is replaced here with one that lists three further pages for
    // nextContentUrl.
    transport.page("https://js.test/c/1", R"({"text":"甲","next":["/c/1/2","/c/1/3","/c/1/4"]})",
                   json_type);
    for (const char* page : {"2", "3", "4"}) {
        transport.page(std::string("https://js.test/c/1/") + page,
                       std::string(R"({"text":"页)") + page + R"("})", json_type);
    }
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // Every page on a thread of its own, all at once.
    Executor executor = [&](std::vector<std::function<void()>>& tasks) {
        std::vector<std::thread> running;
        for (auto& task : tasks) {
            // The lambda captures task by reference; this holds because every thread is joined
            // before the executor returns.
            running.emplace_back([&] {
                {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                task();
            });
        }
        for (auto& t : running) {
            t.join();
        }
    };
    Engine engine({.transport = &transport, .scripts = &script_engines(), .executor = executor});
    auto source = source_with(R"j({"ruleContent": {
        "content": "$.text@js:result + java.ajax('https://js.test/token').length",
        "nextContentUrl": "$.next[*]"}})j");
    auto text = engine.content(*source, the_book(), two_chapters(), 0);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    // Each page's text gets the length of tok-42 (6) appended, and the pages are joined with
    // newlines in page order.
    EXPECT_EQ(text.value().text, "甲6\n页26\n页36\n页46");
    // The three next pages handed to the executor ran their scripts on three distinct threads at
    // once.
    EXPECT_EQ(threads.size(), 3u);
}

// What the front end keeps of logins, here in memory.
struct MemoryLogins : LoginStore {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> headers;
    std::vector<std::pair<std::string, std::string>> login_info(std::string_view) override {
        return {{"user", "reader"}, {"password", "secret"}};
    }
    std::string login_header(std::string_view source) override {
        std::lock_guard lock(mutex);
        auto it = headers.find(source);
        // An empty string means no header is stored for that source.
        return it == headers.end() ? std::string() : it->second;
    }
    void set_login_header(std::string_view source, std::string_view json) override {
        std::lock_guard lock(mutex);
        headers.insert_or_assign(std::string(source), std::string(json));
    }
};

TEST(ScriptSources, LoginByScriptKeepsAHeaderEveryRequestCarries) {
    script_engines();
    ScriptedTransport transport;
    serve_site(transport);
    // This page answers only the exact credentials that login_info supplies.
    transport.page("https://js.test/login?u=reader&p=secret", "t0k",
                   {{"Content-Type", "text/plain"}});
    MemoryLogins logins;
    Engine engine({.transport = &transport, .scripts = &script_engines(), .logins = &logins});
    auto source = source_with(R"j({
      "loginUi": "[{\"name\":\"user\",\"type\":\"text\"},{\"name\":\"password\",\"type\":\"password\"}]",
      "loginUrl": "@js:function login() { var i = source.getLoginInfoMap(); var t = java.ajax('https://js.test/login?u=' + i.user + '&p=' + i.password); source.putLoginHeader(JSON.stringify({Authorization: 'Bearer ' + t})); return 'logged in' }"
    })j");
    // With no action, login runs the loginUrl script, which defines login() and has it called.
    // That function fetches the token, stores the Authorization header and returns its text.
    auto done = engine.login(*source);
    ASSERT_TRUE(done.ok()) << done.failure().text();
    EXPECT_EQ(done.value(), "logged in");
    // The header is stored under the source key, as the JSON the script built.
    EXPECT_EQ(logins.login_header("https://js.test"), R"({"Authorization":"Bearer t0k"})");

    auto rows = engine.search(*source, "书");
    ASSERT_TRUE(rows.ok()) << rows.failure().text();
    const Request sent = transport.requests().back();
    // The search's latest request carries the Authorization header taken from the stored login
    // header.
    EXPECT_EQ(find_header(sent.headers, "Authorization").value_or(""), "Bearer t0k");

    // A loginUi button's action sees the form as result.
    auto button = engine.login(*source, "result.user + '/' + result.password.length");
    ASSERT_TRUE(button.ok()) << button.failure().text();
    EXPECT_EQ(button.value(), "reader/6");

    // A plain URL in loginUrl is not a script, so login refuses it as not_runnable.
    auto page_login = source_with(R"({"loginUrl": "https://js.test/login"})");
    auto refused = engine.login(*page_login);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().kind, FailureKind::not_runnable);
}

// One way a content script fails: the rule to run, the failure kind expected, and a phrase the
// failure text must contain.
struct FailureCase {
    const char* label;
    const char* content_rule;
    FailureKind kind;
    const char* named; ///< the failure's text names it
};

TEST(ScriptSources, AScriptThatCannotFinishOrReachesTooFarFailsItsSource) {
    // The time limit below is 300 ms, so the endless loop's message names that limit. The other
    // cases reach host features that are refused, throw, or fail to parse.
    const FailureCase cases[] = {
        {"an endless loop is stopped by the time limit", "@js:while (true) {}",
         FailureKind::script_failed, "ran longer than its limit of 300 ms"},
        {"files are refused", "@js:new Packages.java.io.File('/etc/passwd').exists()",
         FailureKind::not_runnable, "Packages.java.io.File"},
        {"processes are refused", "@js:Packages.java.lang.Runtime.getRuntime().exec('ls')",
         FailureKind::not_runnable, "Packages.java.lang.Runtime"},
        {"a browser", "@js:java.webView('', 'https://js.test', '')", FailureKind::not_runnable,
         "java.webView"},
        {"a person passing an anti-bot page", "@js:java.startBrowserAwait('https://js.test', 'x')",
         FailureKind::not_runnable, "java.startBrowserAwait"},
        {"a person reading a captcha", "@js:java.getVerificationCode('https://js.test/c.png')",
         FailureKind::not_runnable, "java.getVerificationCode"},
        {"font de-obfuscation", "@js:java.queryTTF('AAAA')", FailureKind::not_runnable,
         "java.queryTTF"},
        {"a thrown error", "@js:throw new Error('boom')", FailureKind::script_failed, "boom"},
        {"a syntax error", "@js:function (", FailureKind::script_failed, "syntax"},
    };
    script_engines();
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedTransport transport;
        serve_site(transport);
        Engine engine({.transport = &transport,
                       .scripts = &script_engines(),
                       .script_time_limit = std::chrono::milliseconds(300)});
        // Import already names browser, person and font needs; a step that runs anyway fails.
        auto source = source_with(
            nlohmann::json{{"ruleContent", {{"content", c.content_rule}}}}.dump(), false);
        auto text = engine.content(*source, the_book(), two_chapters(), 0);
        ASSERT_FALSE(text.ok());
        const Failure& f = text.failure();
        EXPECT_EQ(f.kind, c.kind) << f.text();
        // Every failure names the source and the field holding the failing script.
        EXPECT_EQ(f.source, "JS site");
        EXPECT_EQ(f.field, "ruleContent.content");
        EXPECT_NE(f.text().find(c.named), std::string::npos) << f.text();
    }
    // The engine is still usable after a stopped script.
    ScriptedTransport transport;
    serve_site(transport);
    Engine engine({.transport = &transport, .scripts = &script_engines()});
    auto source = source_with(R"({"ruleContent": {"content": "$.text@js:result + 1"}})");
    auto text = engine.content(*source, the_book(), two_chapters(), 0);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    EXPECT_EQ(text.value().text, "第一章正文1");
}

TEST(ScriptSources, ScriptsOfOneSourceDoNotSeeAnothersGlobalsOrCache) {
    script_engines();
    ScriptedTransport transport;
    serve_site(transport);
    Engine engine({.transport = &transport, .scripts = &script_engines()});
    auto first =
        source_with(R"j({"ruleContent": {"content": "@js:leaked = 'first'; cache.put('k', 'one');)j"
                    R"j( source.put('v', 'one'); leaked"}})j");
    auto second =
        source_with(R"j({"bookSourceUrl": "https://js.test#2", "ruleContent": {"content":)j"
                    R"j( "@js:typeof leaked + ',' + cache.get('k') + ',' + source.get('v')"}})j");
    auto a = engine.content(*first, the_book(), two_chapters(), 0);
    ASSERT_TRUE(a.ok()) << a.failure().text();
    EXPECT_EQ(a.value().text, "first");
    auto b = engine.content(*second, the_book(), two_chapters(), 0);
    ASSERT_TRUE(b.ok()) << b.failure().text();
    // None of the first source's state is visible to the second: leaked is undefined, cache.get
    // answers null, and source.get answers an empty string.
    EXPECT_EQ(b.value().text, "undefined,null,");

    // The source variable the user sets is the source's own, and scripts may change it.
    engine.set_source_variable(*first, "user-choice");
    auto variables = source_with(R"j({"ruleContent": {"content":
        "@js:var v = source.getVariable(); source.setVariable(v + '!'); v"}})j");
    auto c = engine.content(*variables, the_book(), two_chapters(), 0);
    ASSERT_TRUE(c.ok()) << c.failure().text();
    EXPECT_EQ(c.value().text, "user-choice");
    EXPECT_EQ(engine.source_variable(*first), "user-choice!");
    // The second source's key never had a variable set, so it reads empty.
    EXPECT_EQ(engine.source_variable(*second), "");
}

TEST(ScriptSources, TheCacheFileKeepsValuesUntilTheyExpire) {
    // The cache file sits in the test temp directory; any copy left by an earlier run is removed
    // first.
    const std::string path = ::testing::TempDir() + "tovani-script-cache.json";
    std::remove(path.c_str());
    {
        // An entry that expired while the program was not running is dropped on load.
        std::ofstream old(path);
        // "gone" expired at time 1, long ago. "broken" is not shaped like an entry, and loading
        // must get past it.
        old << R"({"gone": {"value": "x", "expires": 1}, "broken": 5})";
    }
    script_engines();
    ScriptedTransport transport;
    serve_site(transport);
    // The script reads token, then stores token for 3600 s, kept with no expiry, and m in memory
    // only.
    auto source = source_with(
        R"j({"ruleContent": {"content": "@js:var seen = cache.get('token');)j"
        R"j( cache.put('token', 'tok', 3600); cache.put('kept', 'k'); cache.putMemory('m', 'mem');)j"
        R"j( String(seen) + ',' + cache.get('kept') + ',' + cache.getFromMemory('m')"}})j");
    {
        // This engine and its cache host live in their own scope, so both are gone before the file
        // is reopened.
        Engine engine({.transport = &transport,
                       .scripts = &script_engines(),
                       .cache = std::make_shared<FileCacheHost>(path)});
        auto text = engine.content(*source, the_book(), two_chapters(), 0);
        ASSERT_TRUE(text.ok()) << text.failure().text();
        EXPECT_EQ(text.value().text, "null,k,mem");
    }
    // A later run reads what the first one kept, but not its memory half.
    FileCacheHost reopened(path);
    EXPECT_FALSE(reopened.get("gone"));
    // Stored keys join the source key and the name with the \x1f control character.
    EXPECT_EQ(reopened.get("https://js.test\x1fkept").value_or("-"), "k");
    // Values from putMemory never reach the file.
    EXPECT_TRUE(reopened.get_memory("https://js.test\x1fm").is_null());
    Engine engine({.transport = &transport,
                   .scripts = &script_engines(),
                   .cache = std::make_shared<FileCacheHost>(path)});
    auto text = engine.content(*source, the_book(), two_chapters(), 0);
    ASSERT_TRUE(text.ok()) << text.failure().text();
    // The second run finds the token kept by the first run. Its own putMemory puts "mem" back
    // within this run.
    EXPECT_EQ(text.value().text, "tok,k,mem");
    // The temp file is removed so that later runs start without it.
    std::filesystem::remove(path);
}

} // namespace
} // namespace tovani::legado
