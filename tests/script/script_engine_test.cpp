// The QJSEngine-backed engine: the language sources are written in, values across the seam,
// host objects, bindings per role, limits, jsLib and isolation between calls and sources.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "tests/script/script_harness.h"

namespace tovani::script::test {
namespace {

using legado::JavaRole;
using legado::ScriptFailureKind;
using legado::ScriptValue;

TEST_F(ScriptTest, RunsTheLanguageSourcesAreWrittenIn) {
    // This is the body java.ajax returns for that URL; the ajax case parses it and joins the two
    // names with "/".
    hosts.java.pages["https://api.test/list"] =
        R"({"code":0,"data":[{"name":"甲","id":1},{"name":"乙","id":2}]})";
    // Every case runs in the rule role with result bound to " a\n b ", so result.trim() keeps the
    // inner newline and space, giving "a\n b". The "var result" case shows a script's own
    // declaration may shadow the binding. The "undeclared name" case shows that a sloppy-mode
    // assignment works within one call.
    const ScriptCase cases[] = {
        {"expression", "result.replace(/\\s+/g, '')", "\"ab\""},
        {"arrow functions", "[1, 2, 3].map(x => x * 2).join(',')", "\"2,4,6\""},
        {"let and const in blocks", "let a = 1; { let a = 2; } const b = a + 1; String(b)",
         "\"2\""},
        {"template literal", "`${result.trim()}-${1 + 1}`", "\"a\n b-2\""},
        {"spread", "Math.max(...[1, 5, 3]) + [...'ab'].join('|')", "\"5a|b\""},
        {"destructuring", "var {a, b: [c]} = {a: 1, b: [2]}; String(a + c)", "\"3\""},
        {"default and rest parameters", "((x, y = 2, ...r) => x + y + r.length)(1)", "3"},
        {"class", "class A { m() { return 'm'; } } new A().m()", "\"m\""},
        {"eval of a library text",
         "eval('function lib(s) { return s.toUpperCase(); }'); lib(result.trim())", "\"A\n B\""},
        {"var made by eval", "eval('var k = 5'); String(k * 2)", "\"10\""},
        {"completion value of if", "if (result) { 'yes' } else { 'no' }", "\"yes\""},
        {"hoisted function", "f(); function f() { return 'hoisted'; }", "\"hoisted\""},
        {"var result over the binding", "var result = result.trim() + '!'; result", "\"a\n b!\""},
        {"trailing semicolon and comment", "result.trim(); // done", "\"a\n b\""},
        {"undeclared name within one call", "q = 1; q + 1", "2"},
        {"this is the call's scope", "this.w = 'x'; w", "\"x\""},
        {"String of ajax and JSON.parse",
         "JSON.parse(String(java.ajax('https://api.test/list'))).data.map(b => b.name).join('/')",
         "\"甲/乙\""},
        {"replaceAll", "'a-b-c'.replaceAll('-', '+')", "\"a+b+c\""},
        {"trimStart, at, flat", "' x'.trimStart() + [1, [2, [3]]].flat().length + 'ab'.at(-1)",
         "\"x3b\""},
        {"Object.fromEntries", "Object.fromEntries([['a', 1]]).a", "1"},
        {"optional chaining and ??", "var o = null; o?.x ?? 'none'", "\"none\""},
        {"catch without a binding", "var catchy = 1; try { null.x } catch { 'caught' + catchy }",
         "\"caught1\""},
    };
    for (const auto& c : cases) {
        // describe wraps strings in quotes and prints numbers with %.15g, so the default-parameter
        // case yields 1 + 2 + 0 = 3, shown as "3".
        EXPECT_EQ(describe(run(c.code, JavaRole::rule, " a\n b ")), c.expected) << c.label;
    }
}

TEST_F(ScriptTest, ResultsComeBackAsSeamValues) {
    // Each result is turned into a seam value and rendered by describe_value. Undefined, empty
    // code and functions all come back as null, arrays and typed arrays as lists, and objects as
    // maps keeping insertion order, so b stays before a. Host objects passed in return as host
    // objects of the same kind.
    const ScriptCase cases[] = {
        {"undefined is null", "undefined", "null"},
        {"empty code", "", "null"},
        {"null", "null", "null"},
        {"string", "'文字'", "\"文字\""},
        {"number", "1.5", "1.5"},
        {"boolean", "1 < 2", "true"},
        {"array to list", "[1, 'a', [null]]", "[1, \"a\", [null]]"},
        {"object to map in key order", "({b: 1, a: {c: 2}})", "{b: 1, a: {c: 2}}"},
        {"String object", "new String('w')", "\"w\""},
        {"typed array to list", "new Uint8Array([1, 255])", "[1, 255]"},
        {"function to null", "(function () {})", "null"},
        {"cyclic array stops", "var a = [1]; a.push(a); a.length", "2"},
        {"elements back to the host object", "result", "<elements 2>"},
        {"one element", "result.get(1)", "<element a>"},
        {"elements inside a list", "[result.get(0), 'x']", "[<element a>, \"x\"]"},
        {"response back to the host object", "java.connect('https://books.test/p')",
         "<response 200>"},
    };
    // The bound result is the rule host's elements list; it renders as "<elements 2>", and its
    // get(1) renders as a single element tagged "a".
    const ScriptValue elements(std::static_pointer_cast<legado::HostObject>(hosts.rules.elements));
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run(c.code, JavaRole::rule, elements)), c.expected) << c.label;
    }
}

