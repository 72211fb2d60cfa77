/*
 * Builds the nine book sites' search, book, chapter, challenge and error pages as PageBody values:
 * the page bytes plus the charset name they are sent under. Each page function assembles UTF-8
 * text from head, a per-source switch and the helpers below, then hands it to finish. finish
 * passes the pages of sources 1, 2, 4, 6 and 9 through unchanged and encodes all other sources as
 * GBK through gbk_site_bytes. Links come from book_path and chapter_path, or from the relative
 * forms that sources 6 and 8 use, so search and book pages point at the paths the chapters are
 * served under.
 */
#include "demo/site_pages.h"

#include <algorithm>

#include "demo/chapter_layout.h"
#include "text/encoding.h"

namespace tovani::demo {
namespace {

// The Chinese pieces of the page templates, converted to GBK once.
struct Words {
    // Kept as UTF-8 literals; nothing in this struct encodes them. They are converted only when
    // finish encodes a whole page.
    std::string book_open = "《";
    std::string book_close = "》";
    std::string latest = "最新章节";
    std::string body = "正文";
    std::string volume = "正文卷";
    std::string author_label = "作者：";
    std::string status_label = "状态：";
    std::string updated_label = "更新时间：";
    std::string intro_label = "【内容简介】";
    std::string results = "搜索结果";
    std::string name_column = "文章名称";
    std::string author_column = "作者";
    std::string size_column = "字数";
    std::string updated_column = "更新";
    std::string status_column = "状态";
    std::string home = "首页";
    std::string contents = "目录";
    std::string previous = "上一章";
    std::string next = "下一章";
    std::string report = "章节报错";
    std::string ten_thousand_chars = "万字";
    std::string category = "小说";
    std::string check_title = "安全验证";
    std::string check_text = "请稍候，正在验证您的浏览器……";
};

// A function-local static, built once on first use; C++ makes that first construction thread-safe.
// Every page shares it read-only.
const Words& words() {
    static const Words w;
    return w;
}

// Sources whose pages are sent and labelled as UTF-8. head and finish both treat every other
// number as a GBK site.
bool utf8_source(int source) {
    return source == 1 || source == 2 || source == 4 || source == 6 || source == 9;
}

// The bytes of a GBK site, labelled "gbk" as such sites are. Characters GBK lacks come as
// numeric references on sources 5 and 7 and as GB18030 four-byte sequences on 3 and 8: both
// are what real sites send.
std::string gbk_site_bytes(int source, std::string_view text) {
    // A page whose replaced count is zero is returned from this first encoding as it is.
    EncodedText gbk = encode_text(text, TextEncoding::gbk);
    if (gbk.replaced == 0) {
        return std::move(gbk.bytes).release(); // nearly every page: GBK holds it all
    }
    if (source == 5 || source == 7) {
        std::string referenced;
        // Walks the text one UTF-8 character at a time. Each non-ASCII character that
        // encode_exactly rejects for GBK becomes a decimal reference: U+20BB7 becomes "&#134071;".
        // Everything else is copied unchanged, and the result is encoded again. The references are
        // plain ASCII, so they survive that second encoding.
        for (std::size_t i = 0; i < text.size();) {
            char32_t cp;
            const std::size_t length = read_utf8_char(text, i, cp);
            if (cp >= 0x80 && !encode_exactly(text.substr(i, length), "GBK")) {
                referenced += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
            } else {
                referenced.append(text.substr(i, length));
            }
            i += length;
        }
        return std::move(encode_text(referenced, TextEncoding::gbk).bytes).release();
    }
    // Every other non-UTF-8 source, such as 3 and 8, gets GB18030.
    return std::move(encode_text(text, TextEncoding::gb18030).bytes).release();
}

// The charset name returned here matches the one head wrote into the page's meta tag for the same
// source.
PageBody finish(int source, std::string text) {
    if (utf8_source(source)) {
        return {std::move(text), "utf-8"};
    }
    return {gbk_site_bytes(source, text), "gbk"};
}

// Leaves the head element open. Callers append meta tags or "</head>" themselves, and all lines
// end in CR LF.
std::string head(int source, std::string_view title) {
    std::string t = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n";
    t += R"(<meta http-equiv="Content-Type" content="text/html; charset=)";
    t += utf8_source(source) ? "utf-8" : "gbk";
    t += "\" />\r\n<title>";
    t += title;
    t += "</title>\r\n";
    return t;
}

std::string id_text(int id) {
    return std::to_string(id);
}

// The first ten characters of update_time; a shorter string is kept whole, because substr stops at
// the end.
std::string date_of(const DemoBook& book) {
    return book.update_time.substr(0, 10);
}

// The number of the chapter the book lists last.
int last_chapter(const DemoBook& book) {
    // With an empty order, chapter_count is taken as the last chapter's number. Otherwise the last
    // entry of order is used.
    return book.order.empty() ? book.chapter_count : book.order.back();
}

std::string latest_name(const DemoLibrary& library, const DemoBook& book) {
    return library.chapter_name(book, last_chapter(book));
}

// The keyword as a pager link carries it: raw GBK, spaces as "+", and the characters that would
// end the attribute escaped.
std::string pager_keyword(std::string_view keyword) {
    // Works byte by byte, so multi-byte characters pass through untouched. The keyword a "b"
    // becomes a+%22b%22. Every other character, '&' included, is copied as it is.
    std::string out;
    for (char c : keyword) {
        switch (c) {
        case ' ':
            out += '+';
            break;
        case '"':
            out += "%22";
            break;
        case '<':
            out += "%3C";
            break;
        case '>':
            out += "%3E";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string meta_tags(const DemoLibrary& library, std::string_view root, int source,
                      const DemoBook& book) {
    // The ninth site writes its tags with a space before the slash.
    auto tag = [source](std::string_view property, std::string_view value) {
        std::string t = "<meta property=\"";
        t += property;
        t += "\" content=\"";
        t += value;
        t += source == 9 ? "\" />\r\n" : "\"/>\r\n";
        return t;
    };
    // The string_view root is copied into a string so it can be joined with the paths using +.
    const std::string r{root};
    std::string t;
    t += tag("og:type", "novel");
    t += tag("og:title", book.title);
    t += tag("og:description", book.description);
    // The image URL, the read URL and the latest chapter's URL are absolute, built from the root.
    // The other tags carry text straight from the book.
    t += tag("og:image", r + cover_path(book.id));
    t += tag("og:novel:category", words().category);
    t += tag("og:novel:author", book.author);
    t += tag("og:novel:book_name", book.title);
    t += tag("og:novel:read_url", r + book_path(source, book.id));
    t += tag("og:novel:status", book.status);
    t += tag("og:novel:update_time", book.update_time);
    t += tag("og:novel:latest_chapter_name", latest_name(library, book));
    t += tag("og:novel:latest_chapter_url", r + chapter_path(source, book.id, last_chapter(book)));
    return t;
}

// --- search pages -------------------------------------------------------------------------

std::string search_rows(int source, const DemoLibrary& library, std::string_view root,
                        const std::vector<const DemoBook*>& hits) {
    const Words& w = words();
    const std::string r{root};
    std::string t;
    // Appends one row per hit in the source's own shape. Source 5 and any unknown source add
    // nothing here.
    for (const DemoBook* b : hits) {
        const std::string id = id_text(b->id);
        const std::string latest_link = chapter_path(source, b->id, last_chapter(*b));
        switch (source) {
        case 1: // name, link and author on one line
            t += R"(<div class="bookbox"><div class="bookinfo"><h4 class="bookname"><a href=")";
            t += book_path(1, b->id) + "\">" + b->title;
            t += R"(</a></h4><div class="author">)" + b->author;
            t += R"(</div><div class="uptime">)" + date_of(*b) + "</div></div></div>\r\n";
            break;
        case 2: // name cell and author cell on separate lines; the link names txt/ID.html
        case 3: // the same cells; the book link is absolute and lacks its trailing slash
            t += "<tr>\r\n<td class=\"odd\"><a href=\"" + r;
            // Source 2's search link, "/txt/ID.html", differs from its book_path "/biquge_ID/".
            // Source 3's link is "/book/ID" without the slash that book_path would add.
            t += source == 2 ? "/txt/" + id + ".html" : "/book/" + id;
            t += "\">" + b->title + "</a></td>\r\n";
            t += "<td class=\"even\"><a href=\"" + latest_link + "\" target=\"_blank\">";
            t += latest_name(library, *b) + "</a></td>\r\n";
            t += "<td class=\"odd\">" + b->author + "</td>\r\n";
            t += "<td class=\"even\" align=\"center\">" + date_of(*b) + "</td>\r\n</tr>\r\n";
            break;
        case 4: // one line, the first link is the book, the author span is the last span
            t += "<li><span class=\"s1\">[" + b->status + "]</span><span class=\"s2\"><a href=\"";
            t += book_path(4, b->id) + "\" target=\"_blank\">" + b->title;
            t += "</a></span><span class=\"s3\"><a href=\"" + latest_link + "\" target=\"_blank\">";
            t += latest_name(library, *b) + "</a></span><span class=\"s4\">" + b->author;
            t += "</span></li>\r\n";
            break;
        case 5: // handled by source5_page
            break;
        case 6: // name and author lines paired by position; links relative to the root
            // No leading slash, so these links resolve against the search page's own URL.
            t += "<div class=\"result-item\">\r\n<div class=\"bookname\"><a href=\"book/" + id;
            t += "/\">" + b->title + "</a></div>\r\n";
            t += "<div class=\"author\">" + b->author + "</div>\r\n";
            t += "<div class=\"latest\"><a href=\"book/" + id + "/";
            t += std::to_string(last_chapter(*b)) + ".html\">" + latest_name(library, *b);
            t += "</a></div>\r\n</div>\r\n";
            break;
        case 7: // name, link and author on one line, the author closing it
            t +=
                "<div class=\"bookbox\"><div class=\"bookimg\"><img src=\"" + r + cover_path(b->id);
            t += "\" /></div><div class=\"bookinfo\"><h4 class=\"bookname\"><a href=\"";
            t += book_path(7, b->id) + "\">" + b->title;
            t += "</a></h4><div class=\"author\">" + b->author + "</div>\r\n";
            t += "<div class=\"update\">" + w.updated_label + date_of(*b);
            t += "</div></div></div>\r\n";
            break;
        case 8: // one link per row; two centred odd cells per row, the author first
            t += "<tr id=\"nr\">\r\n<td class=\"odd\"><a href=\"" + r + book_path(8, b->id);
            t += "\">" + b->title + "</a></td>\r\n";
            t += "<td class=\"odd\" align=\"center\">" + b->author + "</td>\r\n";
            // An approximate size in 万字 derived from the chapter count with integer division. For
            // example, 25 chapters gives 75 / 10 + 1 = 8, shown as "8万字".
            t += "<td class=\"even\">" + std::to_string(b->chapter_count * 3 / 10 + 1);
            t += w.ten_thousand_chars + "</td>\r\n";
            t += "<td class=\"odd\" align=\"center\">" + date_of(*b) + "</td>\r\n";
            t += "<td class=\"even\" align=\"center\">" + b->status + "</td>\r\n</tr>\r\n";
            break;
        case 9: // a list item per book: title link, writer, chapter count
            t += "<li class=\"item\"><a class=\"title\" href=\"" + book_path(9, b->id) + "\">";
            t += b->title + "</a> <span class=\"writer\">" + b->author + "</span> ";
            t += "<span class=\"count\">" + std::to_string(b->chapter_count) + "</span></li>\r\n";
            break;
        default:
            break;
        }
    }
    return t;
}

PageBody source5_page(const DemoLibrary& library, std::string_view keyword, int page,
                      int page_size) {
    const auto hits = library.search(keyword);
    // A page size of zero or less is treated as one.
    const int size = std::max(1, page_size);
    // Rounds up, with one page at least: 12 hits at 5 per page give (12 + 4) / 5 = 3 pages. Zero
    // hits still give page 1, so the pager is never empty.
    const int pages = std::max(1, (static_cast<int>(hits.size()) + size - 1) / size);

    std::string t = head(5, words().results);
    t += "</head>\r\n<body>\r\n<div class=\"search\">\r\n";
    t += "\t<div class=\"conter\">\r\n\t<ul class=\"list\">\r\n";
    // Page numbers below 1 start at the first hit. Page 3 at 5 per page starts at hit 10 and shows
    // hits 10 and 11 of 12. A page past the end starts beyond the hits and lists no rows.
    const std::size_t from = static_cast<std::size_t>(std::max(0, page - 1) * size);
    for (std::size_t i = from; i < hits.size() && i < from + static_cast<std::size_t>(size); ++i) {
        const DemoBook* b = hits[i];
        const std::string id = id_text(b->id);
        t += "\t<li class=\"conter1\"><a href=\"book/" + id + "/\">" + b->title + "</a></li>\r\n";
        t += "\t<li class=\"conter2\"><a href=\"" + chapter_path(5, b->id, last_chapter(*b));
        t += "\">" + latest_name(library, *b) + "</a></li>\r\n";
        t += "\t<li class=\"conter4\">" + b->author + "</li>\r\n";
    }
    t += "\t</ul>\r\n\t<div class=\"clear\"></div>\r\n\t<div id=\"pagebav\">";
    const std::string kw = pager_keyword(keyword);
    // The current page is an anchor without an href and with class "c". Every other page links to
    // "/s/KEYWORD/N". When page is outside 1 to pages, no number is marked as current.
    for (int p = 1; p <= pages; ++p) {
        const std::string n = std::to_string(p);
        if (p == page) {
            t += "<a class=\"c\">" + n + "</a>";
        } else {
            t += "<a href=\"/s/" + kw + "/" + n + "\">" + n + "</a>";
        }
    }
    t += "</div>\r\n\t</div>\r\n</div>\r\n</body>\r\n</html>\r\n";
    return finish(5, std::move(t));
}

// --- book pages ---------------------------------------------------------------------------

std::string dd_entry(std::string_view href, std::string_view name, bool space_before_equals) {
    // The "href =" form exists so that readers of these pages must accept both spellings.
    std::string t = space_before_equals ? "<dd><a href =\"" : "<dd><a href=\"";
    t += href;
    t += "\">";
    t += name;
    t += "</a></dd>";
    return t;
}

// The newest chapters first, as the sites show them above the full list.
std::string latest_block(int source, const DemoLibrary& library, const DemoBook& book,
                         bool space_before_equals) {
    std::string t;
    const std::vector<int> ids = chapter_ids(book);
    // Walks backwards from the last id while i + 6 > ids.size(), which lists at most the six
    // newest chapters, newest first. With 8 ids, i runs from 8 down to 3, so ids[7] through ids[2]
    // are shown. With fewer than six ids, i reaching 0 ends the loop and every chapter is listed.
    for (std::size_t i = ids.size(); i > 0 && i + 6 > ids.size(); --i) {
        const int n = ids[i - 1];
        // Sources 6 and 8 link relative to the book page, for example "12.html". Every other
        // source uses chapter_path.
        const std::string href = (source == 6 || source == 8) ? std::to_string(n) + ".html"
                                                              : chapter_path(source, book.id, n);
        t += dd_entry(href, library.chapter_name(book, n), space_before_equals) + "\r\n";
    }
    return t;
}

std::string book_body(int source, const DemoLibrary& library, std::string_view root,
                      const DemoBook& book) {
    const Words& w = words();
    const std::string r{root};
    // The two list headings: 《title》最新章节 above the latest block and 《title》正文 above the full list.
    const std::string dt_latest =
        "<dt>" + w.book_open + book.title + w.book_close + w.latest + "</dt>\r\n";
    const std::string dt_body =
        "<dt>" + w.book_open + book.title + w.book_close + w.body + "</dt>\r\n";
    std::string t = "<div class=\"info\">\r\n<h1>" + book.title + "</h1>\r\n<p>" + w.author_label +
                    book.author + "</p>\r\n<p>" + w.status_label + book.status +
                    "</p>\r\n</div>\r\n";
    const std::vector<int> ids = chapter_ids(book);
    const int last = last_chapter(book);
    switch (source) {
    case 1: // whole page matched, one entry per line
        t += "<div class=\"listmain\">\r\n<dl>\r\n";
        for (const int n : ids) {
            t +=
                dd_entry(chapter_path(1, book.id, n), library.chapter_name(book, n), true) + "\r\n";
        }
        t += "</dl>\r\n</div>\r\n";
        break;
    case 2: // after the last "正文</dt>", the whole chapter block on one line
        t += "<div class=\"listmain\">\r\n<dl>\r\n" + dt_latest;
        t += latest_block(2, library, book, false) + dt_body;
        // No line break between entries, so the whole chapter list ends up on one line. A single
        // "\r\n" follows the loop.
        for (const int n : ids) {
            t += dd_entry(chapter_path(2, book.id, n), library.chapter_name(book, n), false);
        }
        t += "\r\n</dl>\r\n</div>\r\n<div class=\"footer\">" + w.home + "</div>\r\n";
        break;
    case 3: // as source 2, one entry per line, absolute links
        t += "<div class=\"listmain\">\r\n<dl>\r\n" + dt_latest;
        t += latest_block(3, library, book, false) + dt_body;
        for (const int n : ids) {
            t += dd_entry(r + chapter_path(3, book.id, n), library.chapter_name(book, n), false);
            t += "\r\n";
        }
        t += "</dl>\r\n</div>\r\n<div class=\"footer\">" + w.home + "</div>\r\n";
        break;
    case 4: // after the last "正文</dt>", up to the first "</dl>"
        t += "<div class=\"listmain\">\r\n<dl>\r\n" + dt_latest;
        t += latest_block(4, library, book, false) + dt_body;
        for (const int n : ids) {
            t += dd_entry(chapter_path(4, book.id, n), library.chapter_name(book, n), false);
            t += "\r\n";
        }
        t += "</dl>\r\n</div>\r\n";
        break;
    case 5: { // details table, then one chapter per div
        t += "<table class=\"ffw\">\r\n<tr>\r\n<td rowspan=\"4\" width=\"120\"><img src=\"" + r;
        t += cover_path(book.id) + "\" width=\"90\" height=\"120\" alt=\"" + book.title;
        t += "\" /></td>\r\n<td class=\"th\">" + w.author_label + "</td><td class=\"tc\">";
        t += book.author + "</td>\r\n</tr>\r\n<tr>\r\n<td class=\"th\">" + w.updated_label;
        t += "</td><td class=\"tc\">" + book.update_time + "</td>\r\n</tr>\r\n";
        t += "<tr>\r\n<td class=\"th\">" + w.latest + "</td><td class=\"tc\"><a href=\"";
        t += chapter_path(5, book.id, last) + "\">" + latest_name(library, book);
        t += "</a></td>\r\n</tr>\r\n<tr>\r\n<td colspan=\"2\"><h4>" + w.intro_label;
        t += "</h4><br />";
        // Both break forms the details reader removes, alternately.
        for (std::size_t i = 0; i < book.description_sentences.size(); ++i) {
            if (i > 0) {
                t += i % 2 == 1 ? "<br>" : "<br/>";
            }
            t += book.description_sentences[i];
        }
        t += "</td>\r\n</tr>\r\n</table>\r\n<div class=\"chapterlist\">\r\n";
        for (const int n : ids) {
            t += "<div class=\"clc\"><a href=\"" + chapter_path(5, book.id, n) + "\">";
            t += library.chapter_name(book, n) + "</a></div>\r\n";
        }
        t += "</div>\r\n";
        break;
    }
    case 6: { // latest block first; even ids mark the full list with "正文卷"
        // Here the latest block also uses relative hrefs and the "href =" spelling.
        t += "<div id=\"list\">\r\n<dl>\r\n" + dt_latest + latest_block(6, library, book, true);
        t += "<dt>" + w.book_open + book.title + w.book_close;
        t += (book.id % 2 == 0 ? w.volume : w.body) + "</dt>\r\n";
        for (const int n : ids) {
            t += dd_entry(std::to_string(n) + ".html", library.chapter_name(book, n), true);
            t += "\r\n";
        }
        t += "</dl>\r\n</div>\r\n";
        break;
    }
    case 7: // whole page matched; the latest chapter is shown outside any dd
        t += "<p>" + w.latest + "<a href=\"" + chapter_path(7, book.id, last) + "\">";
        t += latest_name(library, book) + "</a></p>\r\n<div id=\"list\">\r\n<dl>\r\n";
        for (const int n : ids) {
            t +=
                dd_entry(chapter_path(7, book.id, n), library.chapter_name(book, n), true) + "\r\n";
        }
        t += "</dl>\r\n</div>\r\n";
        break;
    case 9: // a catalogue list of its own
        t +=
            "<div class=\"catalog\">\r\n<h2>" + w.contents + "</h2>\r\n<ul class=\"chapters\">\r\n";
        for (const int n : ids) {
            t += "<li><a href=\"" + chapter_path(9, book.id, n) + "\">";
            t += library.chapter_name(book, n) + "</a></li>\r\n";
        }
        t += "</ul>\r\n</div>\r\n";
        break;
    case 8: // between "zjlist" and "</dl>", links relative to the book
        // The latest link sits before the list and is relative to the book page, like every entry
        // below it.
        t += "<p>" + w.latest + "<a href=\"" + std::to_string(last) + ".html\">";
        t += latest_name(library, book) + "</a></p>\r\n<div class=\"zjlist\">\r\n<dl>\r\n";
        for (const int n : ids) {
            t += dd_entry(std::to_string(n) + ".html", library.chapter_name(book, n), false);
            t += "\r\n";
        }
        t += "</dl>\r\n</div>\r\n";
        break;
    // An unknown source gets only the info block.
    default:
        break;
    }
    return t;
}

} // namespace

// Book 7 gives "/biquge_7/" on source 2, "/novel/7/" on source 9, and "/book/7/" on every other
// source.
std::string book_path(int source, int book_id) {
    switch (source) {
    case 2:
        return "/biquge_" + id_text(book_id) + "/";
    case 9:
        return "/novel/" + id_text(book_id) + "/";
    default:
        return "/book/" + id_text(book_id) + "/";
    }
}

std::string chapter_path(int source, int book_id, int number) {
    // Chapter 12 of book 7 on source 9 is "/novel/7/12.html".
    return book_path(source, book_id) + std::to_string(number) + ".html";
}

std::string cover_path(int book_id) {
    return "/cover/" + id_text(book_id) + ".png";
}

PageBody search_page(int source, const DemoLibrary& library, std::string_view root,
                     std::string_view keyword, int page, int page_size) {
    // Only source 5 uses page and page_size. Every other source lists all hits on one page.
    if (source == 5) {
        return source5_page(library, keyword, page, page_size);
    }
    const Words& w = words();
    const auto hits = library.search(keyword);
    std::string t = head(source, w.results);
    t += "</head>\r\n<body>\r\n<div id=\"main\">\r\n";
    switch (source) {
    case 2:
    case 3:
        t += "<table class=\"grid\" width=\"100%\" align=\"center\">\r\n<tr>\r\n<th>" +
             w.name_column + "</th>\r\n<th>" + w.latest + "</th>\r\n<th>" + w.author_column +
             "</th>\r\n<th>" + w.updated_column + "</th>\r\n</tr>\r\n";
        t += search_rows(source, library, root, hits);
        t += "</table>\r\n";
        break;
    case 4:
        t += "<div class=\"novelslist2\">\r\n<ul>\r\n<li><span class=\"s2\"><b>" + w.name_column +
             "</b></span><span class=\"s4\"><b>" + w.author_column + "</b></span></li>\r\n";
        t += search_rows(source, library, root, hits);
        t += "</ul>\r\n</div>\r\n";
        break;
    case 8:
        t += "<table class=\"grid\" width=\"100%\" align=\"center\">\r\n<tr align=\"center\">\r\n";
        t += "<th>" + w.name_column + "</th>\r\n<th>" + w.author_column + "</th>\r\n<th>" +
             w.size_column + "</th>\r\n<th>" + w.updated_column + "</th>\r\n<th>" +
             w.status_column + "</th>\r\n</tr>\r\n";
        t += search_rows(source, library, root, hits);
        // A second table with a link: only the first table holds results.
        t += "</table>\r\n<table class=\"footer\"><tr><td><a href=\"" + std::string{root} + "/\">" +
             w.home + "</a></td></tr></table>\r\n";
        break;
    case 9:
        t += "<ul class=\"results\">\r\n" + search_rows(source, library, root, hits) + "</ul>\r\n";
        break;
    default: // 1, 6, 7
        t += search_rows(source, library, root, hits);
        break;
    }
    t += "</div>\r\n</body>\r\n</html>\r\n";
    return finish(source, std::move(t));
}

PageBody book_page(int source, const DemoLibrary& library, std::string_view root,
                   const DemoBook& book) {
    // The page title is the book title and the author joined by "_".
    std::string title = book.title + "_" + book.author;
    if (source == 3) {
        // The head and the meta tags are appended without encoding. Only the part from "</head>"
        // on passes through gbk_site_bytes, and the result is labelled "gbk".
        std::string page = head(3, title) + meta_tags(library, root, 3, book);
        page += gbk_site_bytes(3, "</head>\r\n<body>\r\n" + book_body(3, library, root, book) +
                                      "</body>\r\n</html>\r\n");
        return {std::move(page), "gbk"};
    }
    std::string t = head(source, title);
    // Source 5's book page carries no og tags; its details come from the table that book_body
    // writes.
    if (source != 5) {
        t += meta_tags(library, root, source, book);
    }
    t += "</head>\r\n<body>\r\n" + book_body(source, library, root, book);
    t += "</body>\r\n</html>\r\n";
    return finish(source, std::move(t));
}

PageBody chapter_page(int source, const DemoLibrary& library, std::string_view root,
                      const DemoBook& book, int number) {
    const Words& w = words();
    // The per-source indent, paragraph wrappers, separator and start and end markers used to shape
    // the chapter text.
    const ChapterLayout& layout = chapter_layout(source);
    const std::string name = library.chapter_name(book, number);

    const std::string content =
        join_paragraphs(library.chapter_paragraphs(book, number), layout.indent, layout.open,
                        layout.close, layout.separator);

    const std::string r{root};
    // Sources 6 and 8 link back with "./" and to their neighbours as "N.html", matching the
    // relative links on their book pages.
    const std::string book_link = source == 6 || source == 8 ? "./" : book_path(source, book.id);
    auto chapter_href = [&](int n) {
        return source == 6 || source == 8 ? std::to_string(n) + ".html"
                                          : chapter_path(source, book.id, n);
    };
    std::string nav = "<div class=\"bottem\">";
    // A previous link appears only after chapter 1, and a next link only while number is below
    // chapter_count. Chapter numbers are therefore taken to run from 1 to chapter_count here.
    if (number > 1) {
        nav += "<a href=\"" + chapter_href(number - 1) + "\">" + w.previous + "</a>";
    }
    nav += "<a href=\"" + book_link + "\">" + w.contents + "</a>";
    if (number < book.chapter_count) {
        nav += "<a href=\"" + chapter_href(number + 1) + "\">" + w.next + "</a>";
    }
    nav += "</div>\r\n";

    std::string t = head(source, name + "_" + book.title);
    t += "</head>\r\n<body>\r\n<div class=\"reader\">\r\n<h1>" + name + "</h1>\r\n";
    switch (source) {
    case 1:
        t += std::string{layout.start_marker} + content + std::string{layout.end_marker};
        // The report link comes after the end marker, inside the element that "</p>" closes.
        t += "<a href=\"javascript:posterror();\">" + w.report + "</a></p>\r\n</div>\r\n";
        break;
    case 5:
        t += "<div id=\"cp_content\">" + content + "<script>chapter_end();</script></div>\r\n";
        break;
    case 6:
        t += "<div id=\"content\" class=\"showtxt\">" + content + "<script>app2();</script>";
        t += "</div>\r\n";
        break;
    case 7:
        t += "<div id=\"content\" class=\"showtxt\">" + content + std::string{layout.end_marker};
        // Source 7 puts nav inside its wrapper divs, which is why nav is skipped for it after the
        // switch.
        t += nav + "</div>\r\n</div>\r\n";
        break;
    case 9:
        t += "<div class=\"txtnav\">" + name + "</div>\r\n" + std::string{layout.start_marker};
        t += content + "</div>\r\n";
        break;
    default: // 2, 3, 4, 8
        t += std::string{layout.start_marker} + content + "</div>\r\n";
        break;
    }
    // Closes the "reader" div opened above the switch.
    t += "</div>\r\n";
    if (source != 7) {
        t += nav;
    }
    t += "</body>\r\n</html>\r\n";
    return finish(source, std::move(t));
}

// Carries only the verification text, no chapter content. Its charset handling matches the
// source's other pages.
PageBody challenge_page(int source) {
    const Words& w = words();
    std::string t = head(source, w.check_title);
    t += "</head>\r\n<body>\r\n<div class=\"challenge\">" + w.check_text +
         "</div>\r\n</body>\r\n</html>\r\n";
    return finish(source, std::move(t));
}

// The same for every source and always UTF-8. The status appears in both the title and the
// heading: 404 gives "<title>404</title>" and "<h1>404</h1>".
PageBody error_page(int status) {
    return {"<html><head><title>" + std::to_string(status) + "</title></head><body><h1>" +
                std::to_string(status) + "</h1></body></html>\r\n",
            "utf-8"};
}

} // namespace tovani::demo
