// What surrounds a request: the cookie store per registrable domain, concurrentRate, and the
// charset a response is read in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>
#include <vector>

#include "legado/cookies.h"
#include "legado/login_form.h"
#include "legado/login_store.h"
#include "legado/rate.h"
#include "legado/response_text.h"
#include "text/encoding.h"

namespace tovani::legado {
namespace {

// The charset is compared without case because its name keeps the spelling it was found in, for
// example "gbk" from a meta tag.
bool iequals_for_test(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

TEST(CookieDomain, RegistrableDomainByThePublicSuffixList) {
    struct Case {
        const char* url;
        const char* domain;
    };
    // The public suffix list makes x.com.cn and b.github.io the domains. IP addresses and
    // localhost stand as they are, host case is folded, and text that is not a URL gives an empty
    // domain.
    const Case cases[] = {
        {"https://www.biquge.com/s?q=1", "biquge.com"},
        {"https://m.x.com.cn:8443/a", "x.com.cn"},
        {"http://a.b.github.io/", "b.github.io"},
        {"http://127.0.0.1:8080/x", "127.0.0.1"},
        {"http://localhost/x", "localhost"},
        {"https://M.Example.ORG#frag", "example.org"},
        {"not a url", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cookie_domain(c.url), c.domain) << c.url;
    }
}

TEST(CookieJar, KeepsSetCookiePerDomainAndExpiresIt) {
    CookieJar jar;
    // Every call is given the same fixed time in seconds, so Max-Age and Expires are judged
    // against it rather than against the wall clock.
    const std::int64_t now = 1'700'000'000;
    jar.store_response("https://www.x.com/login",
                       {"sid=1; Path=/; HttpOnly", "keep=2; Max-Age=3600",
                        "old=3; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
                        "later=4; expires=Wed, 21-Oct-2037 07:28:00 GMT"},
                       now);
    EXPECT_EQ(jar.header_for("https://m.x.com/"), "sid=1; keep=2; later=4");
    EXPECT_EQ(jar.header_for("https://y.com/"), "");
    // keep=5 replaces keep=2 and moves to the end of the header. The empty sid with Max-Age=0
    // deletes sid.
    jar.store_response("https://x.com/", {"keep=5", "sid=; Max-Age=0"}, now);
    EXPECT_EQ(jar.header_for("https://x.com/"), "later=4; keep=5");
    // merge overwrites or adds only the named cookies, while set replaces all of the domain's
    // cookies. remove given a www URL clears the whole shared domain.
    jar.merge("https://x.com", "a=1; later=9");
    EXPECT_EQ(jar.value_of("https://x.com", "later"), "9");
    jar.set("https://x.com", "only=1");
    EXPECT_EQ(jar.header_for("https://x.com/"), "only=1");
    jar.remove("https://www.x.com");
    EXPECT_EQ(jar.header_for("https://x.com/"), "");
}

TEST(CookieJar, SavesAndLoadsPersistentCookiesOnly) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "tovani_legado_cookies_test.txt";
    std::filesystem::remove(file);
    const std::int64_t now = 1'700'000'000;
    {
        CookieJar jar;
        // session=1 has no expiry and is not kept. short=3 lives 10 seconds, so loading 60 seconds
        // later drops it. kept=2 with 600 seconds survives.
        jar.store_response("https://x.com/", {"session=1", "kept=2; Max-Age=600"}, now);
        jar.store_response("https://y.org/", {"short=3; Max-Age=10"}, now);
        std::string error;
        ASSERT_TRUE(jar.save(file, now, error)) << error;
    }
    CookieJar later;
    std::string error;
    ASSERT_TRUE(later.load(file, now + 60, error)) << error;
    EXPECT_EQ(later.header_for("https://x.com/"), "kept=2");
    EXPECT_EQ(later.header_for("https://y.org/"), "") << "expired by the time it was read";
    CookieJar missing;
    // Loading a file that does not exist is not an error.
    EXPECT_TRUE(missing.load(file.string() + ".absent", now, error));
    std::filesystem::remove(file);
}

TEST(FileLoginStore, KeepsEachSourcesLoginInAFileOnlyItsOwnerReads) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "tovani_legado_logins_test.json";
    std::filesystem::remove(file);
    {
        FileLoginStore store(file.string());
        store.set_login_info("https://a.com", {{"user", "reader"}, {"password", "p\"w"}});
        store.set_login_header("https://a.com", R"({"Authorization":"Bearer t"})");
        store.set_login_header("https://b.com", R"({"X":"1"})");
    }
    // The file may carry only owner read and write, compared after masking with perms::all.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    FileLoginStore later(file.string());
    const std::vector<std::pair<std::string, std::string>> info{{"user", "reader"},
                                                                {"password", "p\"w"}};
    EXPECT_EQ(later.login_info("https://a.com"), info);
    EXPECT_EQ(later.login_header("https://a.com"), R"({"Authorization":"Bearer t"})");
    EXPECT_TRUE(later.login_info("https://b.com").empty());
    // remove drops b.com's header and an empty header clears a.com's. A third store reading the
    // file shows that a.com's form values remain.
    later.remove("https://b.com");
    later.set_login_header("https://a.com", "");
    FileLoginStore last(file.string());
    EXPECT_EQ(last.login_header("https://b.com"), "");
    EXPECT_EQ(last.login_header("https://a.com"), "");
    EXPECT_EQ(last.login_info("https://a.com"), info) << "the form's values stay";
    std::filesystem::remove(file);
}

TEST(FileLoginStore, MakesItsFolderAndWithoutAPathKeepsNothing) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tovani_legado_logins_folder_test";
    std::filesystem::remove_all(folder);
    const std::filesystem::path file = folder / "tovani" / "logins.json";
    // The path's folders do not exist yet. The store creates them, and a second store reads the
    // value back.
    FileLoginStore(file.string()).set_login_info("https://a.com", {{"user", "reader"}});
    EXPECT_EQ(FileLoginStore(file.string()).login_info("https://a.com").size(), 1u);
    std::filesystem::remove_all(folder);

