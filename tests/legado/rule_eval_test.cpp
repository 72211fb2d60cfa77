// The rule language, construct by construct: each table row is a rule, the page it reads and
// what it gives, taken from the format's own examples and the edge cases that matter.

#include "legado/rule_eval.h"

#include <gtest/gtest.h>

#include "tests/legado/fake_script_engine.h"

namespace tovani::legado {
namespace {

// The HTML page most tables read: one book link, five list items a to e, two items whose classes
// differ in letter case, and a next-page link. It also has a block with a script, white-space
// text, entity-escaped text and a long run of letters for the backtracking test.
const char* const book_page = R"html(<html><head><title>t</title></head><body>
<div class="book"><a href="/b/7.html">Name</a><p>作者：Foo</p></div>
<ul id="list"><li>a</li><li>b</li><li>c</li><li>d</li><li>e</li></ul>
<div class="item active">X</div><div class="Item">Y</div>
<p class="next"><a href="/p2">下一页</a></p>
<div id="c">line1<br>line2<script>bad()</script></div>
<div id="w">  a
  b  </div>
<span id="br">a(b</span>
<span id="e">&amp;lt;b&amp;gt; &amp;amp;</span>
<span id="aa">aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!</span>
</body></html>)html";

// The JSON page: two list entries with string, number, boolean and fractional fields, plus a total
// and a small object.
const char* const json_page = R"json({"data":{"list":[
  {"name":"书一","id":12,"vip":true,"price":1.5},
  {"name":"书二","id":13,"vip":false,"price":2.0}],
  "total":2,"obj":{"a":1,"b":"x"}}})json";

// A rule's text, or the failure it produced; failure is empty on success.
struct Evaluated {
    std::string text;
    std::optional<Failure> failure;
};

Evaluated eval_string(const char* page, std::string_view rule, EvalServices services = {},
                      const StringOptions& options = {}) {
    CompiledRule compiled = compile_rule(rule, RuleShape::value);
    if (!compiled.ok()) {
        return {"<compile error: " + compiled.error + ">", std::nullopt};
    }
    RuleEvaluator evaluator(std::make_shared<Page>(page, "https://h.example/a/b.html"),
                            std::move(services));
    // "field" is the name that failures report, as the failure tests check.
    auto out = evaluator.get_string(*compiled.program, "field", options);
    if (!out.ok()) {
        return {"", out.failure()};
    }
    return {out.value(), std::nullopt};
}

struct RuleCase {
    const char* label;
    const char* rule;
    const char* expected;
};

// Evaluates each case on the same page. An evaluation failure is fatal here: ASSERT_FALSE returns
// from this helper, so later cases of the same call do not run. A wrong value fails only that
// case.
void expect_cases(const char* page, std::initializer_list<RuleCase> cases) {
    for (const RuleCase& c : cases) {
        const Evaluated out = eval_string(page, c.rule);
        ASSERT_FALSE(out.failure) << c.label << ": " << out.failure->text();
        EXPECT_EQ(out.text, c.expected) << c.label << " [" << c.rule << "]";
    }
}

// Default-syntax steps are joined by @; the last step, such as text or href, picks what is read
// from each match.
TEST(DefaultSyntax, SelectorsAndExtractors) {
    expect_cases(
        book_page,
        {
            {"the format's example: tag and index", "tag.a.0@text", "Name"},
            {"attribute, not made absolute outside URL mode", "tag.a.0@href", "/b/7.html"},
            {"the format's example: regex after the extractor", "tag.p.0@text##作者：", "Foo"},
            {"id then tag", "id.list@tag.li@text", "a\nb\nc\nd\ne"},
            {"class matches one of the classes, any case", "class.item@text", "X\nY"},
            {"class with a space matches the whole attribute", "class.item active@text", "X"},
            {"whole-attribute class ignores letter case", "class.ITEM ACTIVE@text", "X"},
            {"class.a.b is class.a", "class.book.other@tag.a@text", "Name"},
            {"own text contains", "text.下一页@href", "/p2"},
            {"bare CSS segment", "div.book a@text", "Name"},
            {"non-numeric brackets are CSS", "a[href]@href", "/b/7.html\n/p2"},
            {"an attribute selector segment", "[href=/p2]@text", "下一页"},
            {"text of a block collapses white space", "id.w@text", "a b"},
            {"textNodes keeps lines apart", "id.c@textNodes", "line1\nline2"},
            {"ownText joins them with a space", "id.c@ownText", "line1 line2"},
            {"a string rule without an extractor gives nothing", "class.book", ""},
            {"entities left after parsing are decoded", "id.e@text", "<b> &"},
            {"mode prefix @@", "@@tag.a.0@text", "Name"},
        });
}

