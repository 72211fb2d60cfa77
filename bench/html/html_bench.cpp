// The HTML document layer on the rule engine's benchmark pages: parsing (fast builder and
// gumbo), a 5000-entry chapter list read as `#list dd` / `a@text` / `a@href`, and a chapter's
// `#content` as HTML; plus the share of pages the fast builder takes.
// Usage: tovani_bench_html [--pages DIR] [benchmark flags]; DIR defaults to
// /work/shared/legado/bench, and a case whose page is missing is skipped.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "demo/demo_library.h"
#include "demo/site_pages.h"
#include "html/document.h"
#include "html/selector.h"
#include "html/serialise.h"
#include "html/text.h"
#include "text/encoding.h"

using namespace tovani::html;

namespace {

// main replaces this path with the --pages value before any benchmark runs.
std::string pages_dir = "/work/shared/legado/bench";

// Reads a page once and caches it by name for every later benchmark. The returned pointer stays
// valid because std::map nodes do not move. A page that cannot be opened returns nullptr and is
// not cached, so each call tries to open it again.
const std::string* page(const char* name) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        std::ifstream in(pages_dir + "/" + name, std::ios::binary);
        if (!in)
            return nullptr;
        std::stringstream ss;
        ss << in.rdbuf();
        it = cache.emplace(name, ss.str()).first;
    }
    return &it->second;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Bytes processed are the iteration count times the page size, which gives a parse throughput for
// each page.
void report(benchmark::State& state, const std::string& p) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
    state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

// Counters come from the last iteration. fast_path records whether the fast builder, rather than
// gumbo, produced the tree.
void parse(benchmark::State& state, const char* name, ParseOptions::Engine engine) {
    const std::string* p = page(name);
    if (!p) {
        state.SkipWithError("page missing: pass --pages DIR");
        return;
    }
    std::size_t tree_bytes = 0;
    bool fast = false;
    for (auto _ : state) {
        Document doc = Document::parse(*p, {.engine = engine});
        tree_bytes = doc.memory_bytes();
        fast = doc.parsed_by() == ParsedBy::fast_path;
        benchmark::DoNotOptimize(doc);
    }
    state.counters["tree_MB"] = static_cast<double>(tree_bytes) / 1e6;
    // Tree size relative to input: for example, a 3 MB tree built from a 1 MB page gives 3.
    state.counters["tree_per_page_byte"] = static_cast<double>(tree_bytes) / p->size();
    state.counters["fast_path"] = fast;
    report(state, *p);
}

void BM_ParseToc(benchmark::State& s) {
    parse(s, "toc-5000.html", ParseOptions::Engine::fast_then_reference);
}
void BM_ParseTocGumbo(benchmark::State& s) {
    parse(s, "toc-5000.html", ParseOptions::Engine::reference);
}
void BM_ParseChapter(benchmark::State& s) {
    parse(s, "chapter-20k.html", ParseOptions::Engine::fast_then_reference);
}
void BM_ParseChapterGumbo(benchmark::State& s) {
    parse(s, "chapter-20k.html", ParseOptions::Engine::reference);
}