    // The working directory is switched to an empty folder so that any file written for an empty
    // path would appear there. It is restored before cleanup.
    const auto before = std::filesystem::current_path();
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    FileLoginStore memory("");
    memory.set_login_info("https://a.com", {{"user", "reader"}});
    EXPECT_EQ(memory.login_info("https://a.com").size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing written for an empty path";
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);
}

TEST(LoginForm, ReadsTheFieldsOfLoginUi) {
    using Kind = LoginField::Kind;
    struct Case {
        const char* label;
        const char* login_ui;
        std::vector<std::tuple<std::string, Kind, std::string>> fields;
        bool error = false;
    };
    // Each case lists (name, kind, action) triples. Missing or unknown types read as text, entries
    // without a usable name and non-object items are dropped, and blank input gives no fields and
    // no error. An object or broken JSON sets error.
    const Case cases[] = {
        {"text, password and a button",
         R"([{"name":"账号","type":"text"},{"name":"密码","type":"password"},)"
         R"({"name":"注册","type":"button","action":"https://a.com/reg"}])",
         {{"账号", Kind::text, ""},
          {"密码", Kind::password, ""},
          {"注册", Kind::button, "https://a.com/reg"}}},
        {"lenient JSON, no type, an unknown type",
         "[{name:'user'},{name:'code',type:'select'}]",
         {{"user", Kind::text, ""}, {"code", Kind::text, ""}}},
        {"entries without a name and items that are no objects are left out",
         R"([{"type":"text"},{"name":" ","type":"text"},1,{"name":"pin","type":"password"}])",
         {{"pin", Kind::password, ""}}},
        {"blank", "  ", {}},
        {"an object, not a list", R"({"name":"user"})", {}, true},
        {"not JSON", "[{name:", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LoginForm form = login_form(c.login_ui);
        EXPECT_EQ(!form.error.empty(), c.error) << form.error;
        std::vector<std::tuple<std::string, Kind, std::string>> got;
        for (const LoginField& f : form.fields) {
            got.emplace_back(f.name, f.kind, f.action);
        }
        EXPECT_EQ(got, c.fields);
    }
    // An action still counts as a URL with leading whitespace. Script text such as login() does
    // not.
    EXPECT_TRUE(login_action_is_url(" https://a.com/reg"));
    EXPECT_FALSE(login_action_is_url("login()"));
}

TEST(RateLimiter, SpacingFormLetsOneRequestRunAtATime) {
    RateLimiter rate(parse_rate("60000"));
    const auto now = RateLimiter::Clock::now();
    // The result is kept in first so the request counts as running during the second call, which
    // accepts no start later than the present moment.
    auto first = rate.acquire(now + std::chrono::seconds(1));
    ASSERT_TRUE(first.has_value());
    // Within the spacing and while the first request runs, no second start is allowed.
    EXPECT_FALSE(rate.acquire(RateLimiter::Clock::now()).has_value());
}

TEST(RateLimiter, WindowFormAdmitsItsCountThenWaits) {
    // With 2/60000, two starts are admitted in the window. The third cannot start within the 10 ms
    // allowed and gets no value.
    RateLimiter rate(parse_rate("2/60000"));
    const auto soon = RateLimiter::Clock::now() + std::chrono::milliseconds(10);
    EXPECT_TRUE(rate.acquire(soon).has_value());
    EXPECT_TRUE(rate.acquire(soon).has_value());
    EXPECT_FALSE(rate.acquire(soon).has_value()) << "the third waits for the window's end";
}

TEST(RateLimiter, BlankOrZeroIsNoLimit) {
    // Empty text, zero, non-numeric text and a zero count all parse to a zero span, and such a
    // limiter admits every call.
    for (const char* text : {"", "0", "abc", "0/1000"}) {
        const RateSpec spec = parse_rate(text);
        EXPECT_EQ(spec.span.count(), 0) << text;
        RateLimiter rate(spec);
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(rate.acquire(RateLimiter::Clock::now()).has_value()) << text;
        }
    }
}

