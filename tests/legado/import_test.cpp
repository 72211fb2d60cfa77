// Importing collections: shapes, coercions, broken entries, problems and the runnable flag,
// and export that gives back the original object with edits applied.

#include "legado/import.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "tests/legado/scripted_transport.h"

namespace tovani::legado {
namespace {

// True only when one recorded problem matches both the kind and the exact field path, such as
// "ruleSearch.name". A problem of that kind on another field does not count.
bool has_problem(const Source& s, ProblemKind kind, std::string_view field) {
    return std::any_of(s.problems.begin(), s.problems.end(),
                       [&](const Problem& p) { return p.kind == kind && p.field == field; });
}

// Three input shapes are accepted: an array of sources, a single source object, and a subscription
// object whose sourceUrls are fetched through the transport.
TEST(ImportCollection, AcceptsAnArrayOneObjectAndASubscription) {
    auto array = import_collection(
        R"j([{"bookSourceUrl":"https://a.com","bookSourceName":"A","searchUrl":"/s?q={{key}}",
             "ruleToc":{"chapterList":"li"}},
            {"bookSourceUrl":"https://b.com","bookSourceName":"B"}])j");
    ASSERT_TRUE(array.ok()) << array.error;
    ASSERT_EQ(array.sources.size(), 2u);
    EXPECT_EQ(array.sources[0]->fields.name, "A");
    EXPECT_EQ(array.sources[1]->fields.url, "https://b.com");

    // A BOM and whitespace before a lone object do not stop it from being read as one source.
    auto one = import_collection("\xEF\xBB\xBF {\"bookSourceUrl\":\"https://a.com\"}");
    ASSERT_TRUE(one.ok()) << one.error;
    ASSERT_EQ(one.sources.size(), 1u);

    test::ScriptedTransport transport;
    transport.page("https://sub.example/1.json", R"j([{"bookSourceUrl":"https://c.com"}])j");
    // The second subscription URL cannot be reached. The import still succeeds with the first
    // URL's source, and the failed URL is recorded in skipped with a reason that names it.
    transport.fail("https://sub.example/2.json", TransportFailureKind::unreachable);
    auto sub = import_collection(
        R"j({"sourceUrls":["https://sub.example/1.json","https://sub.example/2.json"]})j",
        {.transport = &transport});
    ASSERT_TRUE(sub.ok()) << sub.error;
    ASSERT_EQ(sub.sources.size(), 1u);
    EXPECT_EQ(sub.sources[0]->fields.url, "https://c.com");
    ASSERT_EQ(sub.skipped.size(), 1u);
    EXPECT_NE(sub.skipped[0].reason.find("2.json"), std::string::npos);
    // Subscription fetches send a User-Agent header by default, unlike the #requestWithoutUA case
    // below.
    EXPECT_NE(find_header(transport.requests()[0].headers, "User-Agent"), std::nullopt);
}

TEST(ImportCollection, FetchesAUrlOfAnArrayWithoutUserAgentWhenAsked) {
    test::ScriptedTransport transport;
    transport.page("https://h.example/all.json", R"j([{"bookSourceUrl":"https://d.com"}])j");
    // The #requestWithoutUA suffix is stripped from the URL that is fetched and suppresses the
    // User-Agent header, as the checks on the single request show.
    auto result =
        import_collection("https://h.example/all.json#requestWithoutUA", {.transport = &transport});
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.sources.size(), 1u);
    ASSERT_EQ(transport.requests().size(), 1u);
    EXPECT_EQ(transport.requests()[0].url, "https://h.example/all.json");
    EXPECT_EQ(find_header(transport.requests()[0].headers, "User-Agent"), std::nullopt);
}

TEST(ImportCollection, InputThatIsNoCollectionIsOneClearError) {
    // Empty text, non-JSON, an object with neither bookSourceUrl nor sourceUrls, a number and a
    // bare string each fail as a whole and yield no sources.
    for (const char* input : {"", "not json at all", "{\"name\":\"x\"}", "42", "\"text\""}) {
        auto result = import_collection(input);
        EXPECT_FALSE(result.ok()) << input;
        EXPECT_TRUE(result.sources.empty()) << input;
    }
    // Without a transport in the options a subscription cannot be fetched, so the import fails
    // rather than quietly returning nothing.
    auto no_network = import_collection(R"j({"sourceUrls":["https://x/1.json"]})j");
    EXPECT_FALSE(no_network.ok());
}

TEST(ImportCollection, BrokenEntriesAreSkippedAndTheRestKept) {
    // Of the six entries, null (index 1), 7 (2), the one with no key (3) and the blank URL (4) are
    // skipped, so skipped[2] is entry 3. Entry 5 is kept even though its ruleSearch string does
    // not parse.
    auto result = import_collection(
        R"j([{"bookSourceUrl":"https://a.com"}, null, 7, {"bookSourceName":"no key"},
            {"bookSourceUrl":"  "}, {"bookSourceUrl":"https://b.com","ruleSearch":"{broken"}])j");
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.sources.size(), 2u);
    ASSERT_EQ(result.skipped.size(), 4u);
    EXPECT_EQ(result.skipped[0].index, 1u);
    EXPECT_EQ(result.skipped[2].reason, "no bookSourceUrl");
    const Source& b = *result.sources[1];
    // An unparsable ruleSearch string becomes a bad_field problem on that section and blocks
    // running, but the source is not skipped.
    EXPECT_TRUE(has_problem(b, ProblemKind::bad_field, "ruleSearch"));
    EXPECT_FALSE(b.runnable);
}