// In .3:0:3:9 the rule asks for items 3, 0, 3 and 9. It keeps 3 and 0 in that order, drops the
// repeated 3 and the 9 past the end, and gives d then a. [0:4:2] steps by 2 over 0, 2 and 4.
TEST(DefaultSyntax, IndexListsAndRanges) {
    // Items a b c d e; the format's examples.
    expect_cases(
        book_page,
        {
            {".N selects", "id.list@tag.li.1@text", "b"},
            {"negative counts from the end", "id.list@tag.li.-1@text", "e"},
            {"':' separates single indexes, not a range", "id.list@tag.li.0:2@text", "a\nc"},
            {"!N excludes", "id.list@tag.li!0:-1@text", "b\nc\nd"},
            {"written order kept, duplicates and out of range dropped",
             "id.list@tag.li.3:0:3:9@text", "d\na"},
            {"bracket range includes its end", "id.list@tag.li[1:3]@text", "b\nc\nd"},
            {"bracket range with a step", "id.list@tag.li[0:4:2]@text", "a\nc\ne"},
            {"bracket exclusion", "id.list@tag.li[!0,-1]@text", "b\nc\nd"},
            {"a start past the end runs backwards", "id.list@tag.li[-1:0]@text", "e\nd\nc\nb\na"},
            {"bounds are clamped", "id.list@tag.li[3:99]@text", "d\ne"},
            {"open bounds", "id.list@tag.li[:1]@text", "a\nb"},
            {"bare CSS with a legacy index", "id.list@li.2@text", "c"},
            {"an index alone selects children", "id.list@.1@text", "b"},
            {"children with brackets", "id.list@children[1]@text", "b"},
            {"brackets alone select children", "id.list@[-2]@text", "d"},
        });
}

// In %% the first list, X and Y, has two values, so two pairs are taken from a to e: X, a, Y, b.
// In the ## case the regex removes the line breaks that && put between the three values.
TEST(Combinators, AllFirstAndInterleave) {
    expect_cases(book_page,
                 {
                     {"&& concatenates", "tag.a@text&&id.list@tag.li.0@text", "Name\n下一页\na"},
                     {"|| takes the first non-empty", "tag.zzz@text||tag.a.0@text", "Name"},
                     {"%% interleaves up to the first list's length",
                      "class.item@text%%id.list@tag.li@text", "X\na\nY\nb"},
                     {"the first operator decides; the others stay literal",
                      "tag.zzz@text||text.a&&b@text", ""},
                     {"operators inside brackets do not split", "@CSS:a[href*=&&]@text||a@text",
                      "Name\n下一页"},
                     {"## applies to the combined result", "tag.a@text&&tag.p.0@text##\\n",
                      "Name下一页作者：Foo"},
                 });
}

// Rules with the @CSS: prefix, in either letter case, take CSS selectors including :eq, :gt, :lt,
// :contains and :has, and end with an extractor.
TEST(CssMode, PureJsoupSelectors) {
    expect_cases(
        book_page,
        {
            {"combinator and :eq", "@CSS:ul#list > li:eq(1)@text", "b"},
            {"descendant and attribute", "@css:.book a@href", "/b/7.html"},
            {":contains", "@CSS:p:contains(下一页) a@href", "/p2"},
            {":not and :nth-child", "@CSS:#list li:not(:nth-child(odd))@text", "b\nd"},
            {":gt and :lt", "@CSS:#list li:gt(1):lt(3)@text", "c"},
            {":has", "@CSS:div:has(a)@class", "book"},
            {"selector lists", "@CSS:#list li:first-child, #list li:last-child@text", "a\ne"},
        });
}