// A JsonObject host that holds one fixed ScriptValue and hands it out through to_value and, as
// text, through script_value_text.
class FakeJson : public legado::JsonObject {
public:
    explicit FakeJson(ScriptValue value) : value_(std::move(value)) {}
    std::string text_value() const override { return legado::script_value_text(value_); }
    ScriptValue to_value() const override { return value_; }
    // This always returns "{}", yet the test below expects JSON.stringify(result).length to be 30,
    // the UTF-16 length of {"name":"书名","tags":["a","b"]}, so the script reads the item through
    // to_value rather than json_text.
    std::string json_text() const override { return "{}"; }

private:
    ScriptValue value_;
};

TEST_F(ScriptTest, JsonItemsReadAsObjects) {
    const ScriptValue item(std::static_pointer_cast<legado::HostObject>(std::make_shared<FakeJson>(
        ScriptValue(ScriptValue::Map{{"name", "书名"}, {"tags", ScriptValue::List{"a", "b"}}}))));
    // "书名" + "b" + 30 concatenates to "书名b30": the map is readable as a JavaScript object, and its
    // list is readable as an indexable array.
    EXPECT_EQ(describe(run("result.name + result.tags[1] + JSON.stringify(result).length",
                           JavaRole::rule, item)),
              "\"书名b30\"");
}

TEST_F(ScriptTest, ElementsBehaveLikeJsoup) {
    // The tree is one div with class "list" holding two anchors with text and one span with none;
    // the cases below select within it.
    hosts.rules.elements = std::make_shared<FakeElements>(
        std::vector<FakeNode>{
            {.tag = "div",
             .attrs = {{"class", "list"}},
             .text = "",
             .children = {{.tag = "a", .attrs = {{"href", "/c/1"}}, .text = "一", .children = {}},
                          {.tag = "a", .attrs = {{"href", "/c/2"}}, .text = "二", .children = {}},
                          {.tag = "span", .attrs = {}, .text = "", .children = {}}}},
        },
        true);
    // Lists act both as host objects (size, get, first, last, forEach) and as arrays (length,
    // indexing, for-of). text() on a list joins its entries' texts with a space. eachText yields
    // only "一|二", so entries without text are left out. get past the end and first on an empty
    // list give null rather than throwing. A bad selector surfaces as a script Error with a line
    // number.
    const ScriptCase cases[] = {
        {"select and size", "result.select('a').size()", "2"},
        {"length", "result.select('a').length", "2"},
        {"index", "result.select('a')[1].text()", "\"二\""},
        {"get and attr", "result.select('a').get(0).attr('href')", "\"/c/1\""},
        {"first and last", "result.select('a').first().text() + result.select('a').last().text()",
         "\"一二\""},
        {"toArray", "result.select('a').toArray().map(e => e.attr('href')).join()",
         "\"/c/1,/c/2\""},
        {"for of", "var t = ''; for (const e of result.select('a')) t += e.text(); t", "\"一二\""},
        {"forEach", "var n = 0; result.select('a').forEach(e => n++); n", "2"},
        {"eachText skips empty", "result.select('*').eachText().join('|')", "\"一|二\""},
        {"text of a list", "result.select('a').text()", "\"一 二\""},
        {"class attribute and tag", "result.className() + result.tagName()", "\"listdiv\""},
        {"outer html as string", "String(result.select('a').get(1))",
         "\"<a href=\"/c/2\">二</a>\""},
        {"html", "result.select('a').get(0).html()", "\"一\""},
        {"out of range", "result.select('a').get(5)", "null"},
        {"empty list", "result.select('p').isEmpty() && result.select('p').first() === null",
         "true"},
        {"bad selector throws", "result.select('!bad')",
         "exception: Error: Could not parse query '!bad' (line 1)"},
        {"Jsoup.parse",
         "org.jsoup.Jsoup.parse('<p class=\"t\">hi</p><b>x</b>').select('.t').text()", "\"hi\""},
    };
    // This is the same object just stored in hosts.rules.elements, so selections see the div tree
    // above.
    const ScriptValue root(std::static_pointer_cast<legado::HostObject>(hosts.rules.elements));
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run(c.code, JavaRole::rule, root)), c.expected) << c.label;
    }
}

