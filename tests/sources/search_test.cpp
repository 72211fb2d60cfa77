/*
 * Drives search_source for the eight test sources against a FakeWeb, whose `pages` map the tests
 * fill by URL and whose `asked` list they read back to see the URLs requested, in order. Each test
 * places result pages at the exact URLs a source builds for its keyword, then checks the
 * SearchOutcome: the numbered hits (number, name, author, absolute link), the outcome kind and,
 * for the paged source, whether the page cap was reached. Pages for sources 3, 5, 7 and 8 pass
 * through gbk_page before they are served. A keyword check comes first, since blank or placeholder
 * input is not searched at all.
 */
#include "sources/search.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tovani {
namespace {

using test::FakeWeb;
using test::gbk_page;
using test::source;

// Builds an expected SearchHit in field order: the row number counted from 1, the name, the author
// and the absolute link.
SearchHit hit(int n, const char* name, const char* author, std::string link) {
    return {n, name, author, std::move(link)};
}

// A keyword is searchable only when it holds a non-blank character and is not the placeholder
// hint; full-width blanks count as blank, and the comparison with the hint is exact, so the hint
// plus one trailing space is searchable.
TEST(KeywordChecks, BlankAndPlaceholderAreNotSearched) {
    EXPECT_FALSE(is_searchable_keyword(""));
    EXPECT_FALSE(is_searchable_keyword("   "));
    EXPECT_FALSE(is_searchable_keyword("　 　"));
    const std::string hint = "可搜书名和作者，请您少字也别输错字。";
    EXPECT_FALSE(is_searchable_keyword(hint, hint));
    EXPECT_TRUE(is_searchable_keyword(" 星 海 ", hint));
    EXPECT_TRUE(is_searchable_keyword(hint + " ", hint));
}

// The URL each source asks for, and how it encodes the keyword "a 中".
TEST(Search, UrlAndKeywordEncodingPerSource) {
    // Sources 1 to 6 send the space as + and the character as the same percent-escaped bytes;
    // sources 7 and 8 send other bytes for it, and 8 also escapes the ASCII letter and adds a
    // fixed submit parameter.
    const std::vector<std::string> expected{
        "https://s1.test/s?q=a+%E4%B8%AD",
        "http://s2.test/modules/article/search.php?searchkey=a+%E4%B8%AD",
        "http://s3.test/modules/article/search.php?searchkey=a+%E4%B8%AD",
        "https://s4.test/searchbook.php?keyword=a+%E4%B8%AD",
        "http://s5.test/s/a+%E4%B8%AD",
        "http://s6.test/search.php?searchkey=a+%E4%B8%AD",
        "http://s7.test/shaopu.php?ie=gbk&q=a+%D6%D0",
        "https://s8.test/modules/article/search.php?searchkey=%61+%D6%D0&submit=%CB%D1%CB%F7",
    };
    // A fresh FakeWeb per source holds no pages, so each search makes exactly one request and gets
    // a 404.
    for (int id = 1; id <= 8; ++id) {
        FakeWeb web;
        const SearchOutcome out = search_source(source(id), "a 中", web.fetchers());
        ASSERT_EQ(web.asked.size(), 1u) << "source " << id;
        EXPECT_EQ(web.asked[0], expected[static_cast<std::size_t>(id - 1)]);
        // A missing page is the site's error, not "nothing found".
        EXPECT_TRUE(out.hits.empty());
        EXPECT_EQ(out.outcome.kind, OutcomeKind::http_error);
        EXPECT_EQ(out.outcome.http_status, 404);
    }
}

TEST(Search, Source1RowsFromOneMatchEach) {
    FakeWeb web;
    web.pages["https://s1.test/s?q=x"] =
        "<h4 class=\"bookname\"><a href=\"/b/1/\">甲书</a></h4><div class=\"author\">某甲</div>"
        "<div class=\"uptime\">1</div>\n"
        "<h4 class=\"bookname\"><a href=\"/b/2/\">乙书</a></h4><div class=\"author\">某乙</div>"
        "<div class=\"uptime\">2</div>\n";
    // Relative hrefs such as /b/1/ are joined to the source's https site root.
    const SearchOutcome out = search_source(source(1), "x", web.fetchers());
    ASSERT_TRUE(out.outcome.ok());
    EXPECT_EQ(out.hits, (std::vector<SearchHit>{hit(1, "甲书", "某甲", "https://s1.test/b/1/"),
                                                hit(2, "乙书", "某乙", "https://s1.test/b/2/")}));
}

// Sources 2 and 3 pair consecutive cells; an unpaired last cell is dropped.
TEST(Search, PairedCellsDropTheUnpairedLastMatch) {
    FakeWeb web;
    web.pages["http://s2.test/modules/article/search.php?searchkey=x"] =
        "<td class=\"odd\"><a href=\"http://s2.test/txt/11.html\">甲书</a></td>\n"
        "<td class=\"odd\">某甲</td>\n"
        "<td class=\"odd\"><a href=\"http://s2.test/txt/22.html\">乙书</a></td>\n"
        "<td class=\"odd\">某乙</td>\n"
        "<td class=\"odd\"><a href=\"http://s2.test/txt/33.html\">丙书</a></td>\n";
    web.pages["http://s3.test/modules/article/search.php?searchkey=x"] =
        gbk_page("<td class=\"odd\"><a href=\"http://s3.test/book/7\">丁书</a></td>\n"
                 "<td class=\"odd\">某丁</td>\n"
                 "<td class=\"odd\"><a href=\"http://s3.test/book/8\">戊书</a></td>\n");
    // Source 2 rebuilds each link from the number in the href, so .../txt/11.html becomes
    // .../biquge_11/, while source 3 only adds a trailing slash; five cells give two rows and
    // three cells one.
    auto two = search_source(source(2), "x", web.fetchers());
    EXPECT_EQ(two.hits,
              (std::vector<SearchHit>{hit(1, "甲书", "某甲", "http://s2.test/biquge_11/"),
                                      hit(2, "乙书", "某乙", "http://s2.test/biquge_22/")}));
    auto three = search_source(source(3), "x", web.fetchers());
    EXPECT_EQ(three.hits,
              (std::vector<SearchHit>{hit(1, "丁书", "某丁", "http://s3.test/book/7/")}));

    // One match alone makes no row: nothing found, never "ok" without rows.
    web.pages["http://s3.test/modules/article/search.php?searchkey=y"] =
        gbk_page("<td class=\"odd\"><a href=\"http://s3.test/book/7\">丁书</a></td>\n");
    // One cell on its own pairs with nothing, so the outcome is no_match rather than ok with an
    // empty list.
    auto lone = search_source(source(3), "y", web.fetchers());
    EXPECT_TRUE(lone.hits.empty());
    EXPECT_EQ(lone.outcome.kind, OutcomeKind::no_match);
}

TEST(Search, Source4CutsLinkNameAndAuthorOutOfOneGroup) {
    FakeWeb web;
    web.pages["https://s4.test/searchbook.php?keyword=x"] =
        "<span class=\"s2\"><a href=\"/book/5/\" target=\"_blank\">甲书</a></span>"
        "<span class=\"s4\">某甲</span>\n";
    // A single match carries the href, the name and the author together; the relative href is
    // joined to the https site root.
    auto out = search_source(source(4), "x", web.fetchers());
    EXPECT_EQ(out.hits,
              (std::vector<SearchHit>{hit(1, "甲书", "某甲", "https://s4.test/book/5/")}));
}

// Builds a GBK result page in the layout source 5 reads: `count` rows numbered from `first`, each
// with a relative link bN/, the name 书N and the author 作者N, then `pager` inside the pagebav div.
std::string source5_page(int first, int count, const std::string& pager) {
    std::string rows;
    for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        rows += "<li><span class=\"conter1\"><a href=\"b" + n + "/\">书" + n +
                "</a></span><span class=\"conter4\">作者" + n + "</li>\r\n";
    }
    return gbk_page("<html><div class=\"conter\">\r\n\t<ul>" + rows +
                    "</ul>\t<div class=\"clear\"></div>\r\n\t<div id=\"pagebav\">" + pager +
                    "</div></html>");
}

