/*
 * Checks how each built-in source turns a book's index page into a numbered chapter list. Most
 * tests call parse_chapter_list directly through the local parse helper. list_chapters with
 * FakeWeb is used only where fetching matters. The tests pin down how each source's rule picks its
 * block of entries, how links are resolved against the site or the book URL, and how numbering
 * runs. They also check that a page without chapters, a bot check, a pattern that gives up and a
 * failed fetch each get their own status and outcome kind, and never a short list.
 */
#include "sources/chapter_list.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tovani {
namespace {

using test::gbk_page;
using test::source;

// Builds the expected entry in the order number, name, link. Numbers count from 1 in list order.
ChapterEntry entry(int n, const char* name, std::string link) {
    return {n, name, std::move(link)};
}

ChapterListResult parse(int id, const std::string& book, const std::string& body) {
    return parse_chapter_list(source(id), book, body);
}

// When one line holds two entries, source 1 yields a single entry from it, with the first link and
// the last name ("B" with /1.html). Numbering then goes on with the next line. Root-relative links
// take the book URL's scheme and host.
TEST(ChapterList, Source1RepairsALineHoldingTwoEntries) {
    const auto r = parse(1, "https://s1.test/b/",
                         "<dd><a href =\"/1.html\">A</a></dd><dd><a href =\"/2.html\">B</a></dd>\n"
                         "<dd><a href =\"/3.html\">C</a></dd>\n");
    ASSERT_EQ(r.status, ChapterListStatus::ok);
    EXPECT_EQ(r.chapters, (std::vector<ChapterEntry>{entry(1, "B", "https://s1.test/1.html"),
                                                     entry(2, "C", "https://s1.test/3.html")}));
}

// The latest-chapters entry under 最新章节 is skipped. Only the first line after 正文 is used, so
// chapter C on the next line is missing from the list.
TEST(ChapterList, Source2ListsOnlyTheFirstMatchingLine) {
    const std::string page =
        "<dt>最新章节</dt><dd><a href=\"/9.html\">新</a></dd>\n<dt>正文</dt>"
        "<dd><a href=\"/1.html\">A</a></dd><dd><a href=\"/2.html\">B</a></dd>\n"
        "<dd><a href=\"/3.html\">C</a></dd>\n<div class=\"footer\"></div>";
    const auto r = parse(2, "http://s2.test/biquge_1/", page);
    ASSERT_EQ(r.status, ChapterListStatus::ok);
    EXPECT_EQ(r.chapters, (std::vector<ChapterEntry>{entry(1, "A", "http://s2.test/1.html"),
                                                     entry(2, "B", "http://s2.test/2.html")}));
}

// Absolute links are kept even when they point at another host.
TEST(ChapterList, Source3UsesTheLinkAsWritten) {
    const std::string page =
        gbk_page("<dt>正文</dt>\n<dd><a href=\"http://elsewhere.test/1.html\">第一章</a></dd>\n"
                 "<dd><a href=\"http://elsewhere.test/1.html\">第一章</a></dd>\n<div class=\"x\">");
    const auto r = parse(3, "http://s3.test/b/", page);
    ASSERT_EQ(r.status, ChapterListStatus::ok);
    // A chapter that occurs twice is listed twice.
    EXPECT_EQ(r.chapters,
              (std::vector<ChapterEntry>{entry(1, "第一章", "http://elsewhere.test/1.html"),
                                         entry(2, "第一章", "http://elsewhere.test/1.html")}));
}

// Without the 正文 heading, source 4 reports page_unsupported, for an empty body too. Entries after
// "</dl>" are outside the list.
TEST(ChapterList, Source4NeedsTheChapterHeading) {
    EXPECT_EQ(parse(4, "https://s4.test/b/", "<dd><a href=\"/1.html\">A</a></dd>").status,
              ChapterListStatus::page_unsupported);
    EXPECT_EQ(parse(4, "https://s4.test/b/", "").status, ChapterListStatus::page_unsupported);
    const auto r = parse(4, "https://s4.test/b/",
                         "<dt>正文</dt>\n<dd><a href=\"/1.html\">A</a></dd>\n</dl>"
                         "<dd><a href=\"/x.html\">X</a></dd>");
    EXPECT_EQ(r.chapters, (std::vector<ChapterEntry>{entry(1, "A", "https://s4.test/1.html")}));
}

// The name is optional: an empty anchor still gives an entry with an empty name and its resolved
// link.
TEST(ChapterList, Source5OptionalNameGroup) {
    const std::string page = gbk_page("<div class=\"clc\"><a href=\"/b/1.html\">第一章</a>\n"
                                      "<div class=\"clc\"><a href=\"/b/2.html\"></a>\n");
    const auto r = parse(5, "http://s5.test/b/", page);
    EXPECT_EQ(r.chapters, (std::vector<ChapterEntry>{entry(1, "第一章", "http://s5.test/b/1.html"),
                                                     entry(2, "", "http://s5.test/b/2.html")}));
}

// Source 6 resolves relative links against the book URL's folder, so "678.html" under /12345/
// becomes /12345/678.html.
TEST(ChapterList, Source6Narrowing) {
    // With volumes: only what follows the last volume heading.
    const auto volumes = parse(6, "http://s6.test/12345/",
                               "<dt>作品相关正文卷</dt><dd><a href =\"1.html\">前言</a></dd>\n"
                               "<dt>正文卷</dt>\n<dd><a href =\"678.html\">第一章</a></dd>\n");
    EXPECT_EQ(volumes.chapters,
              (std::vector<ChapterEntry>{entry(1, "第一章", "http://s6.test/12345/678.html")}));
    // Without volumes: the latest-chapters block above the list is removed.
    const auto latest =
        parse(6, "http://s6.test/9/",
              "<dt>最新章节</dt>\n<dd><a href =\"3.html\">三</a></dd>\n<dt>全部</dt>\n"
              "<dd><a href =\"1.html\">一</a></dd>\n");
    EXPECT_EQ(latest.chapters,
              (std::vector<ChapterEntry>{entry(1, "一", "http://s6.test/9/1.html")}));
}

// Only entries inside the "zjlist" list count, so links before and after it are ignored.
TEST(ChapterList, Source8BetweenZjlistAndDl) {
    const auto r = parse(8, "https://s8.test/12345/",
                         gbk_page("<a href=\"0.html\">外</a><dl class=\"zjlist\">"
                                  "<dd><a href=\"678.html\">第一章</a></dd></dl>"
                                  "<a href=\"9.html\">后</a>"));
    EXPECT_EQ(r.chapters,
              (std::vector<ChapterEntry>{entry(1, "第一章", "https://s8.test/12345/678.html")}));
}

// A page that came but lists nothing does not fit the rule; a bot check is a refusal.
TEST(ChapterList, PagesWithoutChaptersAreToldApart) {
    // Every source gets the same page without entries. Source 4 says page_unsupported because it
    // lacks the heading it needs, and the others say no_chapters. All of them report
    // layout_changed.
    for (int id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        const auto r = parse(id, "http://x.test/", "<html><body>nothing here</body></html>");
        EXPECT_EQ(r.status,
                  id == 4 ? ChapterListStatus::page_unsupported : ChapterListStatus::no_chapters);
        EXPECT_EQ(r.outcome.kind, OutcomeKind::layout_changed);
        EXPECT_TRUE(r.chapters.empty());

        const auto check = parse(id, "http://x.test/",
                                 gbk_page("<html><title>安全验证</title><div class=\"challenge\">"
                                          "请稍候，正在验证您的浏览器……</div></html>"));
        EXPECT_EQ(check.outcome.kind, OutcomeKind::blocked);
        EXPECT_TRUE(check.chapters.empty());
    }
}

// A pattern that gives up half-way through a long page must not pass off the chapters before
// that point as the whole book.
TEST(ChapterList, PatternThatGivesUpIsAFailureNotAShortList) {
    // Builds 2000 entries, then one broken line of an open href followed by 1500 repeats of
    // "\">x", then 2000 more entries. Source 7's pattern gives up on this page. The result must be
    // pattern_failed with no chapters, not the first 2000.
    std::string page;
    auto entries = [&page](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string n = std::to_string(i);
            page += "<dd><a href =\"/b/" + n + ".html\">" + n + "</a></dd>\n";
        }
    };
    entries(0, 2000);
    page += "<dd><a href =\"";
    for (int i = 0; i < 1500; ++i) {
        page += "\">x";
    }
    page += "\n";
    entries(2000, 4000);
    const auto r = parse(7, "http://s7.test/b/", page);
    EXPECT_EQ(r.status, ChapterListStatus::pattern_failed);
    EXPECT_EQ(r.outcome.kind, OutcomeKind::layout_changed);
    EXPECT_TRUE(r.chapters.empty());
}

// The empty FakeWeb answers 404. That is kept as an http_error with status 404, even though the
// status is no_chapters.
TEST(ChapterList, FailedFetchesKeepTheirKind) {
    test::FakeWeb web;
    const auto missing = list_chapters(source(6), "http://s6.test/1/", web.fetchers());
    EXPECT_EQ(missing.status, ChapterListStatus::no_chapters);
    EXPECT_EQ(missing.outcome.kind, OutcomeKind::http_error);
    EXPECT_EQ(missing.outcome.http_status, 404);

    // Setting host_error makes the source unusable, and it is reported as unreachable. asked stays
    // at the one earlier request, which shows no fetch was made.
    BookSource bad = source(6);
    bad.host_error = "invalid host";
    const auto unusable = list_chapters(bad, "http://s6.test/1/", web.fetchers());
    EXPECT_EQ(unusable.outcome.kind, OutcomeKind::unreachable);
    EXPECT_EQ(web.asked.size(), 1u) << "a source without a usable host is not asked";
}

} // namespace
} // namespace tovani