TEST_F(ScriptTest, EachRoleSeesItsBindings) {
    // hosts.bindings(role) supplies the default book, chapter and source; the fields set here add
    // page data. key and page come out empty in the joined string because join renders null and
    // undefined as empty strings.
    legado::ScriptBindings rule = hosts.bindings(JavaRole::rule);
    rule.base_url = "https://books.test/b/1";
    rule.src = ScriptValue("<html>page</html>");
    rule.title = "第一章";
    rule.next_chapter_url = "/c/2.html";
    EXPECT_EQ(describe(run("[typeof java.getString, baseUrl, src, title, nextChapterUrl, "
                           "book.name, chapter.title, source.getKey(), key, page].join('|')",
                           rule)),
              "\"function|https://books.test/b/1|<html>page</html>|第一章|/c/2.html|斗破苍穹|"
              "第一章|https://books.test||\"");

    legado::ScriptBindings request = hosts.bindings(JavaRole::request);
    request.key = "斗破";
    request.page = 2;
    request.result = ScriptValue("https://books.test/s");
    // In the request role, java.url reads the request host's URL rather than result, and book is
    // bound to null.
    EXPECT_EQ(describe(run("key + page + ' ' + result + ' ' + java.url + ' ' + (book === null)",
                           request)),
              "\"斗破2 https://books.test/s https://books.test/search?q=x true\"");
    // A rule-only function called in the request role fails as a script Error that names the
    // function.
    EXPECT_EQ(describe(run("java.getString('x')", hosts.bindings(JavaRole::request))),
              "exception: Error: java.getString is not available in this context (line 1)");

    legado::ScriptBindings source = hosts.bindings(JavaRole::source);
    source.base_url = "https://books.test";
    EXPECT_EQ(describe(run("baseUrl + (chapter === null) + java.md5Encode('')", source)),
              "\"https://books.testtrued41d8cd98f00b204e9800998ecf8427e\"");

    // With role none, java is bound to null and each extra entry becomes a global, so index + gInt
    // is 3 + 7 = 10; the "bad name" entry does not stop the call.
    legado::ScriptBindings format{.role = JavaRole::none};
    format.extra = {{"index", 3}, {"gInt", 7}, {"bad name", 1}};
    EXPECT_EQ(describe(run("(java === null) + ' ' + (index + gInt)", format)), "\"true 10\"");
}