// The chapter list as the rule engine reads it: items, then per item its name and link,
// de-duplicated by link. `with_parse` includes the parse (the whole work of one page).
void toc(benchmark::State& state, bool with_parse) {
    const std::string* p = page("toc-5000.html");
    if (!p) {
        state.SkipWithError("page missing: pass --pages DIR");
        return;
    }
    // Selectors are compiled once, outside the loop, so only selection is timed.
    auto items = Selector::compile("#list dd");
    auto link = Selector::compile("a");
    Document once = Document::parse(*p);
    std::size_t chapters = 0;
    for (auto _ : state) {
        // Without with_parse, fresh stays a default Document and the selections read `once`, which
        // was parsed before the loop.
        Document fresh = with_parse ? Document::parse(*p) : Document();
        const Document& doc = with_parse ? fresh : once;
        std::set<std::string> seen;
        std::vector<std::pair<std::string, std::string>> list;
        // The name comes from the first anchor with non-empty text, and the link from the first
        // anchor with a non-empty href. The two can come from different anchors in the same item.
        for (Node item : items->select(doc.root())) {
            std::string name, href;
            for (Node a : link->select(item)) {
                std::string t = text(a);
                if (!t.empty()) {
                    name = std::move(t);
                    break;
                }
            }
            for (Node a : link->select(item)) {
                if (auto h = a.attr("href"); h && !h->empty()) {
                    href = std::string(*h);
                    break;
                }
            }
            // Drops an item whose link was already seen. Items with no href all share the empty
            // string, so only the first of them is kept.
            if (seen.insert(href).second)
                list.emplace_back(std::move(name), std::move(href));
        }
        chapters = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["chapters"] = static_cast<double>(chapters);
    report(state, *p);
}

void BM_TocSelect(benchmark::State& s) {
    toc(s, false);
}
void BM_TocWholeWork(benchmark::State& s) {
    toc(s, true);
}

// The chapter's text as the `html` extractor gives it: scripts and styles left out.
void BM_ChapterContentWholeWork(benchmark::State& state) {
    const std::string* p = page("chapter-20k.html");
    if (!p) {
        state.SkipWithError("page missing: pass --pages DIR");
        return;
    }
    auto content = Selector::compile("#content");
    std::size_t bytes = 0;
    for (auto _ : state) {
        Document doc = Document::parse(*p);
        // Serialises every node matched by #content, and leaves out script and style elements.
        std::string html = outer_html(content->select(doc.root()), {.skip_script_style = true});
        bytes = html.size();
        benchmark::DoNotOptimize(html);
    }
    state.counters["content_KB"] = static_cast<double>(bytes) / 1024;
    report(state, *p);
}

// Shapes of novel sites the demo library does not copy: an old table layout with a search
// form, a mobile chapter list, a chapter page with ads and analytics, a search result table.
const char* const site_shapes[] = {
    R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><meta http-equiv="Content-Type" content="text/html; charset=gbk" />
<title>书名最新章节</title><link rel="stylesheet" href="/css/style.css" type="text/css" />
<script type="text/javascript"><!--
var bookid = 1;
//--></script></head>
<body><center><table width="960" border="0" cellspacing="0" cellpadding="0"><tr><td class="logo"><a href="/"><img src="/logo.gif" /></a></td>
<td><form name="search" action="/modules/article/search.php" method="post"><select name="searchtype"><option value="articlename" selected="selected">书名</option><option value="author">作者</option></select>
<input type="text" name="searchkey" class="text" /><input type="submit" value="搜 索" class="button" /></form></td></tr></table>
<marquee scrollamount="3"><font color="red">本站新域名</font></marquee>
<table class="acss" cellspacing="1"><tr><td class="vcss" colspan="4">正文</td></tr>
<tr><td class="ccss"><a href="1.html">第一章 开始</a></td><td class="ccss"><a href="2.html">第二章 继续</a></td><td class="ccss">&nbsp;</td></tr></table>
<iframe src="/ad.html" width="728" height="90" frameborder="0" scrolling="no"></iframe></center></body></html>)",
    R"(<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>书名_目录</title></head>
<body><header class="top"><a href="/" class="logo">首页</a><h1>书名</h1></header><nav><a href="/sort/">分类</a> | <a href="/top/">排行</a></nav>
<div class="intro"><p>作者：某人</p><p>状态：连载</p><p>简介：一个故事&hellip;</p></div>
<ul class="chapter"><li><a href="/1/1.html">第1章</a></li><li><a href="/1/2.html">第2章</a></li><li><a href="/1/3.html">第3章</a></li></ul>
<div class="page"><a href="?p=1">上一页</a><select onchange="location=this.value"><option value="?p=1">第1页</option><option value="?p=2" selected>第2页</option></select><a href="?p=3">下一页</a></div>
<footer><p>&copy; 2024</p></footer><script src="/js/m.js"></script></body></html>)",
    R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>第1章 开始</title><script>var _hmt = _hmt || [];</script></head>