TEST(ImportCollection, ReadsLenientJsonOneSourceAtATime) {
    // Comments, single quotes, unquoted names, "=" and ";" as Gson reads them; an element that
    // does not parse is skipped alone, and a trailing comma is a null entry.
    auto result = import_collection(R"j(// shared on a forum
      [ {bookSourceUrl: 'https://a.com', bookSourceName = "A"; "ruleToc": {chapterList: li}},
        # a broken one
        {"bookSourceUrl": "https://b.com", "bookSourceName": "B",},
        /* and a good one */ {'bookSourceUrl': "https://c.com"}, ])j");
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.sources.size(), 2u);
    EXPECT_EQ(result.sources[0]->fields.name, "A");
    EXPECT_EQ(result.sources[0]->fields.toc.chapter_list, "li");
    EXPECT_EQ(result.sources[1]->fields.url, "https://c.com");
    // Entry 1, the object ending in ",}", is reported as not JSON. Entry 3 is the null left by the
    // array's trailing comma. A and c.com survive around them.
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].index, 1u);
    EXPECT_NE(result.skipped[0].reason.find("not JSON"), std::string::npos);
    EXPECT_EQ(result.skipped[1].index, 3u);
}

TEST(ImportCollection, TheLastOccurrenceOfAKeyWins) {
    auto result = import_collection(R"j([{"bookSourceUrl":"https://a.com","bookSourceName":"1"},
                                        {"bookSourceUrl":"https://b.com"},
                                        {"bookSourceUrl":"https://a.com","bookSourceName":"2"}])j");
    // The duplicate a.com keeps the position of its first occurrence but takes the fields of the
    // last one, so sources[0] is named "2" and one replacement is counted.
    ASSERT_EQ(result.sources.size(), 2u);
    EXPECT_EQ(result.sources[0]->fields.name, "2");
    EXPECT_EQ(result.replaced, 1u);
}