TEST_F(ScriptTest, RuleFunctionsReachTheRuleHost) {
    // Uncaught host failures come back as "host call failed" prefixed with the function name, but
    // a script may catch them. A nested script the host cannot run is reported as "unsupported".
    // Request-only functions are not available in the rule role.
    const ScriptCase cases[] = {
        {"getString", "java.getString('tag.a@text')", "\"value of tag.a@text\""},
        {"getString with a context", "java.getString('r', 'ctx')", "\"value of r\""},
        {"getString as URL", "java.getString('u', true)", "\"value of u\""},
        {"getStringList", "java.getStringList('y').join('|')", "\"a of y|b\""},
        {"getElements", "java.getElements('a').get(1).attr('href')", "\"/c/2\""},
        {"getElement", "java.getElement('a').text()", "\"一\""},
        {"put returns its value", "java.put('k', 'v') + java.get('k')", "\"vv\""},
        {"get of nothing", "java.get('missing') === ''", "true"},
        {"setContent and setBaseUrl", "java.setContent('<p/>', 'https://b'); java.setBaseUrl('u')",
         "null"},
        {"refreshTocUrl", "java.refreshTocUrl()", "\"https://books.test/toc/2\""},
        {"a host failure, uncaught", "java.getString('fail')",
         "host call failed: java.getString: exception: rule failed"},
        {"a host failure, caught", "try { java.getString('fail') } catch (e) { 'caught' }",
         "\"caught\""},
        {"an unsupported nested script", "java.getString('browser')",
         "unsupported: java.getString: unsupported: webView"},
        {"reGetBook outside preUpdateJs", "java.reGetBook()",
         "host call failed: java.reGetBook: exception: only inside preUpdateJs"},
        {"request functions are not here", "java.getStrResponse()",
         "exception: Error: java.getStrResponse is not available in this context (line 1)"},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so state such as java.put's value and the recorded host
        // calls carries from case to case.
        EXPECT_EQ(describe(run(c.code)), c.expected) << c.label;
    }
    // These indices rely on case order: the first three cases make the first three recorded calls,
    // so a one-argument getString is call 0, and reordering the cases breaks these checks.
    EXPECT_EQ(hosts.rules.calls[1], "getString r ctx=ctx");
    EXPECT_EQ(hosts.rules.calls[2], "getString u url");
    EXPECT_EQ(hosts.rules.variables["k"], "v");
    // setContent is searched for by value because its position depends on how many earlier cases
    // record calls.
    EXPECT_NE(
        std::find(hosts.rules.calls.begin(), hosts.rules.calls.end(), "setContent <p/> https://b"),
        hosts.rules.calls.end());
}