<body><div id="wrapper"><div class="header"><div class="search"><form action="/s.php" name="s"><input name="q" placeholder="书名或作者"><button>搜索</button></form></div></div>
<div class="content_read"><div class="box_con"><div class="con_top"><a href="/">首页</a> &gt; <a href="/1/">书名</a> &gt; 第1章</div>
<div class="bookname"><h1>第1章 开始</h1><div class="bottem1"><a href="/1/">目录</a> <a href="/1/2.html">下一章</a></div></div>
<div id="content">&nbsp;&nbsp;&nbsp;&nbsp;第一段。<br /><br />&nbsp;&nbsp;&nbsp;&nbsp;第二段&mdash;&mdash;对话“你好”。<br /><br /><p class="ad"><script>show_ad();</script></p></div>
</div></div><noscript><img src="/stat.gif?id=1" alt=""></noscript><div class="footer"><p>本站所有小说均来自网络</p></div></div></body></html>)",
    R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>搜索结果</title><style>.grid td{padding:2px}</style></head>
<body><div id="main"><table class="grid" width="100%" align="center"><caption>搜索结果</caption>
<tr><th>文章名称</th><th>最新章节</th><th>作者</th><th>字数</th><th>更新</th><th>状态</th></tr>
<tr><td class="odd"><a href="/book/1/">书名</a></td><td class="even"><a href="/book/1/9.html" target="_blank"> 第九章</a></td><td class="odd">某人</td><td class="even">120K</td><td class="odd" align="center">24-01-01</td><td class="even" align="center">连载</td></tr>
</table><div class="pages"><a href="?page=2" class="next">&gt;</a></div></div></body></html>)",
};

// How many pages of typical shapes the fast builder takes: the two benchmark pages, every
// search, book and chapter page of the eight demo sites, and the shapes above.
void BM_FastPathShare(benchmark::State& state) {
    // The hand-written shapes come first, then the two benchmark pages if they can be read (a
    // missing one is skipped silently), then three pages from each of eight sources. With both
    // files present, that makes 4 + 2 + 24 = 30 pages.
    std::vector<std::string> pages(std::begin(site_shapes), std::end(site_shapes));
    for (const char* name : {"toc-5000.html", "chapter-20k.html"})
        if (const std::string* p = page(name))
            pages.push_back(*p);
    tovani::demo::DemoLibrary library;
    const auto& book = library.books().front();
    for (int source = 1; source <= 8; ++source) {
        // Each demo page is decoded by its own charset, so every page reaches Document::parse as
        // text.
        auto utf8 = [](const tovani::demo::PageBody& body) {
            return tovani::decode_text(body.bytes, body.charset);
        };
        pages.push_back(utf8(
            tovani::demo::search_page(source, library, "http://127.0.0.1", book.title, 1, 20)));
        pages.push_back(utf8(tovani::demo::book_page(source, library, "http://127.0.0.1", book)));
        pages.push_back(
            utf8(tovani::demo::chapter_page(source, library, "http://127.0.0.1", book, 1)));
    }
    std::size_t fast = 0;
    std::string refusals;
    // fast and refusals are reset on each pass, so they describe a single pass over the pages.
    for (auto _ : state) {
        fast = 0;
        refusals.clear();
        for (const std::string& p : pages) {
            Document doc = Document::parse(p);
            if (doc.parsed_by() == ParsedBy::fast_path)
                ++fast;
            else
                refusals += std::string(doc.fast_path_refusal()) + "; ";
        }
    }
    state.counters["pages"] = static_cast<double>(pages.size());
    state.counters["fast_path_pages"] = static_cast<double>(fast);
    state.counters["fast_path_share"] = static_cast<double>(fast) / pages.size();
    state.SetLabel(refusals.empty() ? "all fast" : "gumbo for: " + refusals);
}

} // namespace

BENCHMARK(BM_ParseToc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTocGumbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChapter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseChapterGumbo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TocSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TocWholeWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChapterContentWholeWork)->Unit(benchmark::kMicrosecond);
// A single iteration is enough here, because the counters report how many pages took the fast
// path, not a timing.
BENCHMARK(BM_FastPathShare)->Unit(benchmark::kMillisecond)->Iterations(1);

// Removes --pages DIR and --pages=DIR before the benchmark library sees the arguments. A --pages
// given last, with no value after it, is passed on unchanged.
int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc)
            pages_dir = argv[++i];
        else if (std::strncmp(argv[i], "--pages=", 8) == 0)
            pages_dir = argv[i] + 8;
        else
            rest.push_back(argv[i]);
    }
    // count starts as the size of the filtered list, and Initialize may lower it as it consumes
    // its own flags.
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