// Rules starting with // are read as XPath without a prefix. A text() or attribute result gives
// its values one per line; an element gives its outer HTML.
TEST(XPathMode, ItemsAndTextNodes) {
    expect_cases(
        book_page,
        {
            {"attribute values", "//a/@href", "/b/7.html\n/p2"},
            {"text() gives each direct text node", "//div[@id='c']/text()", "line1\nline2"},
            {"an element gives its outer HTML", "//div[@class='book']/a",
             "<a href=\"/b/7.html\">Name</a>"},
            {"position predicate", "//ul[@id='list']/li[2]/text()", "b"},
            {"explicit prefix", "@XPath://div[@class='book']/p/text()", "作者：Foo"},
            {"a union", "//ul/li[1]/text() | //ul/li[5]/text()", "a\ne"},
            {"contains()", "//a[contains(@href,'p2')]/text()", "下一页"},
            {"&& joins with a line break", "//li[1]/text()&&//li[2]/text()", "a\nb"},
        });
}

// The parts after ## are a regex and a replacement, and $n refers to a group. (.)(.*) on Name
// gives $1 = N and $2 = ame, so $2$1 gives ameN.
TEST(RegexParts, JavaRegexAndReplacement) {
    expect_cases(
        book_page,
        {
            {"groups in the replacement", "tag.a.0@text##(.)(.*)##$2$1", "ameN"},
            {"an escaped dollar is literal", "tag.a.0@text##N##\\$", "$ame"},
            {"lookbehind", "tag.p.0@text##(?<=：)\\w+##<$0>", "作者：<Foo>"},
            {"\\uXXXX escapes", "tag.p.0@text##\\u4F5C\\u8005", "：Foo"},
            {"### keeps only the first match, replaced", "tag.a@href##\\d+##[$0]###", "[7]"},
            {"### without a match gives nothing", "tag.p.0@text##\\d+##$0###", ""},
            {"##x### replaces x with #", "id.br@text##b###", "a(#"},
            {"an invalid regex is a literal replace", "id.br@text##(##[", "a[b"},
            {"an invalid regex with ### gives the replacement", "id.br@text##(##R###", "R"},
        });
}

// The pattern nests + inside *, and the trailing ! makes $ fail, so matching would try a vast
// number of ways to split the letters. The evaluator stops and reports rule_failed with a detail
// that mentions backtracking.
TEST(RegexParts, BacktrackingWithoutEndIsATypedFailure) {
    const Evaluated out = eval_string(book_page, "id.aa@text##^(\\w+\\s?)*$##x");
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->kind, FailureKind::rule_failed);
    EXPECT_EQ(out.failure->field, "field");
    EXPECT_NE(out.failure->detail.find("backtracking"), std::string::npos);
}

// {{…}} placeholders are evaluated as rules on the current page, and their text is spliced in. In
// the second case the placeholder's own ## part reduces /b/7.html to 7.
TEST(Templates, RulesVariablesAndGroups) {
    expect_cases(book_page, {
                                {"a rule placeholder", "{{@@tag.a.0@text}}!", "Name!"},
                                {"a placeholder's own regex",
                                 "/book/{{@@tag.a.0@href##.*/(\\d+)\\.html##$1}}/x", "/book/7/x"},
                                {"an XPath placeholder", "[{{//li[3]/text()}}]", "[c]"},
                                {"a CSS placeholder in a regex part",
                                 "tag.p.0@text##{{@css:.book a@text}}", "作者：Foo"},
                                {"$n outside AllInOne stays literal", "x$1y", "x$1y"},
                                {"a step that starts with / is a template when it holds {{",
                                 "/s/{{@@tag.a.0@text}}", "/s/Name"},
                            });
}

// @put stores the value of each named rule in the book's variable store, and @get reads it back.
TEST(Templates, PutAndGet) {
    VariableStore book;
    EvalServices services;
    services.variables.book = &book;
    // Keys in the put map may be quoted or not. The rule after the map gives the value of the
    // whole rule.
    const Evaluated out = eval_string(
        book_page, "@put:{\"n\":\"tag.a.0@text\",bid:\"id.list@tag.li.1@text\"}tag.p.0@text",
        services);
    ASSERT_FALSE(out.failure);
    EXPECT_EQ(out.text, "作者：Foo");
    EXPECT_EQ(book.get("n"), "Name");
    EXPECT_EQ(book.get("bid"), "b");
    // @get of a name that was never stored gives empty text, which leaves /b/b/.html.
    EXPECT_EQ(eval_string(book_page, "/b/@get:{bid}/@get:{none}.html", services).text,
              "/b/b/.html");
}