TEST_F(ScriptTest, RequestFunctionsReachTheRequest) {
    const auto request = [&](const char* code) {
        return describe(run(code, hosts.bindings(JavaRole::request)));
    };
    // headerMap works as a map with put and get and also as a plain object with index writes and
    // delete.
    EXPECT_EQ(request("java.headerMap.put('Referer', 'r'); java.headerMap.get('Referer')"),
              "\"r\"");
    EXPECT_EQ(request("java.headerMap['X-A'] = 1; delete java.headerMap['User-Agent']; "
                      "Object.keys(java.headerMap).join()"),
              "\"Referer,X-A\"");
    // The header state lives in hosts.request, so Referer from the first call is still there in
    // the second. The number 1 written from the script reaches the host as "1.0".
    EXPECT_EQ(hosts.request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Referer", "r"}, {"X-A", "1.0"}}));
    EXPECT_EQ(request("java.initUrl(); String(java.getStrResponse().body())"),
              "\"body of https://books.test/search?q=x\"");
    // initUrl reached the request host exactly once, and getStrResponse then read the body for the
    // request's URL.
    EXPECT_EQ(hosts.request.init_calls, 1);
}

TEST_F(ScriptTest, SourceCookieCacheAndRecordsReachTheirHosts) {
    // Order matters here because the cases share hosts. "cookie removed" follows "cookie", and
    // "cache delete" follows "cache of an object". cache.put stores an object as JSON text, so get
    // returns the string "{"a":1}". source.put of the number 1 reads back as the string "1".
    const ScriptCase cases[] = {
        {"source key and fields",
         "source.getKey() + source.bookSourceName + source.getBookSourceComment()",
         "\"https://books.test测试书源a comment\""},
        {"source variable", "source.setVariable('v1'); source.getVariable()", "\"v1\""},
        {"source values", "source.put('a', 1); source.get('a')", "\"1\""},
        {"login info", "source.getLoginInfoMap().user + JSON.parse(source.getLoginInfo()).password",
         "\"readersecret\""},
        {"login header",
         "source.putLoginHeader({Cookie: 'a=1'}); source.getLoginHeaderMap().Cookie", "\"a=1\""},
        {"cookie", "cookie.setCookie('https://b', 'a=1; b=2'); cookie.getKey('https://b', 'b')",
         "\"2\""},
        {"cookie removed", "cookie.removeCookie('https://b'); cookie.getCookie('https://b')",
         "\"\""},
        {"cache of an object", "cache.put('k', {a: 1}, 60); cache.get('k')", "\"{\"a\":1}\""},
        {"cache miss", "cache.get('none')", "null"},
        {"cache in memory", "cache.putMemory('m', [1, 2]); cache.getFromMemory('m').length", "2"},
        {"cache delete", "cache.delete('k'); cache.get('k')", "null"},
        {"book fields", "book.name + book.getAuthor()", "\"斗破苍穹天蚕土豆\""},
        {"book variables", "book.putVariable('p', 'q'); book.getVariable('p')", "\"q\""},
        {"book field written", "book.durChapterTitle = '终章'; book.durChapterTitle", "\"终章\""},
        {"reverse TOC", "book.setReverseToc(true)", "null"},
        {"chapter", "chapter.title + chapter.index", "\"第一章0\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run(c.code)), c.expected) << c.label;
    }
    // After the "cache delete" case, "k" is gone from the cache host's store, not only hidden from
    // the script.
    EXPECT_EQ(hosts.cache.stored.count("k"), 0U);
    EXPECT_TRUE(hosts.book.reversed);
    // putLoginHeader reaches the source host as serialized JSON text.
    EXPECT_EQ(hosts.source.login_header_json, R"({"Cookie":"a=1"})");
}

TEST_F(ScriptTest, FailuresSayWhatWentWrong) {
    // Errors from compiling the code are of kind "syntax error", while a SyntaxError thrown at run
    // time, as JSON.parse throws it, is an "exception". Line numbers count from the first line of
    // the call's code. A thrown non-Error value is reported as "uncaught" followed by the value.
    const ScriptCase cases[] = {
        {"syntax error", "var = ;", "syntax error: SyntaxError: Expected token `identifier'"},
        {"syntax error on a later line", "1;\n\nvar x = ;",
         "syntax error: SyntaxError: Expected token `numeric literal' (line 3)"},
        {"SyntaxError at run time is an exception", "JSON.parse('{bad')",
         "exception: SyntaxError: JSON.parse: Parse error (line 1)"},
        {"thrown Error with its line", "1;\nthrow new Error('boom')",
         "exception: Error: boom (line 2)"},
        {"thrown string", "throw 'plain'", "exception: uncaught plain"},
        {"type error", "null.x", "exception: TypeError: Cannot read property 'x' of null (line 1)"},
        {"unknown name", "nothingHere + 1",
         "exception: ReferenceError: nothingHere is not defined (line 1)"},
    };
    for (const auto& c : cases) {
        const std::string got = describe(run(c.code));
        // Only a prefix of the description is compared, so any text after the expected part does
        // not affect the result.
        EXPECT_EQ(got.substr(0, std::string_view(c.expected).size()), c.expected) << c.label;
    }
}

TEST_F(ScriptTest, EndlessScriptsStopAtTheirTimeLimit) {
    // Each case must stop at its limit: an inner catch, a loop inside a repeatedly called
    // function, or regex backtracking must not keep it running.
    const ScriptCase cases[] = {
        {"loop", "while (true) {}", "timed out: the script ran longer than its limit of 200 ms"},
        {"catch cannot swallow the stop", "for (;;) { try { for (;;) {} } catch (e) {} }",
         "timed out: the script ran longer than its limit of 200 ms"},
        {"loop in a compiled function",
         "function spin(n) { var i = 0; while (n) i++; return i; } "
         "for (var k = 0; k < 50; k++) spin(0); spin(1)",
         "timed out: the script ran longer than its limit of 200 ms"},
        {"regex backtracking", "var s = 'a'.repeat(40) + '!'; for (;;) /^(a+)+$/.test(s)",
         "timed out: the script ran longer than its limit of 200 ms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run(c.code, hosts.bindings(), std::chrono::milliseconds(200))),
                  c.expected)
            << c.label;
        // After each stopped script, the same fixture engine must still evaluate new code.
        EXPECT_EQ(describe(run("1 + 1")), "2") << "the engine runs again after: " << c.label;
    }
}

TEST_F(ScriptTest, DeepRecursionFailsWithoutCrashing) {
    // Runaway recursion, directly or through a native callback like map, ends as a catchable
    // RangeError. The third case builds 100000 nested brackets, so parsing hits its limit first
    // and the failure is a SyntaxError.
    EXPECT_EQ(describe(run("function f(n) { return f(n + 1) + 1; } f(0)")).substr(0, 40),
              "exception: RangeError: Maximum call stac");
    EXPECT_EQ(
        describe(run("function g(n) { return [1].map(() => g(n + 1))[0]; } g(0)")).substr(0, 40),
        "exception: RangeError: Maximum call stac");
    EXPECT_EQ(describe(run("var s = ''; for (var i = 0; i < 100000; i++) s = '[' + s + ']'; "
                           "eval(s)"))
                  .substr(0, 29),
              "exception: SyntaxError: Maxim");
}

#if defined(__linux__)
// The engine's call depth fits a thread of 1 MB (Windows' default); a thread with less stack is
// refused instead of overflowing it.
TEST(ScriptEngine, DeepRecursionOnSmallStacksNeverCrashes) {
    struct Case {
        std::size_t stack_kb;
        const char* expected;
    };
    // Smallest first: glibc hands a finished thread's stack to the next thread that fits in it.
    const Case cases[] = {
        {512, "host call failed: this thread has "},
        {1024, "exception: RangeError: Maximum call stack size exceeded."},
    };
    for (const auto& c : cases) {
        std::string outcome;
        pthread_attr_t attr;
        // The thread gets the case's stack size in bytes; the lambda captures nothing, so it
        // converts to the plain function pointer pthread_create needs.
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, c.stack_kb * 1024);
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attr,
                      [](void* data) -> void* {
                          // Each thread builds its own engine from the shared factory and writes
                          // the description through the data pointer.
                          auto engine = shared_factory()->create_engine();
                          legado::ScriptCall call{
                              .code = "function g(n) { return eval('[1].map(() => g(n + 1))')[0]; "
                                      "} g(0)"};
                          *static_cast<std::string*>(data) = describe(engine->evaluate(call));
                          return nullptr;
                      },
                      &outcome),
                  0);
        // The join comes before outcome is read, so the thread's write is finished.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(outcome.substr(0, std::string_view(c.expected).size()), c.expected)
            << c.stack_kb << " KB: " << outcome;
    }
}
#endif