// The first page's pager links pages 2 and 3; the rows of all three pages are joined and numbered
// 1 to 60 in page order.
TEST(Search, Source5FollowsThePagerAndNumbersOn) {
    FakeWeb web;
    const std::string pager =
        "<a class=\"c\">1</a><a href=\"/s/x/2\">2</a><a href=\"/s/x/3\">3</a></div>";
    web.pages["http://s5.test/s/x"] = source5_page(1, 20, pager);
    web.pages["http://s5.test/s/x/2"] = source5_page(21, 20, "");
    web.pages["http://s5.test/s/x/3"] = source5_page(41, 20, "");
    auto out = search_source(source(5), "x", web.fetchers());
    ASSERT_TRUE(out.outcome.ok());
    ASSERT_EQ(out.hits.size(), 60u);
    for (int i = 1; i <= 60; ++i) {
        const auto& h = out.hits[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(h.number, i);
        EXPECT_EQ(h.name, "书" + std::to_string(i));
        EXPECT_EQ(h.author, "作者" + std::to_string(i));
        EXPECT_EQ(h.link, "http://s5.test/b" + std::to_string(i) + "/");
    }

    // A later page that yields nothing ends the search quietly with the rows so far.
    web.pages.erase("http://s5.test/s/x/3");
    out = search_source(source(5), "x", web.fetchers());
    EXPECT_TRUE(out.outcome.ok());
    EXPECT_EQ(out.hits.size(), 40u);
}

TEST(Search, Source5PagerHrefsGetTheKeywordEncoded) {
    FakeWeb web;
    // The pager href holds the raw character; the follow-up request must carry it escaped the same
    // way as the first URL.
    const std::string keyword_page = "http://s5.test/s/%E4%B8%AD";
    web.pages[keyword_page] =
        source5_page(1, 1, "<a class=\"c\">1</a><a href=\"/s/中/2\">2</a></div>");
    web.pages["http://s5.test/s/%E4%B8%AD/2"] = source5_page(2, 1, "");
    auto out = search_source(source(5), "中", web.fetchers());
    EXPECT_EQ(out.hits.size(), 2u);
    EXPECT_EQ(web.asked.back(), "http://s5.test/s/%E4%B8%AD/2");
}

// A pager that lists thousands of pages is followed up to the rule's cap, and the search says
// that it stopped there.
TEST(Search, Source5FollowsAtMostTheRulesNumberOfPages) {
    // The pager lists pages 2 to 2000, one row each; the search stops after page 101, so the first
    // page plus pages 2 to 101 make 101 requests and 101 hits.
    FakeWeb web;
    std::string pager = "<a class=\"c\">1</a>";
    for (int p = 2; p <= 2000; ++p) {
        const std::string n = std::to_string(p);
        pager += "<a href=\"/s/x/" + n + "\">" + n + "</a>";
        web.pages["http://s5.test/s/x/" + n] = source5_page(p, 1, "");
    }
    web.pages["http://s5.test/s/x"] = source5_page(1, 1, pager + "</div>");
    const SearchOutcome out = search_source(source(5), "x", web.fetchers());
    EXPECT_TRUE(out.outcome.ok());
    EXPECT_TRUE(out.pages_capped);
    EXPECT_EQ(out.hits.size(), 101u);
    EXPECT_EQ(web.asked.size(), 101u);
    EXPECT_EQ(web.asked.back(), "http://s5.test/s/x/101");

    // A pager within the cap is followed to its end and nothing is said.
    BookSource wide = source(5);
    // With max_pages above the 2000 listed pages, every page is fetched; the pager setting is
    // optional in the rule, hence the arrow.
    wide.rule.search.pager->max_pages = 5000;
    web.asked.clear();
    const SearchOutcome all = search_source(wide, "x", web.fetchers());
    EXPECT_FALSE(all.pages_capped);
    EXPECT_EQ(all.hits.size(), 2000u);
}

// Source 6 matches names and authors separately; nine authors for ten names give no rows at all
// rather than a shifted pairing, and the outcome is no_match.
TEST(Search, Source6RefusesNameAndAuthorCountsThatDiffer) {
    std::string page;
    for (int i = 0; i < 10; ++i) {
        page += "<span class=\"bookname\"><a href=\"b" + std::to_string(i) + "/\">书</a></span>\n";
        if (i < 9) {
            page += "<span class=\"author\">某</span>\n";
        }
    }
    FakeWeb web;
    web.pages["http://s6.test/search.php?searchkey=x"] = page;
    auto out = search_source(source(6), "x", web.fetchers());
    EXPECT_TRUE(out.hits.empty());
    EXPECT_EQ(out.outcome.kind, OutcomeKind::no_match);

    // The tenth author makes the counts equal and all ten rows are made; the fourth row's relative
    // link b3/ is joined to the site root.
    page += "<span class=\"author\">某</span>\n";
    web.pages["http://s6.test/search.php?searchkey=x"] = page;
    out = search_source(source(6), "x", web.fetchers());
    EXPECT_EQ(out.hits.size(), 10u);
    EXPECT_EQ(out.hits[3].link, "http://s6.test/b3/");
}

// The second book's author cell starts on the next line, so only the first book, whose name, link
// and author share one line, becomes a hit.
TEST(Search, Source7NeedsNameLinkAndAuthorOnOneLine) {
    FakeWeb web;
    web.pages["http://s7.test/shaopu.php?ie=gbk&q=x"] = gbk_page(
        "<div class=\"bookname\"><a href=\"/7/\">甲书</a></div><div class=\"author\">某甲</div>\n"
        "<div class=\"bookname\"><a href=\"/8/\">乙书</a></div>\n<div "
        "class=\"author\">某乙</div>\n");
    auto out = search_source(source(7), "x", web.fetchers());
    EXPECT_EQ(out.hits, (std::vector<SearchHit>{hit(1, "甲书", "某甲", "http://s7.test/7/")}));
}

// Each row of the first table holds a name cell and two centred cells, the author and a status;
// only the author is read, and the lone cell of the second table is not read as an author.
TEST(Search, Source8ReadsTheFirstTableAndEveryOtherAuthorCell) {
    std::string table = "<table>";
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        table += "<tr><td class=\"odd\"><a href=\"https://s8.test/b/" + n + "/\">书" + n +
                 "</a></td><td class=\"odd\" align=\"center\">作者" + n +
                 "</td><td class=\"odd\" align=\"center\">连载</td></tr>\n";
    }
    table += "</table><table><tr><td class=\"odd\" align=\"center\">外</td></tr></table>";
    FakeWeb web;
    // The table is served at both the plain and the fully escaped keyword URL.
    web.pages["https://s8.test/modules/article/search.php?searchkey=x&submit=%CB%D1%CB%F7"] =
        gbk_page(table);
    // The keyword "x" is percent-encoded in full on this source.
    web.pages["https://s8.test/modules/article/search.php?searchkey=%78&submit=%CB%D1%CB%F7"] =
        gbk_page(table);
    // Three rows are expected; the names are not checked here, only each author and absolute link.
    auto out = search_source(source(8), "x", web.fetchers());
    ASSERT_EQ(out.hits.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        const auto& h = out.hits[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(h.author, "作者" + std::to_string(i));
        EXPECT_EQ(h.link, "https://s8.test/b/" + std::to_string(i) + "/");
    }
}

} // namespace
} // namespace tovani
