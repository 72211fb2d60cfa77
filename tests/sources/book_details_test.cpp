/*
 * Checks how book details are read for each built-in source. The local parse helper feeds a body
 * straight to parse_book_details with the source's rule, so nothing is fetched.
 * request_book_details with FakeWeb fetchers covers the fetching paths: a refused source, a 404
 * and a bot check. Sources 1, 3, 4 and 6 are given UTF-8 pages and the rest get the same text as
 * GBK through gbk_page, matching how each site serves its pages.
 */
#include "sources/book_details.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tovani {
namespace {

using test::FakeWeb;
using test::gbk_page;
using test::source;

// The body is taken as the raw bytes the site served, so a GBK source must be given gbk_page
// output and not UTF-8.
DetailsOutcome parse(int id, const SearchHit& hit, const std::string& body) {
    return parse_book_details(source(id).rule, hit, body);
}

// Every tag ends in "/>" with no space before it. The description holds named references and a
// markup tag, so decoding can be checked apart from tag handling.
const std::string meta_page =
    "<meta property=\"og:image\" content=\"http://x.test/c.jpg\"/>\n"
    "<meta property=\"og:novel:author\" content=\"某甲\"/>\n"
    "<meta property=\"og:title\" content=\"甲书\"/>\n"
    "<meta property=\"og:novel:update_time\" content=\"2026-12-01 08:00\"/>\n"
    "<meta property=\"og:novel:status\" content=\"连载中\"/>\n"
    "<meta property=\"og:description\" content=\"&ldquo;简介&rdquo;&amp;<b>说明</b>\"/>\n";

TEST(BookDetails, MetaTagsWithAMissingLatestChapter) {
    const SearchHit hit{1, "", "", "http://x.test/b/"};
    // Source 2 refuses details and source 5 reads a table instead of meta tags, so both are tested
    // on their own below.
    for (int source : {1, 3, 4, 6, 7, 8}) {
        const bool utf8 = source == 1 || source == 3 || source == 4 || source == 6;
        const auto out = parse(source, hit, utf8 ? meta_page : gbk_page(meta_page));
        ASSERT_TRUE(out.details) << source;
        const BookDetails& d = *out.details;
        EXPECT_EQ(d.cover_url, "http://x.test/c.jpg");
        EXPECT_EQ(d.author, "某甲");
        EXPECT_EQ(d.title, "甲书");
        EXPECT_EQ(d.update_time, "2026-12-01 08:00");
        EXPECT_EQ(d.status, "连载中");
        // The page has no latest-chapter tag, and the field comes back empty instead of making the
        // whole result fail.
        EXPECT_EQ(d.latest_chapter, "");
        // References are decoded; tags are the site's and stay.
        EXPECT_EQ(d.description, "“简介”&<b>说明</b>");
    }
}

// The content value ends at the next "\"/>". After "\"" followed by a space, the match runs on
// through the next tag's end. With no later end marker the field stays empty, as the second check
// shows.
TEST(BookDetails, ATagClosedWithASpaceRunsOnToTheNextEndMarker) {
    const std::string page = "<meta property=\"og:title\" content=\"甲\" />\n"
                             "<meta property=\"og:novel:status\" content=\"完结\"/>";
    const auto out = parse(1, {}, page);
    EXPECT_EQ(out.details->title, "甲\" />\n<meta property=\"og:novel:status\" content=\"完结");
    EXPECT_EQ(parse(1, {}, "<meta property=\"og:title\" content=\"甲\" />").details->title, "");
}

// Source 5 takes cover, update time, latest chapter and description from its table, but title and
// author from the search hit. In the description, "<br>" and "<br/>" are dropped while "<br />" is
// kept. The status is left empty.
TEST(BookDetails, Source5ReadsItsTableAndTheSearchHit) {
    const std::string page = gbk_page(
        "<table class=\"ffw\"><tr><td><img src=\"http://s5.test/c.png\" /></td>"
        "<td>更新时间：</td><td class=\"tc\">2026-11-30</td>"
        "<td>最新章节<a href=\"/b/9.html\">第九章 终</a></td>"
        "<td><h4>【内容简介】</h4><br />第一行<br>第二行<br/>第三行<br />第四行</td></tr></table>");
    const SearchHit hit{3, "行书", "某乙", "http://s5.test/b/"};
    const auto out = parse(5, hit, page);
    ASSERT_TRUE(out.details);
    EXPECT_EQ(*out.details, (BookDetails{"http://s5.test/c.png", "某乙", "行书", "2026-11-30", "",
                                         "第九章 终", "第一行第二行第三行<br />第四行"}));
}

// The empty web.asked shows the refusal happens before any request is made.
TEST(BookDetails, Source2IsRefusedWithoutAFetch) {
    FakeWeb web;
    const auto out =
        request_book_details(source(2), {1, "a", "b", "http://s2.test/b/"}, web.fetchers());
    EXPECT_FALSE(out.details);
    EXPECT_TRUE(out.refused);
    EXPECT_TRUE(web.asked.empty());
}

// A failed fetch says why instead of opening an empty window; a page without the facts still
// opens one, with every field replaced, never showing an earlier book.
TEST(BookDetails, FailedFetchesAndEmptyPages) {
    // FakeWeb holds no pages, so every fetch returns 404 and the outcome is an http_error with no
    // details.
    FakeWeb web;
    const SearchHit hit{1, "书", "人", "http://unreachable.test/b/"};
    for (int id : {1, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(id);
        const auto failed = request_book_details(source(id), hit, web.fetchers());
        EXPECT_FALSE(failed.details);
        EXPECT_EQ(failed.outcome.kind, OutcomeKind::http_error);

        // A page of another layout still yields details, with every field at its default. Only
        // source 5 copies name and author from the hit.
        const auto out = parse(id, hit, "<html>another layout</html>");
        ASSERT_TRUE(out.details);
        BookDetails expected;
        if (id == 5) {
            expected.title = hit.name;
            expected.author = hit.author;
        }
        EXPECT_EQ(*out.details, expected);

        // A bot-check page gives no details and the kind blocked, so it is not taken for an empty
        // book.
        const std::string check_page = "<title>安全验证</title>请稍候，正在验证您的浏览器";
        const bool utf8 = id == 1 || id == 3 || id == 4 || id == 6;
        const auto check = parse(id, hit, utf8 ? check_page : gbk_page(check_page));
        EXPECT_FALSE(check.details);
        EXPECT_EQ(check.outcome.kind, OutcomeKind::blocked);
    }
}

} // namespace
} // namespace tovani