TEST(ScriptEngine, GrowingMemoryIsStopped) {
    // This engine gets its own factory with a 64 MB memory limit instead of the shared 256 MB one.
    auto engine =
        make_script_engine_factory({.memory_limit_bytes = std::size_t{64} << 20})->create_engine();
    // The 60-second limit leaves memory as the only stop; each iteration keeps another array of
    // 100000 numbers alive.
    legado::ScriptCall call{.code = "var a = []; for (;;) a.push(new Array(100000).fill(1.5))",
                            .time_limit = std::chrono::seconds(60)};
    const auto outcome = engine->evaluate(call);
    // Stopping for memory is reported as "cancelled", not as a time-out.
    EXPECT_EQ(describe(outcome),
              "cancelled: stopped: memory grew by more than 64 MB while the script ran");
    // The engine stays usable after the memory stop.
    legado::ScriptCall after{.code = "'still working'"};
    EXPECT_EQ(describe(engine->evaluate(after)), "\"still working\"");
}

TEST_F(ScriptTest, HostCallsMayRunScriptsOnTheSameEngine) {
    // The rule host hands nested code from java.getString to this callback, which evaluates it on
    // the same engine with result bound to "inner".
    hosts.rules.nested = [&](std::string_view code) {
        legado::ScriptBindings inner = hosts.bindings();
        inner.result = ScriptValue("inner");
        legado::ScriptCall call{
            .code = code, .bindings = inner, .time_limit = std::chrono::milliseconds(200)};
        return engine->evaluate(call);
    };
    // The inner call yields "inner" + 1, and the outer var survives the nested call, giving
    // "inner1o".
    EXPECT_EQ(describe(run("var outer = 'o'; java.getString('js:result + 1') + outer")),
              "\"inner1o\"");
    EXPECT_EQ(describe(run("var x = 1; java.getString('js:typeof x')")), "\"undefined\"")
        << "an inner call does not see the outer call's variables";
    // An inner time-out becomes a catchable error in the outer script, its message prefixed with
    // the host function's name.
    EXPECT_EQ(describe(run("try { java.getString('js:while (true) {}') } "
                           "catch (e) { 'outer goes on after: ' + e.message }")),
              "\"outer goes on after: java.getString: timed out: the script ran longer than its "
              "limit of 200 ms\"");
    // result is "inner" at every level, so the innermost code names an undefined variable; its
    // failure climbs back out as nested "host call failed" descriptions.
    EXPECT_EQ(describe(run("java.getString('js:java.getString(\"js:\" + result)')")).substr(0, 50),
              "host call failed: java.getString: host call failed");
    const std::string deepest = describe(
        run("java.getString('js:java.getString(\"js:java.getString(\\\\\"js:1\\\\\")\")')"));
    EXPECT_EQ(deepest, "1");
}