TEST(ImportCollection, CoercesFieldsAsGsonDoes) {
    auto result = import_collection(R"j([{
        "bookSourceUrl": "https://a.com",
        "bookSourceName": 123,
        "bookSourceComment": true,
        "header": {"Referer": "https://a.com/"},
        "respondTime": "4500",
        "lastUpdateTime": 1700000000000,
        "customOrder": 2.0,
        "weight": "heavy",
        "enabled": "true",
        "enabledExplore": false,
        "ruleSearch": "{\"bookList\":\"class.list@li\",\"name\":\"a@text\"}",
        "ruleExplore": [],
        "ruleToc": {"chapterList": "li", "isVolume": true, "chapterName": 5}
    }])j");
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.sources.size(), 1u);
    const Source& s = *result.sources[0];
    // Numbers and booleans given for text fields become their text, and an object header is
    // written back as compact JSON.
    EXPECT_EQ(s.fields.name, "123");
    EXPECT_EQ(s.fields.comment, "true");
    EXPECT_EQ(s.fields.header, R"j({"Referer":"https://a.com/"})j");
    // Digits in a string fill numeric fields and 2.0 becomes 2. The non-numeric weight falls back
    // to 0 and is reported as bad_field.
    EXPECT_EQ(s.fields.respond_time, 4500);
    EXPECT_EQ(s.fields.last_update_time, 1700000000000);
    EXPECT_EQ(s.fields.custom_order, 2);
    EXPECT_EQ(s.fields.weight, 0);
    EXPECT_TRUE(has_problem(s, ProblemKind::bad_field, "weight"));
    // The string "true" is read as the boolean, while enabledCookieJar, which is absent, defaults
    // to true.
    EXPECT_TRUE(s.fields.enabled);
    EXPECT_FALSE(s.fields.enabled_explore);
    EXPECT_TRUE(s.fields.enabled_cookie_jar); // true when absent
    // A ruleSearch given as a JSON string is parsed into the section. A ruleExplore given as an
    // array leaves its section empty.
    EXPECT_EQ(s.fields.search.book_list, "class.list@li");
    EXPECT_EQ(s.fields.search.name, "a@text");
    EXPECT_EQ(s.fields.explore.book_list, "");
    // Non-string values inside a section become text: true becomes "true" and 5 becomes "5".
    EXPECT_EQ(s.fields.toc.is_volume, "true");
    EXPECT_EQ(s.fields.toc.chapter_name, "5");
}

TEST(ImportCollection, ListsWhatCannotRunPerConstruct) {
    auto result = import_collection(R"j([{
        "bookSourceUrl": "https://a.com",
        "searchUrl": "/s?q={{key}},{\"webView\":true}",
        "exploreUrl": "@js:JSON.stringify([{title:'a',url:'/a'}])",
        "header": "{\"proxy\":\"socks5://1.2.3.4:1080\",\"X\":\"1\"}",
        "loginUrl": "{\"url\":\"null\"}",
        "ruleSearch": {"bookList": "li", "name": "a@text@js:result.trim()"},
        "ruleToc": {"chapterList": "li", "chapterName": "<js>java.getVerificationCode('x')</js>"},
        "ruleContent": {"content": "id.c@html", "sourceRegex": ".*\\.mp3"}
    }, {
        "bookSourceUrl": "https://b.com",
        "searchUrl": "/s?q={{key}}&p={{(page-1)*20}}",
        "exploreUrl": "<js>'x'</js>",
        "loginUrl": "https://b.com/login",
        "ruleSearch": {"bookList": "li", "name": "{{$.name}}"},
        "ruleToc": {"chapterList": "li"}
    }])j");
    ASSERT_EQ(result.sources.size(), 2u);
    const Source& a = *result.sources[0];
    // In source a, each construct raises its own problem kind on the field that holds it: the
    // webView option in the search URL, @js and <js> rules, getVerificationCode, the proxy header
    // and sourceRegex. Without scripts, the javascript problem on ruleSearch.name stops the
    // source.
    EXPECT_TRUE(has_problem(a, ProblemKind::web_view, "searchUrl"));
    EXPECT_TRUE(has_problem(a, ProblemKind::javascript, "ruleSearch.name"));
    EXPECT_TRUE(has_problem(a, ProblemKind::javascript, "ruleToc.chapterName"));
    EXPECT_TRUE(has_problem(a, ProblemKind::captcha, "ruleToc.chapterName"));
    EXPECT_TRUE(has_problem(a, ProblemKind::javascript, "exploreUrl"));
    EXPECT_TRUE(has_problem(a, ProblemKind::proxy, "header"));
    EXPECT_TRUE(has_problem(a, ProblemKind::web_view, "ruleContent.sourceRegex"));
    EXPECT_FALSE(has_problem(a, ProblemKind::login, "loginUrl")); // junk is no login
    EXPECT_FALSE(a.runnable);

    const Source& b = *result.sources[1];
    // In source b, {{...}} templates with arithmetic or a JSONPath are not counted as javascript.
    // The <js> in exploreUrl and a plain login URL are recorded as non-blocking problems.
    EXPECT_TRUE(has_problem(b, ProblemKind::javascript, "exploreUrl"));
    EXPECT_TRUE(has_problem(b, ProblemKind::login, "loginUrl"));
    EXPECT_FALSE(has_problem(b, ProblemKind::javascript, "searchUrl"));
    EXPECT_FALSE(has_problem(b, ProblemKind::javascript, "ruleSearch.name"));
    EXPECT_TRUE(b.runnable) << "explore and login do not stop reading";
    for (const Problem& p : b.problems) {
        EXPECT_FALSE(p.blocking) << p.text();
    }

    // The same @js name rule that helped block source a no longer stops the source once
    // scripts_available is set.
    auto with_scripts = import_collection(R"j([{"bookSourceUrl":"https://c.com","searchUrl":"/s",
        "ruleSearch":{"name":"a@text@js:result.trim()"},"ruleToc":{"chapterList":"li"}}])j",
                                          {.scripts_available = true});
    EXPECT_TRUE(with_scripts.sources[0]->runnable);
}

