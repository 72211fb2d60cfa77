#include "json/json_path.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tovani::json {
namespace {

// The bookstore of Jayway JsonPath's documentation.
const Json& bookstore() {
    // A function-local static is parsed once, on the first call. The language makes that first
    // initialisation thread-safe, which the thread test relies on when four threads call
    // bookstore() together.
    static const Json document = Json::parse(R"({
        "store": {
            "book": [
                {"category": "reference", "author": "Nigel Rees",
                 "title": "Sayings of the Century", "price": 8.95},
                {"category": "fiction", "author": "Evelyn Waugh",
                 "title": "Sword of Honour", "price": 12.99},
                {"category": "fiction", "author": "Herman Melville", "title": "Moby Dick",
                 "isbn": "0-553-21311-3", "price": 8.99},
                {"category": "fiction", "author": "J. R. R. Tolkien",
                 "title": "The Lord of the Rings", "isbn": "0-395-19395-8", "price": 22.99}
            ],
            "bicycle": {"color": "red", "price": 19.95}
        },
        "expensive": 10
    })");
    return document;
}

JsonPath compiled(std::string_view text) {
    JsonPathCompile compile = JsonPath::compile(text);
    // A failure is recorded with EXPECT rather than ASSERT, so the test goes on. The fallback path
    // "$" gives callers a valid JsonPath to evaluate.
    EXPECT_TRUE(compile.ok()) << text << ": " << compile.error.message;
    return compile.ok() ? std::move(*compile.path) : *JsonPath::compile("$").path;
}

// What read() gives, as compact JSON; "<none>" when a definite path found nothing.
std::string read_text(std::string_view path, const Json& document) {
    // read() gives nullopt when a definite path matched nothing; otherwise dump() renders the
    // value as compact JSON.
    const std::optional<Json> value = compiled(path).evaluate(document).read();
    return value ? value->dump() : "<none>";
}

struct PathCase {
    const char* path;
    const char* expected; // read() as JSON
};