TEST_F(ScriptTest, NestingHasALimit) {
    const std::string recursive = "java.getString('js:' + 'java.getString(\"js:1\")')";
    // Each level asks for one more: the 17th evaluation is refused.
    hosts.rules.nested = [&](std::string_view) {
        legado::ScriptCall call{.code = recursive, .bindings = hosts.bindings()};
        return engine->evaluate(call);
    };
    const std::string got = describe(run(recursive));
    // The refusal is searched for because each level wraps the message in its own prefix.
    EXPECT_NE(got.find("scripts nested more than 16 deep"), std::string::npos) << got;
    // Once the nesting unwinds, the engine runs ordinary code again.
    EXPECT_EQ(describe(run("'fine after'")), "\"fine after\"");
}

TEST_F(ScriptTest, JsLibIsSharedSealedAndLoadedOnce) {
    const std::string_view lib = "var counter = 0;\n"
                                 "function sign(s) { return java.md5Encode(s + secret); }\n"
                                 "const secret = 'k';\n"
                                 "let [first, , third = 3] = [1, 2];\n"
                                 "class Tool { static twice(x) { return x * 2; } }\n"
                                 "this.viaThis = 'this';\n"
                                 "java.log('jsLib loaded');\n";
    // Calls with the same key and library text reuse the loaded jsLib; a different key or changed
    // text loads a separate one.
    const auto with_lib = [&](std::string_view code, std::string_view key = "https://a.test") {
        return describe(run(code, hosts.bindings(), std::chrono::seconds(10), key, lib));
    };
    // Every form of top-level name reaches the call: var, function, const, destructured let (first
    // = 1, third defaulting to 3, giving "13"), class (Tool.twice(2) = 4) and a property set on
    // this.
    EXPECT_EQ(with_lib("sign('a') + '|' + first + third + '|' + Tool.twice(2) + viaThis"),
              "\"17540aef7b8470cc3ea8b2b9046af3b6|13|4this\"");
    // Assigning to a jsLib name throws, but declaring the same name in the call itself shadows it.
    EXPECT_EQ(with_lib("counter = 5"),
              "exception: TypeError: counter is a jsLib name; the jsLib scope is sealed (line 1)");
    EXPECT_EQ(with_lib("var counter = 5; counter"), "5") << "a declaration of its own is fine";
    EXPECT_EQ(with_lib("typeof sign + typeof secret"), "\"functionstring\"");
    // Four calls with the same key and text logged the load line once, so the library was
    // evaluated only once.
    EXPECT_EQ(std::count(hosts.java.log_lines.begin(), hosts.java.log_lines.end(), "jsLib loaded"),
              1);

    EXPECT_EQ(describe(run("typeof sign + typeof secret + typeof Tool", hosts.bindings(),
                           std::chrono::seconds(10), "https://b.test")),
              "\"undefinedundefinedundefined\"")
        << "another source does not see this jsLib";
    EXPECT_EQ(describe(run("sign('a')", hosts.bindings(), std::chrono::seconds(10),
                           "https://a.test", "function sign() { return 'new'; }")),
              "\"new\"")
        << "a changed jsLib is evaluated again";
    // Failures while loading the library keep their kind and are prefixed with "jsLib:".
    EXPECT_EQ(describe(run("1", hosts.bindings(), std::chrono::seconds(10), "https://c.test",
                           "function broken( {")),
              "syntax error: jsLib: SyntaxError: Expected token `}' (line 1)");
    EXPECT_EQ(describe(run("1", hosts.bindings(), std::chrono::milliseconds(200), "https://d.test",
                           "for (;;) {}")),
              "timed out: jsLib: the script ran longer than its limit of 200 ms");
}