TEST(ImportCollection, WhatNoScriptEngineOffersStopsTheSourceNamingIt) {
    struct Case {
        const char* label;
        const char* field; ///< section.field, or a top-level field
        const char* value;
        ProblemKind kind;
        bool runnable;
    };
    // Each case plants one value in an otherwise runnable source with scripts enabled. The
    // expected kind must appear on that field, javascript must not, and only the ruleSearch.intro
    // case stays runnable.
    const Case cases[] = {
        {"webView option", "searchUrl", "/s?q={{key}},{\"webView\":true}", ProblemKind::web_view,
         false},
        {"java.webView", "ruleContent.content", "@js:java.webView('', baseUrl, '')",
         ProblemKind::web_view, false},
        {"startBrowserAwait", "ruleToc.chapterName", "<js>java.startBrowserAwait(baseUrl,'')</js>",
         ProblemKind::browser, false},
        {"getVerificationCode", "searchUrl", "/s?c={{java.getVerificationCode('/c.png')}}",
         ProblemKind::captcha, false},
        {"font", "ruleContent.content", "$.text@js:java.replaceFont(result, null, null)",
         ProblemKind::font, false},
        {"a decorative field only", "ruleSearch.intro", "@js:java.webView('', baseUrl, '')",
         ProblemKind::web_view, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        nlohmann::ordered_json source = {{"bookSourceUrl", "https://a.com"},
                                         {"searchUrl", "/s?q={{key}}"},
                                         {"ruleSearch", {{"bookList", "li"}, {"name", "a@text"}}},
                                         {"ruleToc", {{"chapterList", "li"}}},
                                         {"ruleContent", {{"content", "id.c@html"}}}};
        // A dotted field names a rule inside a section: "ruleToc.chapterName" sets
        // source["ruleToc"]["chapterName"]. A field without a dot is set at the top level.
        const std::string field = c.field;
        const auto dot = field.find('.');
        if (dot == std::string::npos) {
            source[field] = c.value;
        } else {
            source[field.substr(0, dot)][field.substr(dot + 1)] = c.value;
        }
        // The object is wrapped in a one-element array and dumped, so the import sees an ordinary
        // collection text.
        auto result = import_collection(nlohmann::ordered_json::array({source}).dump(),
                                        {.scripts_available = true});
        ASSERT_EQ(result.sources.size(), 1u);
        const Source& s = *result.sources[0];
        EXPECT_TRUE(has_problem(s, c.kind, c.field));
        EXPECT_FALSE(has_problem(s, ProblemKind::javascript, c.field)) << "scripts can run";
        EXPECT_EQ(s.runnable, c.runnable);
    }
}

TEST(ImportCollection, RulesThatCompileButMisleadAreNamedWithoutStoppingTheSource) {
    auto result = import_collection(R"j([{"bookSourceUrl":"https://a.com",
        "searchUrl":"/s?q={{key}},{\"method\":\"POST\",}",
        "ruleSearch":{"bookList":"li","name":"a@text##(unclosed"},
        "ruleToc":{"chapterList":"li"}},
      {"bookSourceUrl":"https://b.com","searchUrl":"/s,{'body':'q={{key}}','method':'POST'}",
        "ruleToc":{"chapterList":"li"}}])j");
    ASSERT_EQ(result.sources.size(), 2u);
    const Source& a = *result.sources[0];
    // Source a has a trailing comma inside its URL options and an unclosed group after ##. Both
    // count as bad_rule, and neither blocks.
    EXPECT_TRUE(has_problem(a, ProblemKind::bad_rule, "searchUrl"));
    EXPECT_TRUE(has_problem(a, ProblemKind::bad_rule, "ruleSearch.name"));
    EXPECT_TRUE(a.runnable) << "Legado runs both: the options ignored, the regex as text";
    // Source b's single-quoted options with a POST body raise no problem at all. The message
    // indexing problems[0] is only evaluated when the expectation fails.
    EXPECT_TRUE(result.sources[1]->problems.empty()) << result.sources[1]->problems[0].text();
}