// The cases show how values become text: 2.0 keeps its fraction, an object prints as {a=1, b=x}, a
// missing path gives empty text, and several values are joined by line breaks.
TEST(JsonMode, PathsStringificationAndEmbedding) {
    expect_cases(
        json_page,
        {
            {"a number", "$.data.total", "2"},
            {"unprefixed on a JSON page", "data.total", "2"},
            {"a list of values joins with line breaks", "$.data.list[*].name", "书一\n书二"},
            {"a fraction", "$.data.list[0].price", "1.5"},
            {"an integral double keeps .0", "$.data.list[1].price", "2.0"},
            {"a boolean", "$.data.list[0].vip", "true"},
            {"an object in Java map notation", "$.data.obj", "{a=1, b=x}"},
            {"a missing path gives nothing", "$.data.missing", ""},
            {"deep scan", "$..name", "书一\n书二"},
            {"a filter", "$.data.list[?(@.vip == true)].name", "书一"},
            {"an existence filter", "$.data.list[?(@.vip)].id", "12\n13"},
            {"{$.path} embedding", "/pc/chapter/{$.data.list[0].id}", "/pc/chapter/12"},
            {"&& joins with a line break", "$.data.total&&$.data.obj.b", "2\nx"},
            {"regex on the value", "$.data.list[0].name##书##本", "本一"},
            {"a template on a JSON page", "https://api.x/book/{{$.data.list[1].id}}/toc",
             "https://api.x/book/13/toc"},
            {"@Json: prefix", "@Json:$.data.obj.b", "x"},
        });
}

// A JSONPath on a page that is not JSON fails with rule_failed instead of giving empty text.
TEST(JsonMode, JsonPathOnAnHtmlPageIsATypedFailure) {
    const Evaluated out = eval_string(book_page, "$.data.list");
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->kind, FailureKind::rule_failed);
    EXPECT_EQ(out.failure->field, "field");
}

// With url set, the first value is resolved against the page URL, and a rule that finds nothing
// gives the page URL itself.
TEST(UrlMode, FirstValueResolvedOrTheBase) {
    struct Case {
        const char* rule;
        const char* expected;
    };
    const Case cases[] = {
        {"tag.a@href", "https://h.example/b/7.html"},
        {"text.下一页@href", "https://h.example/p2"},
        {"tag.zzz@href", "https://h.example/a/b.html"},
        {"//a/@href", "https://h.example/b/7.html%0A/p2"},
    };
    for (const auto& c : cases) {
        const Evaluated out = eval_string(book_page, c.rule, {}, {.url = true});
        ASSERT_FALSE(out.failure) << c.rule;
        if (std::string_view(c.rule).starts_with("//")) {
            // XPath keeps every value: the joined text is resolved as one.
            EXPECT_EQ(out.text, "https://h.example/b/7.html\n/p2") << c.rule;
        } else {
            EXPECT_EQ(out.text, c.expected) << c.rule;
        }
    }
}

struct ListResult {
    std::vector<std::string> names;
    std::vector<std::string> links;
};

ListResult read_list(const char* page, std::string_view list_rule, std::string_view name_rule,
                     std::string_view link_rule) {
    ListResult result;
    CompiledRule list = compile_rule(list_rule, RuleShape::list);
    EXPECT_TRUE(list.ok()) << list.error;
    // Field rules are compiled knowing whether the list is AllInOne, so $1 and $2 in them refer to
    // the groups of the list regex.
    const CompileContext context{.regex_fields = list.program->all_in_one};
    CompiledRule name = compile_rule(name_rule, RuleShape::value, context);
    CompiledRule link = compile_rule(link_rule, RuleShape::value, context);
    EXPECT_TRUE(name.ok() && link.ok());
    RuleEvaluator evaluator(std::make_shared<Page>(page, "https://h.example/list"), {});
    auto items = evaluator.get_elements(*list.program, "list");
    EXPECT_TRUE(items.ok());
    for (const Item& item : items.value()) {
        // use_item makes the field rules that follow read this item instead of the whole page.
        evaluator.use_item(item);
        result.names.push_back(evaluator.get_string(*name.program, "name").value());
        result.links.push_back(evaluator.get_string(*link.program, "link", {.url = true}).value());
    }
    return result;
}