TEST(JsonPath, JaywayDocumentationExamples) {
    const PathCase cases[] = {
        {"$.store.book[*].author",
         R"(["Nigel Rees","Evelyn Waugh","Herman Melville","J. R. R. Tolkien"])"},
        {"$..author", R"(["Nigel Rees","Evelyn Waugh","Herman Melville","J. R. R. Tolkien"])"},
        {"$.store..price", "[8.95,12.99,8.99,22.99,19.95]"},
        {"$..book[2].title", R"(["Moby Dick"])"},
        {"$..book[-2].title", R"(["Moby Dick"])"},
        {"$..book[0,1].title", R"(["Sayings of the Century","Sword of Honour"])"},
        {"$..book[:2].price", "[8.95,12.99]"},
        {"$..book[1:2].price", "[12.99]"},
        {"$..book[-2:].price", "[8.99,22.99]"},
        {"$..book[2:].price", "[8.99,22.99]"},
        {"$..book[?(@.isbn)].title", R"(["Moby Dick","The Lord of the Rings"])"},
        {"$.store.book[?(@.price < 10)].price", "[8.95,8.99]"},
        {"$..book[?(@.price <= $['expensive'])].price", "[8.95,8.99]"},
        {"$..book[?(@.author =~ /.*REES/i)].author", R"(["Nigel Rees"])"},
        {"$..book.length()", "4"},
        {"$.store.book.length()", "4"},
        {"$.expensive", "10"},
        {"$['store']['bicycle']['color']", R"("red")"},
        {R"($['sto\u0072e']["bicycle"]['col\'or'])", "<none>"},
        {R"($['sto\u0072e']["bicycle"]['color'])", R"("red")"},
        {"$.store.bicycle['color','price']", R"({"color":"red","price":19.95})"},
        {"$.store.*.color", R"(["red"])"},
        {"$.store.book[0].nothing", "<none>"},
        {"$.store.book[9]", "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_text(c.path, bookstore()), c.expected) << c.path;
}

TEST(JsonPath, DeepScanOfEverythingIsPreOrder) {
    // $..* lists each node's direct children first and only then scans into each child. Traced:
    // a's object and 3 come first, then a's array, then its 1 and {"c":2}, and last the 2 inside
    // it.
    const Json document = Json::parse(R"({"a":{"b":[1,{"c":2}]},"d":3})");
    EXPECT_EQ(read_text("$..*", document), R"([{"b":[1,{"c":2}]},3,[1,{"c":2}],1,{"c":2},2])");
    // [1] after a deep scan takes index 1 of every array reached. Only the inner array has one.
    EXPECT_EQ(read_text("$..[1]", document), R"([{"c":2}])");
    EXPECT_EQ(read_text("$..c", document), "[2]");
}

TEST(JsonPath, PathsWithoutRootReadAsFromTheRoot) {
    // A path without $ is read from the root. Surrounding spaces are ignored, and a leading @ also
    // stands for the root. [0] applied to an object finds nothing.
    const Json page =
        Json::parse(R"({"data":{"list":[{"name":"甲"},{"name":"乙"}]},"name":"top"})");
    const PathCase cases[] = {
        {"data.list[*].name", R"(["甲","乙"])"},
        {"name", R"("top")"},
        {"  $.name  ", R"("top")"},
        {"data.list[0]", R"({"name":"甲"})"},
        {"[0]", "<none>"},
        {"@.name", R"("top")"},
        {"$", R"({"data":{"list":[{"name":"甲"},{"name":"乙"}]},"name":"top"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_text(c.path, page), c.expected) << c.path;
}

TEST(JsonPath, SlicesFollowJayway) {
    // Slices over five elements. A negative end counts back from the length, an end past the
    // length is cut to it, and an empty range gives []. For [-2:4] the indices run -2, -1, 0, 1,
    // 2, 3; negative ones are taken from the end, giving 3, 4, 0, 1, 2, 3. In an index list, an
    // index outside the array, such as 7, is skipped.
    const Json numbers = Json::parse("[0,1,2,3,4]");
    const PathCase cases[] = {
        {"$[1:3]", "[1,2]"},   {"$[:2]", "[0,1]"},
        {"$[:-2]", "[0,1,2]"}, {"$[3:]", "[3,4]"},
        {"$[-1:]", "[4]"},     {"$[-3:-1]", "[2,3]"},
        {"$[1:-1]", "[]"},     {"$[-2:4]", "[3,4,0,1,2,3]"}, // the start is not clamped
        {"$[4:1]", "[]"},      {"$[1:9]", "[1,2,3,4]"},
        {"$[9:]", "[]"},       {"$[0,-1,7]", "[0,4]"},
        {"$[-1]", "4"},        {"$[ 2 ]", "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_text(c.path, numbers), c.expected) << c.path;
}

TEST(JsonPath, FiltersCompareAsJaywayDoes) {
    const Json document = Json::parse(R"({"items":[
        {"id":1,"name":"a","tags":["x","y"],"price":5},
        {"id":"2","name":"B","tags":[],"price":15.5},
        {"id":3,"name":"c","off":null}]})");
    // Loose == converts between number and text, while === also needs the same type. A missing
    // member equals nothing, so != keeps the item without a price. Strings compare by code: "a"
    // and "B" are below "b", but "c" is not. /i makes a regex ignore case. size compares the
    // length of arrays and strings. In an existence test an empty array counts as absent, while a
    // null member counts as present.
    const PathCase cases[] = {
        {"$.items[?(@.id == 1)].name", R"(["a"])"},
        {"$.items[?(@.id == '1')].name", R"(["a"])"}, // a number equals its text
        {"$.items[?(@.id == 2)].name", R"(["B"])"},   // and a text equals a number
        {"$.items[?(@.id === 2)].name", "[]"},
        {"$.items[?(@.id === '2')].name", R"(["B"])"},
        {"$.items[?(@.price > 10)].name", R"(["B"])"},
        {"$.items[?(@.price >= 5)].name", R"(["a","B"])"},
        {"$.items[?(@.price != 5)].name", R"(["B","c"])"}, // missing is unequal
        {"$.items[?(@.name < 'b')].name", R"(["a","B"])"},
        {"$.items[?(@.name =~ /[a-c]/)].name", R"(["a","c"])"},
        {"$.items[?(@.name =~ /b/i)].name", R"(["B"])"},
        {"$.items[?(@.name =~ /\\w/)].name", R"(["a","B","c"])"},
        {"$.items[?(@.name in ['a','c'])].id", "[1,3]"},
        {"$.items[?(@.name nin ['a','c'])].id", R"(["2"])"},
        {"$.items[?(@.tags size 2)].name", R"(["a"])"},
        {"$.items[?(@.name size 1)].name", R"(["a","B","c"])"},
        {"$.items[?(@.tags empty true)].name", R"(["B"])"},
        {"$.items[?(@.tags)].name", R"(["a"])"}, // an empty array does not count as present
        {"$.items[?(!@.tags)].name", R"(["B","c"])"},
        {"$.items[?(@.off)].name", R"(["c"])"}, // present, though null
        {"$.items[?(@.off == null)].name", R"(["c"])"},
        {"$.items[?(@.id == 1 || @.id == 3)].name", R"(["a","c"])"},
        {"$.items[?(@.price > 1 && @.name == 'B')].name", R"(["B"])"},
        {"$.items[?(!(@.price > 10))].name", R"(["a","c"])"},
        {"$.items[?((@.id == 1 || @.id == 3) && @.off)].name", R"(["c"])"},
        {"$.items[?(@.tags contains 'y')].name", R"(["a"])"},
        {"$.items[?(@.tags anyof ['y','z'])].name", R"(["a"])"},
        {"$.items[?(@.tags noneof ['y'])].name", R"(["B"])"},
        {"$.items[?(@.tags subsetof ['x','y','z'])].name", R"(["a","B"])"},
        {"$.items[?(@.name in 'abc')].name", "[]"}, // not a list: no item passes
        {"$.items[?(@.id == \"2\")].name", R"(["B"])"},
        {"$.items[?(@.tags[1] == 'y')].name", R"(["a"])"},
        {"$.items[?(@.tags.length() == 2)].name", R"(["a"])"},
        {"$.items[?(@.price > $.items[0].price)].name", R"(["B"])"},
        {"$.items[0][?(@.id == 1)].name", R"(["a"])"}, // on an object: keep it or not
        {"$..[?(@.price > 10)].name", R"(["B"])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_text(c.path, document), c.expected) << c.path;
}

TEST(JsonPath, Functions) {
    const Json document = Json::parse(R"({"n":[1,2,3,4],"s":["a","b"],"o":{"x":1,"y":2},
                                          "e":[],"t":"text"})");
    // Numeric aggregates give doubles (the sum of 1 to 4 is 10.0, the average 2.5). first, last
    // and index give the element as stored. length of a string gives null. Over an empty array,
    // sum and first give no answer. After [*] the function runs on each single number, each call
    // fails, and the result is an empty list.
    const PathCase cases[] = {
        {"$.n.length()", "4"},
        {"$.n.size()", "4"},
        {"$.o.length()", "2"},
        {"$.t.length()", "null"},
        {"$.n.sum()", "10.0"},
        {"$.n.avg()", "2.5"},
        {"$.n.min()", "1.0"},
        {"$.n.max()", "4.0"},
        {"$.n.first()", "1"},
        {"$.n.last()", "4"},
        {"$.n.index(1)", "2"},
        {"$.n.index(3)", "4"},
        {"$.o.keys()", R"(["x","y"])"},
        {"$.n.append(5)", "[1,2,3,4,5]"},
        {"$.s.concat(\"c\")", R"("abc")"},
        {"$..x.sum()", "1.0"},
        {"$.e.sum()", "<none>"}, // nothing to add up: no answer
        {"$.e.first()", "<none>"},
        {"$.n[*].sum()", "[]"}, // as Jayway: sum() of each single number fails
        {"$..sum()", "<none>"}, // a scan for nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_text(c.path, document), c.expected) << c.path;
    // For 1, 2, 3, 4 the mean is 2.5. The squared deviations add up to 2.25+0.25+0.25+2.25 = 5,
    // and 5/4 = 1.25, whose root is about 1.118034: the standard deviation divides by the count,
    // not by the count minus one.
    EXPECT_NEAR(compiled("$.n.stddev()").evaluate(document).read()->get<double>(), 1.118034, 1e-6);
}

TEST(JsonPath, DefiniteAndIndefinitePaths) {
    // Names, single indices, several names in one bracket and a trailing function keep a path
    // definite, even after a deep scan, as $..a.length() shows. Wildcards, deep scans, index
    // lists, slices and filters make it indefinite, and so does any further step after a
    // multi-name bracket.
    const struct {
        const char* path;
        bool definite;
    } cases[] = {
        {"$.a", true},          {"$.a[0]", true},        {"$['a','b']", true},
        {"$.a.length()", true}, {"$..a.length()", true}, {"$", true},
        {"$.a[*]", false},      {"$..a", false},         {"$.a[0,1]", false},
        {"$.a[1:]", false},     {"$['a','b'].c", false}, {"$.a[?(@.b)]", false},
        {"$.*", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compiled(c.path).is_definite(), c.definite) << c.path;
}

TEST(JsonPath, ListRuleItems) {
    // items() turns a definite path to an array into that array's elements and an indefinite path
    // into its matches. An object, a string or a missing value gives no items. $..list matches
    // once, on the array itself, so it yields one item.
    const Json page = Json::parse(R"({"list":[{"n":1},{"n":2}],"obj":{"a":1},"s":"x"})");
    const struct {
        const char* path;
        std::size_t count;
    } cases[] = {
        {"$.list", 2},                                      // a definite array: its elements
        {"$.list[*]", 2},                                   // an indefinite path: its values
        {"$..n", 2},      {"$.obj", 0},                     // an object is not a list
        {"$.s", 0},       {"$.missing", 0}, {"$..list", 1}, // one value, which is the array itself
    };
    for (const auto& c : cases)
        EXPECT_EQ(compiled(c.path).evaluate(page).items().size(), c.count) << c.path;
    const JsonPathResult result = compiled("$.list").evaluate(page);
    ASSERT_EQ(result.items().size(), 2u);
    // The items point into the evaluated document, so that document must outlive the result for
    // the pointers to stay usable.
    EXPECT_EQ(result.items()[1], &page["list"][1]); // pointers into the document
}

TEST(JsonPath, StringRuleText) {
    // text() prints an object as {key=value, ...}, joins several matches with newlines, prints a
    // number as its JSON text, and gives empty text when nothing matched.
    const PathCase cases[] = {
        {"$.store.bicycle", "{color=red, price=19.95}"},
        {"$.store.book[*].author", "Nigel Rees\nEvelyn Waugh\nHerman Melville\nJ. R. R. Tolkien"},
        {"$.store.book[0].price", "8.95"},
        {"$.expensive", "10"},
        {"$.nothing", ""},
        {"$.store.book[?(@.price > 100)]", ""},
        {"$..book.length()", "4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compiled(c.path).evaluate(bookstore()).text(), c.expected) << c.path;
}

struct ErrorCase {
    const char* path;
    const char* message_part;
    std::size_t position;
};

TEST(JsonPath, CompileErrorsSayWhyAndWhere) {
    // Each case gives part of the expected message and the 0-based position it reports. For "$."
    // the position is 2, its length. "$x" points at the x, position 1. "$.a[x]" points at the
    // opening bracket, position 3.
    const ErrorCase cases[] = {
        {"", "must not be empty", 0},
        {"$.", "must not end with a '.'", 2},
        {"$..", "must not end with a '.'", 3},
        {"$.a b", "bracket notion", 3},
        {"$x", "Illegal character at position 1", 1},
        {"$['a'", "Property must be separated by comma", 4},
        {"$['a", "Property has not been closed", 4},
        {"$.a[?(@.b == 'x')", "Could not parse token", 3},
        {"$.a.nosuch()", "Function with name: nosuch does not exist", 4},
        {"$.a[?(@.b =~ /(/)]", "does not compile", 13},
        {"$.a[?(@.b <> 1)]", "Expected character: )", 10},
        {"$.a[?(@.b == )]", "Expected character: )", 10},
        {"$.a[x]", "Could not parse token", 3},
        {"$.a[1:2", "Could not parse token", 3},
    };
    for (const auto& c : cases) {
        const JsonPathCompile compile = JsonPath::compile(c.path);
        ASSERT_FALSE(compile.ok()) << c.path;
        EXPECT_NE(compile.error.message.find(c.message_part), std::string::npos)
            << c.path << ": " << compile.error.message;
        EXPECT_EQ(compile.error.position, c.position) << c.path << ": " << compile.error.message;
    }
}

TEST(JsonPath, NestingAndCostAreBounded) {
    // Forty filters nested inside each other exceed the allowed depth, and compiling refuses them
    // with a message that mentions nesting.
    std::string nested = "$";
    for (int i = 0; i < 40; ++i)
        nested += "[?(@";
    for (int i = 0; i < 40; ++i)
        nested += ")]";
    const JsonPathCompile too_deep = JsonPath::compile(nested);
    ASSERT_FALSE(too_deep.ok());
    EXPECT_NE(too_deep.error.message.find("nest"), std::string::npos) << too_deep.error.message;

    // Deep scans inside the filters of deep scans: the budget ends the evaluation.
    Json wide = Json::array();
    // Each of the 300 elements holds i and [i], so the array contains 1 many times. The innermost
    // filter, which reads from $, therefore finds matches, and a complete evaluation would select
    // values. The empty result shows the evaluation was stopped.
    for (int i = 0; i < 300; ++i)
        wide.push_back(Json::array({i, Json::array({i})}));
    const JsonPath costly = compiled("$..[?($..[?($..[?(@ == 1)])])]");
    EXPECT_TRUE(costly.evaluate(wide).empty());
}

TEST(JsonPath, OneCompiledPathServesManyThreads) {
    // A single const compiled path is evaluated 200 times in each of four threads, so evaluation
    // must leave the path unchanged. Each thread writes only its own slot of texts, and join makes
    // those writes visible before the checks.
    const JsonPath path = compiled("$..book[?(@.price < 10)].title");
    std::vector<std::thread> threads;
    std::vector<std::string> texts(4);
    for (std::size_t t = 0; t < texts.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k)
                texts[t] = path.evaluate(bookstore()).text();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const std::string& text : texts)
        EXPECT_EQ(text, "Sayings of the Century\nMoby Dick");
}

} // namespace
} // namespace tovani::json