TEST(ImportCollection, ASourceWithoutSearchOrChapterListCannotRun) {
    // With neither searchUrl nor ruleToc.chapterList, both are reported as missing and the source
    // cannot run.
    auto result = import_collection(R"j([{"bookSourceUrl":"https://a.com"}])j");
    const Source& s = *result.sources[0];
    EXPECT_TRUE(has_problem(s, ProblemKind::missing, "searchUrl"));
    EXPECT_TRUE(has_problem(s, ProblemKind::missing, "ruleToc.chapterList"));
    EXPECT_FALSE(s.runnable);
}

TEST(ExportSources, GivesBackTheOriginalObjectWithEditsApplied) {
    auto result = import_collection(R"j([{"bookSourceUrl":"https://a.com","enabledReview":false,
        "bookSourceName":"A","respondTime":"4500","ruleSearch":"{\"name\":\"a@text\"}",
        "ruleToc":{"chapterList":"li","custom":1}}])j");
    ASSERT_EQ(result.sources.size(), 1u);
    // Exporting untouched sources gives back the original JSON: unknown keys like enabledReview
    // are kept, respondTime stays the string "4500", and no default keys such as jsLib are added.
    const std::string unchanged = export_sources(result.sources);
    EXPECT_NE(unchanged.find("\"enabledReview\": false"), std::string::npos) << unchanged;
    EXPECT_NE(unchanged.find("\"respondTime\": \"4500\""), std::string::npos) << unchanged;
    EXPECT_EQ(unchanged.find("jsLib"), std::string::npos) << "no defaults added";

    // Edits go into a copy of the parsed fields. build_source then lays them over the original
    // JSON, so ruleToc.custom survives next to the new nextTocUrl.
    BookSource edited = result.sources[0]->fields;
    edited.enabled = false;
    edited.search.name = "b@text";
    edited.toc.next_toc_url = "a.next@href";
    auto again = build_source(edited, result.sources[0]->original_json);
    const std::string text = export_sources(std::span(&again, 1));
    EXPECT_NE(text.find("\"enabled\": false"), std::string::npos) << text;
    EXPECT_NE(text.find("\"enabledReview\": false"), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": \"b@text\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"custom\": 1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"nextTocUrl\": \"a.next@href\""), std::string::npos) << text;

    // Reimporting the exported text reads the edited values back, closing the round trip.
    auto reimported = import_collection(text);
    ASSERT_EQ(reimported.sources.size(), 1u);
    EXPECT_FALSE(reimported.sources[0]->fields.enabled);
    EXPECT_EQ(reimported.sources[0]->fields.search.name, "b@text");
}

} // namespace
} // namespace tovani::legado
