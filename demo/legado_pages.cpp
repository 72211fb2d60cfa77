/*
 * Answers demo web requests from an in-memory DemoLibrary, serving the same books in many page
 * layouts chosen by the letter in "/<letter>/...", plus PNG covers under /cover/. legado_page
 * splits the path and dispatches. Each layout parses the rest of the path into a book and chapter
 * through book_path, whole_number and has_chapter, then builds HTML or JSON text by concatenation
 * and wraps it with html, gbk_html or json_answer. The s, e, t and l layouts reuse the /d pages
 * through moved_default_layout, changing only chapter pages or access rules. No state is kept
 * between calls, so each answer depends only on the library and the request.
 */
#include "demo/legado_pages.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "crypto/byte_encodings.h"
#include "crypto/cipher.h"
#include "crypto/digest.h"
#include "demo/cover_image.h"
#include "text/encoding.h"

namespace tovani::demo {
namespace {

using nlohmann::ordered_json;

// Value of one hex digit in either case, or -1 for any other character so callers can reject the
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-decoding, with "+" as a space when `form`.
std::string unescape(std::string_view text, bool form) {
    std::string out;
    // A "%" is decoded only when two hex digits follow it; "%zz" or a trailing "%4" is copied
    // literally. In form mode, "a%2Bb+c" gives "a+b c", because the escape yields a literal plus
    // after "+" has already been handled.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += form && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The bytes of `key` in a query or form body ("a=1&b=2"); "" when absent.
std::string field(std::string_view pairs, std::string_view key, bool form) {
    // Walks the pairs left to right and returns the first whose name matches exactly, so
    // "q=a%20b&q=c" gives "a b". A bare "q" with no "=" matches but yields "".
    while (!pairs.empty()) {
        const auto amp = pairs.find('&');
        const std::string_view pair = pairs.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) {
            return eq == std::string_view::npos ? std::string()
                                                : unescape(pair.substr(eq + 1), form);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        // Skips past the "&" to the next pair; an empty pair from "&&" is just compared and passed
        // over.
        pairs.remove_prefix(amp + 1);
    }
    return {};
}

// Parses unsigned decimal text such as "007" as 7. It returns 0 for empty text, any non-digit, a
// sign, or more than nine characters; the nine-digit cap keeps the result below 2^31, so n cannot
// overflow an int.
int whole_number(std::string_view text) {
    if (text.empty() || text.size() > 9) {
        return 0;
    }
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

// Wraps a fragment in a UTF-8 page; the status and content type are left to LegadoAnswer's
// defaults.
LegadoAnswer html(std::string body) {
    return {.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" +
                    std::move(body) + "</body></html>"};
}

// Builds the whole page first and then converts it to GBK, so the meta tag, the markup and the
// text all share one encoding matching the declared charset.
LegadoAnswer gbk_html(const std::string& body) {
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"gbk\"></head><body>" + body + "</body></html>";
    return {.content_type = "text/html; charset=gbk",
            .body = std::string(encode_text(page, TextEncoding::gbk).bytes.view())};
}

// Compact dump; the replace handler swaps invalid UTF-8 for U+FFFD instead of letting the dump
// throw.
LegadoAnswer json_answer(const ordered_json& value) {
    return {.content_type = "application/json; charset=utf-8",
            .body = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
}

LegadoAnswer not_found() {
    return {.status = 404, .body = "<html><body><h1>404 Not Found</h1></body></html>"};
}

// Name of the last id in chapter_ids order, or "" for a book without chapters.
std::string last_chapter_name(const DemoLibrary& library, const DemoBook& book) {
    const std::vector<int> ids = chapter_ids(book);
    return ids.empty() ? std::string() : library.chapter_name(book, ids.back());
}

// The paragraphs as <p> elements, as the pages serve them (HTML references and all).
std::string paragraphs_html(const std::vector<std::string>& paragraphs, std::size_t from = 0,
                            std::size_t to = std::string::npos) {
    // The range is clipped to the vector, so a `from` past the end gives "". Paragraph text goes
    // in unchanged, so any markup or entities in it reach the page as written.
    std::string out;
    for (std::size_t i = from; i < std::min(to, paragraphs.size()); ++i) {
        out += "<p>" + paragraphs[i] + "</p>\n";
    }
    return out;
}

// A list of books as the /d layout writes its search results and 发现 pages.
std::string default_list(const DemoLibrary& library, const std::vector<const DemoBook*>& books) {
    // Each book links to its /d book page with a trailing slash, which book_path reads as an empty
    // rest, meaning the book's own page.
    std::string out = "<ul class=\"list\">\n";
    for (const DemoBook* b : books) {
        const std::string id = std::to_string(b->id);
        out += "<li><a class=\"name\" href=\"/d/book/" + id + "/\">" + b->title +
               "</a> <span class=\"author\">" + b->author + "</span> <span class=\"kind\">" +
               b->status + "</span> <span class=\"last\">" + last_chapter_name(library, *b) +
               "</span><p class=\"intro\">" + b->description + "</p><img src=\"/cover/" + id +
               ".png\"></li>\n";
    }
    return out + "</ul>";
}

// Page `page` (from 1) of `books`, legado_explore_page_size at a time.
std::vector<const DemoBook*> page_of(const std::vector<const DemoBook*>& books, int page) {
    // Page 1 starts at index 0 and page 2 at index legado_explore_page_size. For page 0 the cast
    // product is meaningless, so the page < 1 test below rejects it before use.
    const auto from = static_cast<std::size_t>(page - 1) * legado_explore_page_size;
    if (page < 1 || from >= books.size()) {
        return {};
    }
    // The last page may be short; `to` is clipped to the list size.
    const auto to = std::min(books.size(), from + legado_explore_page_size);
    return {books.begin() + static_cast<std::ptrdiff_t>(from),
            books.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The book and chapter a path names: "<id>" or "<id>/<rest>".
struct BookPath {
    const DemoBook* book = nullptr;
    std::string_view rest;
};

// "12/3.html" gives book 12 and rest "3.html". "12" and "12/" both give an empty rest. A
// non-numeric id reaches find as 0.
BookPath book_path(const DemoLibrary& library, std::string_view path) {
    const auto slash = path.find('/');
    BookPath out{library.find(whole_number(path.substr(0, slash))), {}};
    if (slash != std::string_view::npos) {
        out.rest = path.substr(slash + 1);
    }
    return out;
}

// Linear search over the book's chapter ids, so any int, including 0 from a failed parse, can be
// tested.
bool has_chapter(const DemoBook& book, int number) {
    const std::vector<int> ids = chapter_ids(book);
    return std::find(ids.begin(), ids.end(), number) != ids.end();
}

LegadoAnswer default_layout(const DemoLibrary& library, std::string_view path,
                            std::string_view query) {
    if (path == "search") {
        return html(default_list(library, library.search(field(query, "q", false))));
    }
    // top/ lists every non-generated book; done/ keeps only those whose status equals the string
    // below. The page number follows the prefix, so "top/2" is page 2, and a bare "top/" parses as
    // 0 and shows the no-more text.
    for (const std::string_view list : {std::string_view("top/"), std::string_view("done/")}) {
        if (path.starts_with(list)) {
            std::vector<const DemoBook*> books;
            for (const DemoBook& b : library.books()) {
                if (!b.generated && (list == "top/" || b.status == "已完结")) {
                    books.push_back(&b);
                }
            }
            const std::vector<const DemoBook*> shown =
                page_of(books, whole_number(path.substr(list.size())));
            return shown.empty() ? html("<p>没有更多了</p>") : html(default_list(library, shown));
        }
    }
    if (!path.starts_with("book/")) {
        return not_found();
    }
    const BookPath at = book_path(library, path.substr(5));
    if (!at.book) {
        return not_found();
    }
    const DemoBook& b = *at.book;
    // An empty rest means the book page with its full table of contents; chapter links are
    // relative, such as "5.html".
    if (at.rest.empty()) {
        std::string page = "<h1>" + b.title + "</h1><div id=\"info\"><span class=\"author\">" +
                           b.author + "</span><p class=\"intro\">" + b.description +
                           "</p></div>\n<ul id=\"chapters\">\n";
        for (int n : chapter_ids(b)) {
            page += "<li><a href=\"" + std::to_string(n) + ".html\">" + library.chapter_name(b, n) +
                    "</a></li>\n";
        }
        return html(page + "</ul>");
    }
    // Anything not ending in ".html" becomes chapter 0, which is served only if 0 is among the
    // book's chapter ids.
    const int n =
        at.rest.ends_with(".html") ? whole_number(at.rest.substr(0, at.rest.size() - 5)) : 0;
    if (!has_chapter(b, n)) {
        return not_found();
    }
    return html("<h2>" + library.chapter_name(b, n) + "</h2><div id=\"content\">" +
                paragraphs_html(library.chapter_paragraphs(b, n)) + "</div>");
}

LegadoAnswer css_layout(const DemoLibrary& library, std::string_view path, std::string_view query) {
    if (path == "so") {
        std::string rows = "<table id=\"results\"><tr><th>书名</th><th>作者</th></tr>\n";
        for (const DemoBook* b : library.search(field(query, "kw", false))) {
            rows += "<tr><td class=\"t\"><a href=\"/c/b/" + std::to_string(b->id) + ".html\">" +
                    b->title + "</a></td><td class=\"a\">" + b->author + "</td></tr>\n";
        }
        return html(rows + "</table>");
    }
    if (!path.starts_with("b/")) {
        return not_found();
    }
    // Three shapes follow "b/": "12.html" is the book page, "12/list_2.html" a table-of-contents
    // page, and "12/5.html" a chapter.
    std::string_view rest = path.substr(2);
    if (rest.ends_with(".html") && rest.find('/') == std::string_view::npos) {
        const DemoBook* b = library.find(whole_number(rest.substr(0, rest.size() - 5)));
        if (!b) {
            return not_found();
        }
        const std::string id = std::to_string(b->id);
        return html("<div class=\"book\"><h1 class=\"title\">" + b->title +
                    "</h1><p class=\"meta\">作者：<em>" + b->author +
                    "</em></p><div class=\"desc\">" + b->description +
                    "</div><a class=\"toc\" href=\"/c/b/" + id +
                    "/list_1.html\">全部章节</a></div>");
    }
    const BookPath at = book_path(library, rest);
    if (!at.book || !at.rest.ends_with(".html")) {
        return not_found();
    }
    const DemoBook& b = *at.book;
    const std::string id = std::to_string(b.id);
    if (at.rest.starts_with("list_")) {
        // Cuts "list_" and ".html" from the rest, so "list_3.html" (11 characters) yields
        // substr(5, 1) = "3".
        const int page = whole_number(at.rest.substr(5, at.rest.size() - 10));
        const std::vector<int> ids = chapter_ids(b);
        // Pages out of range, including page 0 and pages past the last chapter, give 404 instead
        // of an empty list.
        const auto from = static_cast<std::size_t>(page - 1) * legado_toc_page_size;
        if (page < 1 || from >= ids.size()) {
            return not_found();
        }
        std::string list = "<dl class=\"chapters\">\n";
        for (std::size_t i = from; i < std::min(ids.size(), from + legado_toc_page_size); ++i) {
            list += "<dd><a href=\"/c/b/" + id + "/" + std::to_string(ids[i]) + ".html\">" +
                    library.chapter_name(b, ids[i]) + "</a></dd>\n";
        }
        list += "</dl>";
        // The next-page link appears only while chapters remain after this page, so the last page
        // has none.
        if (from + legado_toc_page_size < ids.size()) {
            list +=
                "<a class=\"next\" href=\"list_" + std::to_string(page + 1) + ".html\">下一页</a>";
        }
        return html(list);
    }
    const int n = whole_number(at.rest.substr(0, at.rest.size() - 5));
    if (!has_chapter(b, n)) {
        return not_found();
    }
    return html("<div class=\"chapter\"><h1>" + library.chapter_name(b, n) +
                "</h1><div class=\"text\">" + paragraphs_html(library.chapter_paragraphs(b, n)) +
                "</div></div>");
}

LegadoAnswer xpath_layout(const DemoLibrary& library, std::string_view path,
                          std::string_view query) {
    if (path == "search") {
        std::string out;
        for (const DemoBook* b : library.search(field(query, "k", false))) {
            out += "<div class=\"result\"><h3><a href=\"/x/book/" + std::to_string(b->id) + "\">" +
                   b->title + "</a></h3><p>作者：" + b->author + "</p></div>\n";
        }
        return html(out);
    }
    if (!path.starts_with("book/")) {
        return not_found();
    }
    const BookPath at = book_path(library, path.substr(5));
    if (!at.book) {
        return not_found();
    }
    const DemoBook& b = *at.book;
    const std::string id = std::to_string(b.id);
    if (at.rest.empty()) {
        std::string page = "<div id=\"book\"><h1>" + b.title + "</h1><p class=\"author\">" +
                           b.author + "</p><div class=\"intro\">" + b.description +
                           "</div></div>\n<div id=\"toc\"><ul>\n";
        for (int n : chapter_ids(b)) {
            page += "<li><a href=\"/x/book/" + id + "/" + std::to_string(n) + "\">" +
                    library.chapter_name(b, n) + "</a></li>\n";
        }
        return html(page + "</ul></div>");
    }
    // "N" is a chapter's first half, "N_2" its second, which leads on to the next chapter.
    const auto underscore = at.rest.find('_');
    const int n = whole_number(at.rest.substr(0, underscore));
    const bool second = underscore != std::string_view::npos;
    if (!has_chapter(b, n) || (second && at.rest.substr(underscore) != "_2")) {
        return not_found();
    }
    const std::vector<std::string> paragraphs = library.chapter_paragraphs(b, n);
    // Rounds up, so the first half gets the odd paragraph: five paragraphs split into indices 0 to
    // 2 and 3 to 4.
    const std::size_t half = (paragraphs.size() + 1) / 2;
    std::string next;
    if (!second) {
        next = "/x/book/" + id + "/" + std::to_string(n) + "_2";
    } else {
        // The second half links to the next chapter in chapter_ids order; after the last chapter
        // `next` stays empty and no link is written.
        const std::vector<int> ids = chapter_ids(b);
        const auto it = std::find(ids.begin(), ids.end(), n);
        if (it + 1 != ids.end()) {
            next = "/x/book/" + id + "/" + std::to_string(*(it + 1));
        }
    }
    std::string page =
        "<h2>" + library.chapter_name(b, n) + "</h2><div id=\"content\">" +
        (second ? paragraphs_html(paragraphs, half) : paragraphs_html(paragraphs, 0, half)) +
        "</div>";
    if (!next.empty()) {
        page += "<a id=\"next\" href=\"" + next + "\">" + (second ? "下一章" : "下一页") + "</a>";
    }
    return html(page);
}

// "words" is 2000 per chapter, computed from chapter_count rather than counted from the text;
// "category" carries the book's status.
ordered_json book_json(const DemoLibrary& library, const DemoBook& b) {
    return {{"id", b.id},
            {"title", b.title},
            {"author", b.author},
            {"category", b.status},
            {"words", b.chapter_count * 2000},
            {"latest", last_chapter_name(library, b)},
            {"intro", b.description},
            {"cover", "/cover/" + std::to_string(b.id) + ".png"}};
}

LegadoAnswer api_layout(const DemoLibrary& library, std::string_view path, std::string_view query) {
    if (path == "api/search") {
        ordered_json books = ordered_json::array();
        for (const DemoBook* b : library.search(field(query, "keyword", false))) {
            books.push_back(book_json(library, *b));
        }
        // Every success has code 0. Failures fall through to not_found's HTML 404, not a JSON
        // error.
        return json_answer({{"code", 0}, {"data", {{"books", std::move(books)}}}});
    }
    if (path.starts_with("api/book/")) {
        const BookPath at = book_path(library, path.substr(9));
        if (!at.book) {
            return not_found();
        }
        if (at.rest.empty()) {
            return json_answer({{"code", 0}, {"data", book_json(library, *at.book)}});
        }
        // Only "<id>" and "<id>/chapters" are valid below api/book/.
        if (at.rest != "chapters") {
            return not_found();
        }
        ordered_json chapters = ordered_json::array();
        for (int n : chapter_ids(*at.book)) {
            chapters.push_back(
                {{"bid", at.book->id}, {"cid", n}, {"name", library.chapter_name(*at.book, n)}});
        }
        return json_answer({{"code", 0}, {"data", std::move(chapters)}});
    }
    if (path.starts_with("api/chapter/")) {
        const BookPath at = book_path(library, path.substr(12));
        // "api/chapter/12/5" gives book 12 and chapter "5"; without a second part the rest is
        // empty and parses as 0.
        const int n = whole_number(at.rest);
        if (!at.book || !has_chapter(*at.book, n)) {
            return not_found();
        }
        // Paragraphs in HTML, as such APIs send their texts.
        const std::string content = paragraphs_html(library.chapter_paragraphs(*at.book, n));
        return json_answer(
            {{"code", 0},
             {"data", {{"name", library.chapter_name(*at.book, n)}, {"content", content}}}});
    }
    return not_found();
}

LegadoAnswer gbk_layout(const DemoLibrary& library, const LegadoRequest& request,
                        std::string_view path) {
    if (path == "modules/article/search.php") {
        // Search is accepted only as a POST form; a GET gets 405 before the body is read.
        if (request.method != "POST") {
            return {.status = 405, .body = "<html><body>POST only</body></html>"};
        }
        // The form value is percent-decoded to raw GBK bytes first and only then converted from
        // GBK, so escaped multi-byte characters survive.
        const std::string keyword = decode_text(field(request.body, "searchkey", true), "gbk");
        std::string rows = "<table id=\"list\">\n";
        for (const DemoBook* b : library.search(keyword)) {
            rows += "<tr class=\"item\"><td class=\"odd\"><a href=\"/g/book/" +
                    std::to_string(b->id) + "/\">" + b->title + "</a></td><td class=\"even\">" +
                    b->author + "</td></tr>\n";
        }
        return gbk_html(rows + "</table>");
    }
    if (!path.starts_with("book/")) {
        return not_found();
    }
    const BookPath at = book_path(library, path.substr(5));
    if (!at.book) {
        return not_found();
    }
    const DemoBook& b = *at.book;
    if (at.rest.empty()) {
        std::string page = "<div id=\"maininfo\"><h1>" + b.title + "</h1><p>作&nbsp;&nbsp;者：" +
                           b.author + "</p><div id=\"intro\">" + b.description +
                           "</div></div>\n<div id=\"list\"><dl>\n";
        for (int n : chapter_ids(b)) {
            page += "<dd><a href=\"" + std::to_string(n) + ".html\">" + library.chapter_name(b, n) +
                    "</a></dd>\n";
        }
        return gbk_html(page + "</dl></div>");
    }
    const int n =
        at.rest.ends_with(".html") ? whole_number(at.rest.substr(0, at.rest.size() - 5)) : 0;
    if (!has_chapter(b, n)) {
        return not_found();
    }
    std::string text;
    for (const std::string& p : library.chapter_paragraphs(b, n)) {
        // Paragraphs are indented with four non-breaking spaces and separated by double line
        // breaks instead of <p> elements.
        text += "&nbsp;&nbsp;&nbsp;&nbsp;" + p + "<br /><br />\n";
    }
    // legado_ad_line is added inside the content div after the last paragraph, so it is part of
    // the chapter text as served.
    text += std::string(legado_ad_line);
    return gbk_html("<div class=\"bookname\"><h1>" + library.chapter_name(b, n) +
                    "</h1></div><div id=\"content\">" + text + "</div>");
}

// Standard Base64 with "=" padding. For the two bytes "Ma", n is 0x4D6100, whose sextets 19, 22
// and 4 give "TWE", and one "=" fills the missing third byte.
std::string base64(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Each group of up to three bytes is packed into the top 24 bits of n; missing bytes stay
        // zero and become padding below.
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            n |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// The /r layout: pages of bare links and lines, read by whole-page regexes (AllInOne).
LegadoAnswer regex_layout(const DemoLibrary& library, std::string_view path,
                          std::string_view query) {
    // Results are bare links separated by " / " and <br>, with no list markup around them.
    if (path == "find") {
        std::string out = "<div class=\"hits\">\n";
        for (const DemoBook* b : library.search(field(query, "w", false))) {
            out += "<a href=\"/r/book/" + std::to_string(b->id) + "/\">" + b->title + "</a> / " +
                   b->author + "<br>\n";
        }
        return html(out + "</div>");
    }
    if (!path.starts_with("book/")) {
        return not_found();
    }
    const BookPath at = book_path(library, path.substr(5));
    if (!at.book) {
        return not_found();
    }
    const DemoBook& b = *at.book;
    const std::string id = std::to_string(b.id);
    if (at.rest.empty()) {
        std::string page =
            "<h1>" + b.title + "</h1><p>作者：" + b.author + "</p><p>" + b.description + "</p>\n";
        for (int n : chapter_ids(b)) {
            page += "<a href=\"/r/book/" + id + "/" + std::to_string(n) + ".htm\">" +
                    library.chapter_name(b, n) + "</a><br>\n";
        }
        return html(page);
    }
    // This layout's chapter pages end in ".htm"; a ".html" path does not end in ".htm", so it
    // parses as chapter 0.
    const int n =
        at.rest.ends_with(".htm") ? whole_number(at.rest.substr(0, at.rest.size() - 4)) : 0;
    if (!has_chapter(b, n)) {
        return not_found();
    }
    return html("<h2>" + library.chapter_name(b, n) + "</h2><div id=\"text\">" +
                paragraphs_html(library.chapter_paragraphs(b, n)) + "</div>");
}

// The /d layout's pages moved under /`letter`, their links with them.
LegadoAnswer moved_default_layout(const DemoLibrary& library, std::string_view path,
                                  std::string_view query, char letter) {
    LegadoAnswer answer = default_layout(library, path, query);
    // Both the pattern "\"/d/" and `to` are four characters, so each replacement keeps the body's
    // length and the scan resumes right after it. Only quoted links starting with /d/ change;
    // /cover/ links are left as they are.
    const std::string to = std::string("\"/") + letter + "/";
    for (std::size_t at = 0; (at = answer.body.find("\"/d/", at)) != std::string::npos;) {
        answer.body.replace(at, to.size(), to);
        at += to.size();
    }
    return answer;
}

// A chapter page of the /d layout ("book/ID/N.html"): whether `path` is one, and which.
struct ChapterPage {
    // True for any path shaped like "book/<existing id>/<something>", even when no such chapter
    // exists.
    bool is_chapter = false;
    const DemoBook* book = nullptr; ///< null when there is no such chapter
    int number = 0;
};

// Separates three cases: not a chapter path (is_chapter false, handled by the moved /d layout), a
// chapter path naming no chapter (book null, so the caller answers 404), and a real chapter.
ChapterPage chapter_page(const DemoLibrary& library, std::string_view path) {
    if (!path.starts_with("book/")) {
        return {};
    }
    const BookPath at = book_path(library, path.substr(5));
    if (!at.book || at.rest.empty()) {
        return {};
    }
    const int n =
        at.rest.ends_with(".html") ? whole_number(at.rest.substr(0, at.rest.size() - 5)) : 0;
    return {.is_chapter = true, .book = has_chapter(*at.book, n) ? at.book : nullptr, .number = n};
}

// A chapter whose text is in a data attribute, for a script to decode.
LegadoAnswer coded_chapter(const DemoLibrary& library, const ChapterPage& chapter,
                           const std::string& data) {
    // chapter.book must be non-null; callers check it first. The text stays out of the page until
    // a script decodes the data-text attribute.
    return html("<h2>" + library.chapter_name(*chapter.book, chapter.number) +
                "</h2><div id=\"reader\" data-text=\"" + data + "\">正在加载……</div>");
}

std::string chapter_html(const DemoLibrary& library, const ChapterPage& chapter) {
    return paragraphs_html(library.chapter_paragraphs(*chapter.book, chapter.number));
}

// The /s layout: the /d layout's books, but every chapter's text comes Base64-encoded in a
// data attribute, for a script to decode.
LegadoAnswer script_layout(const DemoLibrary& library, std::string_view path,
                           std::string_view query) {
    // Only chapter pages are rewritten; search, lists and book pages come from /d with their links
    // moved under /s.
    if (const ChapterPage chapter = chapter_page(library, path); chapter.is_chapter) {
        return chapter.book
                   ? coded_chapter(library, chapter, base64(chapter_html(library, chapter)))
                   : not_found();
    }
    return moved_default_layout(library, path, query, 's');
}

// The /e layout: the /d layout's books with every chapter's text AES-encrypted.
LegadoAnswer aes_layout(const DemoLibrary& library, std::string_view path, std::string_view query) {
    if (const ChapterPage chapter = chapter_page(library, path); chapter.is_chapter) {
        if (!chapter.book) {
            return not_found();
        }
        // A cipher is created on each request with the fixed key and IV, so the same chapter
        // always encrypts to the same bytes. Its output is then Base64-encoded for the attribute.
        const auto made = crypto::SymmetricCipher::create(
            "AES/CBC/PKCS5Padding", Bytes(legado_aes_key), Bytes(legado_aes_iv));
        const crypto::BytesResult sealed =
            made.cipher->encrypt(Bytes(chapter_html(library, chapter)));
        return coded_chapter(library, chapter, crypto::base64_encode(sealed.bytes));
    }
    return moved_default_layout(library, path, query, 'e');
}

// Unlike json_answer alone, this also sets the HTTP status, so the body's code and the status
// agree.
LegadoAnswer json_refusal(int status, std::string_view message) {
    LegadoAnswer answer = json_answer({{"code", status}, {"msg", message}});
    answer.status = status;
    return answer;
}

// The /m layout: the /j API behind signatures, t (the time in milliseconds) and sign in the
// query of every request. Any time is taken, so that the pages stay functions of the request.
LegadoAnswer signed_layout(const DemoLibrary& library, const LegadoRequest& request,
                           std::string_view path) {
    // t must be non-empty and all digits, but its value is never compared with a clock.
    const std::string t = field(request.query, "t", false);
    const bool digits =
        !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The signature is the MD5 of the full request path, still including "/m/", then t, then the
    // secret. For "/m/api/search" and t = "123" it covers "/m/api/search123" plus the secret;
    // other query fields such as keyword are not signed.
    const std::string expected =
        crypto::md5_encode(request.path + t + std::string(legado_sign_secret));
    if (!digits || field(request.query, "sign", false) != expected) {
        return json_refusal(403, "签名错误");
    }
    // Once verified, the query goes to the same /j API code, which ignores t and sign.
    return api_layout(library, path, request.query);
}

// The /t layout: the /d layout's books, searched only with the token of /t/token.
LegadoAnswer token_layout(const DemoLibrary& library, std::string_view path,
                          std::string_view query) {
    // The token is handed out without any check, and only the search page requires it; book and
    // chapter pages stay open.
    if (path == "token") {
        return json_answer({{"code", 0}, {"token", legado_search_token}});
    }
    if (path == "search" && field(query, "token", false) != legado_search_token) {
        return json_refusal(403, "令牌无效");
    }
    return moved_default_layout(library, path, query, 't');
}

// The /l layout: the /d layout's books, whose chapters want the token of a login.
LegadoAnswer login_layout(const DemoLibrary& library, const LegadoRequest& request,
                          std::string_view path) {
    if (path == "login") {
        if (request.method != "POST") {
            return json_refusal(405, "POST only");
        }
        if (field(request.body, "user", true) != legado_login_user ||
            field(request.body, "password", true) != legado_login_password) {
            // Wrong credentials put 401 only in the JSON body; the HTTP status is whatever
            // json_answer leaves it at.
            return json_answer({{"code", 401}, {"msg", "账号或密码错误"}});
        }
        return json_answer({{"code", 0}, {"token", legado_login_token}});
    }
    // Requires the exact "Bearer <token>" text; any other form of the header counts as logged out.
    const bool logged_in = request.authorization == "Bearer " + std::string(legado_login_token);
    if (path == "whoami") {
        return json_answer(
            {{"code", 0}, {"user", logged_in ? ordered_json(legado_login_user) : nullptr}});
    }
    if (const ChapterPage chapter = chapter_page(library, path); chapter.is_chapter) {
        // A missing chapter gets 404 before the login check, so logged-out clients can still tell
        // whether a chapter exists.
        if (!chapter.book) {
            return not_found();
        }
        if (!logged_in) {
            LegadoAnswer refused = html("<p>请先登录</p>");
            refused.status = 401;
            return refused;
        }
    }
    // Chapter pages reach here only when logged in; every other page goes to /d with its links
    // moved under /l.
    return moved_default_layout(library, path, request.query, 'l');
}

} // namespace

LegadoAnswer legado_page(const DemoLibrary& library, const LegadoRequest& request) {
    std::string_view path = request.path;
    if (path.starts_with("/cover/") && path.ends_with(".png")) {
        // Cuts "/cover/" (7 characters) and ".png" (4): "/cover/12.png" has 13 characters, so
        // substr(7, 2) = "12".
        const DemoBook* b = library.find(whole_number(path.substr(7, path.size() - 11)));
        if (!b) {
            return not_found();
        }
        return {.content_type = "image/png", .body = cover_png(static_cast<std::uint32_t>(b->id))};
    }
    // Layout paths must look like "/x/..."; the letter sits between two slashes, so "/x/book/3"
    // picks layout 'x' with path "book/3".
    if (path.size() < 3 || path[0] != '/' || path[2] != '/') {
        return not_found();
    }
    const char layout = path[1];
    path.remove_prefix(3);
    switch (layout) {
    case 'd':
        return default_layout(library, path, request.query);
    case 'c':
        return css_layout(library, path, request.query);
    case 'x':
        return xpath_layout(library, path, request.query);
    case 'j':
        return api_layout(library, path, request.query);
    case 'g':
        return gbk_layout(library, request, path);
    case 'r':
        return regex_layout(library, path, request.query);
    case 's':
        return script_layout(library, path, request.query);
    case 'm':
        return signed_layout(library, request, path);
    case 'e':
        return aes_layout(library, path, request.query);
    case 't':
        return token_layout(library, path, request.query);
    case 'l':
        return login_layout(library, request, path);
    default:
        return not_found();
    }
}

std::string legado_expected_text(const DemoLibrary& library, const DemoBook& book, int number) {
    std::string out;
    for (const std::string& p : library.chapter_text_paragraphs(book, number)) {
        out += (out.empty() ? "" : "\r\n") + std::string("　　") + p;
    }
    return out;
}

} // namespace tovani::demo