TEST(ResponseText, CharsetFromBomHeaderMetaThenDetection) {
    // A UTF-8 Chinese paragraph converted to GBK bytes, with no declared charset, drives the
    // detection case below.
    const std::string gbk = convert_charset(
        "<p>这是一段用国标码写成的中文小说正文，没有声明字符集。</p>", "UTF-8", "GBK");
    struct Case {
        const char* label;
        std::string body;
        HeaderList headers;
        const char* charset;
    };
    // A BOM beats the header, and a quoted header charset is unquoted. Meta charset and http-equiv
    // count only inside head. Body bytes that are valid UTF-8 are reported as UTF-8.
    const Case cases[] = {
        {"BOM wins", "\xEF\xBB\xBFx", {{"Content-Type", "text/html; charset=gbk"}}, "UTF-8"},
        {"Content-Type", "x", {{"content-type", "text/html; charset=\"GB2312\""}}, "GB2312"},
        {"meta charset", "<head><meta charset='gbk'></head>", {}, "gbk"},
        {"http-equiv",
         "<head><META http-equiv=Content-Type content=\"text/html; charset=big5\">",
         {},
         "big5"},
        {"a meta after head does not count", "<head></head><meta charset=gbk>é", {}, "UTF-8"},
        {"valid UTF-8", "斗破苍穹", {}, "UTF-8"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(iequals_for_test(response_charset(c.body, c.headers), c.charset)) << c.label;
    }
    const std::string detected = response_charset(gbk, {});
    // Detection may name GB18030, a superset of GBK, or another GB name, so either is accepted.
    // Decoding must restore the original UTF-8 text.
    EXPECT_TRUE(detected.find("18030") != std::string::npos ||
                detected.find("GB") != std::string::npos)
        << detected;
    EXPECT_EQ(response_text(gbk, {}),
              "<p>这是一段用国标码写成的中文小说正文，没有声明字符集。</p>");
}

TEST(ResponseText, XmlAnswersGetAPrologue) {
    // An XML content type gets a UTF-8 XML declaration prepended, unless the body already starts
    // with one.
    EXPECT_EQ(response_text("<rss/>", {{"Content-Type", "application/rss+xml"}}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss/>");
    EXPECT_EQ(response_text("<?xml version=\"1.0\"?><a/>", {{"Content-Type", "text/xml"}}),
              "<?xml version=\"1.0\"?><a/>");
    // hex_text writes each byte as two lowercase hex digits.
    EXPECT_EQ(hex_text("\x01\xAB"), "01ab");
}

} // namespace
} // namespace tovani::legado