TEST(ListRules, ItemsThenFieldsOnEachItem) {
    auto html = read_list(book_page, "id.list@tag.li", "text", "tag.a@href");
    EXPECT_EQ(html.names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // The li items hold no link, so URL mode gives the list page URL.
    EXPECT_EQ(html.links[0], "https://h.example/list");

    auto json = read_list(json_page, "$.data.list[*]", "name", "/book/{$.id}.html");
    EXPECT_EQ(json.names, (std::vector<std::string>{"书一", "书二"}));
    EXPECT_EQ(json.links, (std::vector<std::string>{"https://h.example/book/12.html",
                                                    "https://h.example/book/13.html"}));

    auto xpath = read_list(book_page, "//ul/li", "text", "//text()");
    EXPECT_EQ(xpath.names.size(), 5u);
    EXPECT_EQ(xpath.names[4], "e");

    // The format's AllInOne example.
    const char* links = R"r(<a href="/book/1/">One</a> <a href="/book/2/">Two</a>)r";
    // Group 2 gives each name and group 1 each link path, which is resolved like any other link.
    auto all_in_one = read_list(links, R"r(:<a href="(/book/\d+)/">([^<]+)</a>)r", "$2", "$1");
    EXPECT_EQ(all_in_one.names, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(all_in_one.links,
              (std::vector<std::string>{"https://h.example/book/1", "https://h.example/book/2"}));

    // AllInOne regexes joined by && are chained. The first narrows the page to the div and the
    // second runs only inside it, so the link Y outside the div is not found.
    auto chained =
        read_list(R"r(<div id="l"><a href="/x">X</a></div><a href="/y">Y</a>)r",
                  R"r(:<div id="l">[\s\S]*?</div>&&<a href="([^"]+)">([^<]+)</a>)r", "$2", "$1");
    EXPECT_EQ(chained.names, (std::vector<std::string>{"X"}));
}

TEST(ListRules, OnlyPutIsHonoured) {
    // The rule with the -+ prefix compiles and is marked reverse.
    CompiledRule list = compile_rule("-+id.list@tag.li", RuleShape::list);
    ASSERT_TRUE(list.ok());
    EXPECT_TRUE(list.program->reverse);
    // "##" in a list rule is not a regex: the selector does not parse.
    EXPECT_FALSE(compile_rule("@CSS:li##x", RuleShape::list).ok());
}

// The HTML5 parser rewrites the markup before any rule runs: it inserts tbody inside the table,
// and the opening div closes the open p.
TEST(Html5Parsing, WhatTheParserChangesChangesWhatRulesSelect) {
    expect_cases("<table><tr><td>a</td><td>b</td></tr></table><p>x<div>y</div></p>",
                 {
                     {"tbody is inserted, so table/tr finds nothing", "//table/tr/td/text()", ""},
                     {"table/tbody/tr finds the cells", "//table/tbody/tr/td/text()", "a\nb"},
                     {"a div closes the open p", "tag.p@tag.div@text", ""},
                     {"the div is the p's sibling", "@CSS:p + div@text", "y"},
                 });
}

// @html gives the element's markup without script elements, while @all keeps them. Several matches
// give their markup one per line.
TEST(DefaultSyntax, HtmlDropsScriptsAndAllKeepsThem) {
    const Evaluated html = eval_string(book_page, "id.c@html");
    EXPECT_EQ(html.text.find("<script>"), std::string::npos) << html.text;
    EXPECT_NE(html.text.find("line1"), std::string::npos) << html.text;
    const Evaluated all = eval_string(book_page, "id.c@all");
    EXPECT_NE(all.text.find("<script>bad()</script>"), std::string::npos) << all.text;
    // Every match, one after another.
    EXPECT_EQ(eval_string(book_page, "id.list@tag.li.0:1@html").text, "<li>a</li>\n<li>b</li>");
}

TEST(XPathMode, TableFragmentsAreWrappedBeforeParsing) {
    CompiledRule rule = compile_rule("//td/text()", RuleShape::value);
    RuleEvaluator evaluator(std::make_shared<Page>("", "https://h.example/"), {});
    // use_text puts a bare fragment in place of the page. The td cells are wrapped before parsing,
    // so text() finds both.
    evaluator.use_text("<td>a</td><td>b</td>");
    EXPECT_EQ(evaluator.get_string(*rule.program, "f").value(), "a\nb");
}

// Compile errors name the part that failed: the dialect, the missing extractor, @put, or the step
// number in a rule with several steps.
TEST(CompileErrors, NameWhatDoesNotParse) {
    struct Case {
        const char* rule;
        RuleShape shape;
        const char* words;
    };
    // The last case fails in its second step, the @CSS: selector after the <js> step, so the error
    // says step 2.
    const Case cases[] = {
        {"@CSS:div[@text", RuleShape::value, "selector"},
        {"@CSS:div", RuleShape::value, "extractor"},
        {"@XPath://div[", RuleShape::value, "XPath"},
        {"$.data[?(@.a ==", RuleShape::value, "JSONPath"},
        {":(unclosed", RuleShape::list, "AllInOne"},
        {"@put:{\"a\":\"tag.b@text\"", RuleShape::value, "@put"},
        {"<js>1</js>@CSS:a[@text", RuleShape::value, "step 2"},
    };
    for (const auto& c : cases) {
        CompiledRule compiled = compile_rule(c.rule, c.shape);
        EXPECT_FALSE(compiled.ok()) << c.rule;
        EXPECT_NE(compiled.error.find(c.words), std::string::npos)
            << c.rule << ": " << compiled.error;
    }
    // An unprefixed step is wrong only when no reading accepts it.
    EXPECT_TRUE(compile_rule("data.list[*]", RuleShape::list).ok());
    EXPECT_TRUE(compile_rule("class.x@tag.a", RuleShape::list).ok());
}

// With no script engines in the services, a @js: step fails as not_runnable and names the field.
TEST(Scripts, WithoutAnEngineAScriptStepIsNotRunnable) {
    const Evaluated out = eval_string(book_page, "tag.a.0@text@js:result.trim()");
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->kind, FailureKind::not_runnable);
    EXPECT_EQ(out.failure->field, "field");
}

// The fake engine maps each script's exact source text to a handler, so each key below is the
// script as the engine receives it.
TEST(Scripts, StepsPassResultsThroughTheEngineSeam) {
    auto table = std::make_shared<test::FakeScriptTable>();
    // result is bound to the value of the rule before the @js: step.
    table->scripts["result + '!'"] = [](const ScriptCall& call) {
        return ScriptOutcome(ScriptValue(script_value_text(call.bindings.result) + "!"));
    };
    table->scripts["'<p id=\"q\">' + 'Q</p>'"] = [](const ScriptCall&) {
        return ScriptOutcome(ScriptValue("<p id=\"q\">Q</p>"));
    };
    // A script can evaluate rules on the current page through the rules binding.
    table->scripts["java.getString('tag.a.0@text')"] = [](const ScriptCall& call) {
        return call.bindings.rules->get_string("tag.a.0@text", nullptr, false);
    };
    // The placeholder inside <js> is expanded before the script runs, so the engine receives
    // 'Name'=='Name'.
    table->scripts["'Name'=='Name'"] = [](const ScriptCall&) {
        return ScriptOutcome(ScriptValue(true));
    };
    // A placeholder that is not a rule, {{7}}, is run as a script, and its double result is
    // written as 7.0.
    table->scripts["7"] = [](const ScriptCall&) { return ScriptOutcome(ScriptValue(7.0)); };
    ScriptEngines engines(std::make_shared<test::FakeScriptFactory>(table));
    EvalServices services{.scripts = &engines};
    expect_cases(book_page, {});
    struct Case {
        const char* rule;
        const char* expected;
    };
    const Case cases[] = {
        {"tag.a.0@text@js:result + '!'", "Name!"},
        {"<js>'<p id=\"q\">' + 'Q</p>'</js>id.q@text", "Q"},
        {"@js:java.getString('tag.a.0@text')", "Name"},
        {"<js>'{{@@tag.a.0@text}}'=='Name'</js>", "true"},
        {"{{7}}", "7.0"},
    };
    for (const auto& c : cases) {
        const Evaluated out = eval_string(book_page, c.rule, services);
        ASSERT_FALSE(out.failure) << c.rule << ": " << out.failure->text();
        EXPECT_EQ(out.text, c.expected) << c.rule;
    }
}

} // namespace
} // namespace tovani::legado