TEST_F(ScriptTest, NothingACallDefinesReachesTheNextCall) {
    // A call defines names in four ways: var, an undeclared assignment, a function declaration and
    // a property on the real global object reached through Function('return this')().
    EXPECT_EQ(describe(run("var leaked = 1; undeclared = 2; function leakedFn() {} "
                           "Function('return this')().viaGlobal = 3; 'defined'",
                           hosts.bindings(), std::chrono::seconds(10), "https://a.test")),
              "\"defined\"");
    // None of the names from the previous call survive into the next call, even with the same
    // library key.
    EXPECT_EQ(describe(run("[typeof leaked, typeof undeclared, typeof leakedFn].join()",
                           hosts.bindings(), std::chrono::seconds(10), "https://a.test")),
              "\"undefined,undefined,undefined\"");

    // Changes to built-in prototypes and to Math work within the call that makes them.
    EXPECT_EQ(describe(run("String.prototype.shout = function () { return this + '!'; }; "
                           "Array.prototype.map = null; Math.PI = 3; 'a'.shout()",
                           hosts.bindings(), std::chrono::seconds(10), "https://a.test")),
              "\"a!\"");
    // A call for another source sees the built-ins unchanged, and viaGlobal from the earlier call
    // is gone.
    EXPECT_EQ(describe(run("[typeof ''.shout, typeof [].map, Math.PI > 3.14, typeof viaGlobal]"
                           ".join()",
                           hosts.bindings(), std::chrono::seconds(10), "https://b.test")),
              "\"undefined,function,true,undefined\"")
        << "another source finds the built-ins as they were";
}

TEST(ScriptEngine, ThreadsEvaluateAtTheSameTime) {
    // ScriptEngines spreads calls from three threads over engines from the shared factory; thread
    // 0 uses one library key, while threads 1 and 2 share another.
    legado::ScriptEngines engines(shared_factory());
    std::atomic<int> wrong{0};
    auto work = [&](int id) {
        FakeHosts hosts;
        for (int i = 0; i < 200; ++i) {
            legado::ScriptBindings b = hosts.bindings();
            // result is a numeric string, so mine * 2 coerces it: for id 1 and i 5, "1005" * 2 is
            // 2010, and the expected text is "T2010".
            b.result = ScriptValue(std::to_string(id * 1000 + i));
            const std::string lib = "function tag(x) { return 'T' + x; }";
            legado::ScriptCall call{.code = "var mine = result; tag(mine * 2)",
                                    .library_key = id == 0 ? "https://a.test" : "https://b.test",
                                    .library_code = lib,
                                    .bindings = b};
            const auto outcome = engines.evaluate(call);
            // A failed call or a wrong value counts as wrong, which would show that work from one
            // thread reached another thread's result.
            if (!outcome.ok() ||
                *outcome.result().string() != "T" + std::to_string((id * 1000 + i) * 2)) {
                ++wrong;
            }
        }
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    // The main thread does the third share of the work, as id 2, while the two threads run.
    work(2);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace tovani::script::test
