// Lenient parsing of a 50 MB import (10,000 sources), JSONPath list and field rules over a page
// of 5,000 items, {$.x} templates, and how many JSONPath rules of the shared collections compile
// (when /work/shared/legado is present; skipped otherwise).
// Peak memory of the import: run with --benchmark_filter=ImportOf10000 and read peak_rss_mb.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "json/json_path.h"
#include "json/json_template.h"
#include "json/lenient_json.h"

namespace {

using tovani::json::Json;
using tovani::json::JsonPath;

// Root of the shared collections. The import text falls back to synthetic sources when nothing
// here yields one, and BM_CompileCollectionJsonPaths skips when nothing here yields a path.
const std::filesystem::path collections = "/work/shared/legado/collections";

// Reads each directory entry whole, in binary so the parser gets the bytes unchanged. The
// error_code overload of directory_iterator gives an empty range instead of throwing when the
// directory cannot be opened, so the result is then an empty vector. Nothing is cached: each
// caller reads the files again.
std::vector<std::string> collection_texts() {
    std::vector<std::string> texts;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(collections, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        texts.push_back(text.str());
    }
    return texts;
}

// One source as the collections write them (about 4 KB).
std::string synthetic_source(int n) {
    // The id goes into the URL, the name and customOrder, so the 100 synthetic sources differ from
    // one another.
    const std::string id = std::to_string(n);
    return R"({"bookSourceUrl":"https://s)" + id + R"(.example.test","bookSourceName":"书源)" + id +
           R"(","bookSourceGroup":"精品,小说","bookSourceType":0,"enabled":true,)"
           R"("enabledExplore":true,"header":"{\"User-Agent\":\"Mozilla/5.0 (Linux; Android 10)\"}",)"
           R"("searchUrl":"/search.php,{\"method\":\"POST\",\"body\":\"searchkey={{key}}&page={{page}}\",\"charset\":\"gbk\"}",)"
           R"("exploreUrl":"玄幻::/fenlei/1_{{page}}.html\n仙侠::/fenlei/2_{{page}}.html\n都市::/fenlei/3_{{page}}.html",)"
           R"("ruleSearch":{"bookList":"class.result-list@class.result-item","name":"class.result-game-item-title-link@text","author":"class.result-game-item-info@tag.p.0@tag.span.1@text","kind":"class.result-game-item-info@tag.p.1@tag.span.1@text","lastChapter":"class.result-game-item-info@tag.p.3@tag.a@text","intro":"class.result-game-item-desc@text","coverUrl":"tag.img@src","bookUrl":"class.result-game-item-title-link@href"},)"
           R"("ruleBookInfo":{"init":"","name":"[property=og:novel:book_name]@content","author":"[property=og:novel:author]@content","kind":"[property=og:novel:category]@content","lastChapter":"[property=og:novel:latest_chapter_name]@content","intro":"id.intro@tag.p@text##本站提示.*","coverUrl":"[property=og:image]@content","tocUrl":""},)"
           R"("ruleToc":{"chapterList":"id.list@tag.dd@tag.a","chapterName":"text","chapterUrl":"href","nextTocUrl":""},)"
           R"("ruleContent":{"content":"id.content@html##<p>.*?</p>|最新章节.*|请记住本书首发域名.*","nextContentUrl":"text.下一页@href","replaceRegex":"##一秒记住.*精彩阅读。"},)"
           R"("weight":0,"customOrder":)" +
           id +
           R"(,"lastUpdateTime":1700000000123,"respondTime":180000,"enabledReview":false,"enabledCookieJar":true,)"
           R"("bookSourceComment":"// 注释：示例书源，仅供测试。\n// 更新于 2023 年。"})";
}

// A 50 MB array of 10,000 sources: the collections' sources repeated when they are present.
const std::string& import_text() {
    // A function-local static, so the 50 MB text is built once per process on first use. Callers
    // fetch it before their timed loop, so the build is never measured.
    static const std::string text = [] {
        std::vector<std::string> sources;
        for (const std::string& file : collection_texts()) {
            // Only files that parse and whose top value is an array contribute. Each element is
            // written back out with dump(), so the import holds that serializer's output rather
            // than the file's own text.
            const tovani::json::JsonParse parse = tovani::json::parse_lenient_json(file);
            if (parse.ok() && parse.value->is_array()) {
                for (const Json& source : *parse.value)
                    sources.push_back(source.dump());
            }
        }
        // Fallback when no collection file gave a source.
        if (sources.empty()) {
            for (int n = 0; n < 100; ++n)
                sources.push_back(synthetic_source(n));
        }
        std::string out = "[\n";
        // Cycles through the sources by index modulo their count. With the 100 synthetic ones,
        // each appears 100 times. With 3,000 collection sources, the first 1,000 appear four times
        // and the rest three times.
        for (int n = 0; n < 10000; ++n) {
            // A separator goes before every element but the first, so there is no trailing comma
            // and the strict parser can read the same text.
            out += n ? ",\n" : "";
            out += sources[static_cast<std::size_t>(n) % sources.size()];
        }
        return out + "\n]";
    }();
    return text;
}

// Peak resident size of the whole process in MB (ru_maxrss divided by 1024), or 0 off Linux. It
// includes everything run earlier in the process, not just the current benchmark.
double peak_rss_mb() {
#ifdef __linux__
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
#else
    return 0;
#endif
}

void BM_LenientImportOf10000Sources(benchmark::State& state) {
    const std::string& text = import_text();
    for (auto _ : state) {
        const tovani::json::JsonParse parse = tovani::json::parse_lenient_json(text);
        // The short-circuit means parse.value is only dereferenced after ok(). A parse failure or
        // a count other than 10,000 marks the run as an error.
        if (!parse.ok() || parse.value->size() != 10000)
            state.SkipWithError("the import did not parse");
        benchmark::DoNotOptimize(parse);
    }
    // Iterations times text size, so the reported throughput is bytes of JSON parsed per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_mb"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_LenientImportOf10000Sources)->Unit(benchmark::kMillisecond);

// nlohmann's strict parser on the same text, for comparison.
void BM_StrictImportOf10000Sources(benchmark::State& state) {
    // The same cached text as the lenient case, so both parsers read identical bytes.
    const std::string& text = import_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(text, nullptr, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictImportOf10000Sources)->Unit(benchmark::kMillisecond);

// A search API page: {"code":0,"data":{"list":[5000 books]}}.
const Json& api_page() {
    // Built once. Authors repeat with period 97 (i % 97), and scores run from 0.0 to 9.9 ((i %
    // 100) / 10.0), giving the filter case both numbers and strings to test.
    static const Json page = [] {
        Json list = Json::array();
        for (int i = 0; i < 5000; ++i) {
            list.push_back(
                Json{{"id", i},
                     {"name", "书名" + std::to_string(i)},
                     {"author", "作者" + std::to_string(i % 97)},
                     {"score", (i % 100) / 10.0},
                     {"tags", Json::array({"玄幻", "连载"})},
                     {"cover", "https://img.example.test/" + std::to_string(i) + ".jpg"}});
        }
        return Json{{"code", 0}, {"data", Json{{"list", std::move(list)}, {"total", 5000}}}};
    }();
    return page;
}

// Compiles a literal pattern and takes its path by value. It is used only outside the timed loops.
JsonPath path(std::string_view text) {
    return *JsonPath::compile(text).path;
}

// The list rule and two field rules per item, as a search page is read.
void BM_ListRuleAndFieldsOver5000Items(benchmark::State& state) {
    // All three paths are compiled before the loop, so only evaluation is timed.
    const JsonPath list = path("$.data.list[*]");
    const JsonPath name = path("$.name");
    const JsonPath author = path("author");
    // Accumulates across iterations, so items processed is 5,000 times the iteration count.
    std::size_t items = 0;
    for (auto _ : state) {
        // The list is evaluated against the root each time. The item pointers it yields point into
        // the static page, and each field rule then runs on one item.
        const tovani::json::JsonPathResult result = list.evaluate(api_page());
        for (const Json* item : result.items()) {
            benchmark::DoNotOptimize(name.evaluate(*item).text());
            benchmark::DoNotOptimize(author.evaluate(*item).text());
        }
        items += result.items().size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
}
BENCHMARK(BM_ListRuleAndFieldsOver5000Items)->Unit(benchmark::kMicrosecond);

void BM_EmbeddedPathsOver5000Items(benchmark::State& state) {
    // The template and the item list are both prepared before the loop, so only rendering is
    // timed. The pointers in `items` stay valid because api_page() is static.
    const tovani::json::JsonTemplate url =
        tovani::json::JsonTemplate::compile("/book/{$.id}/cover?src={$.cover}");
    const JsonPath list = path("$.data.list[*]");
    const tovani::json::JsonPathResult items = list.evaluate(api_page());
    for (auto _ : state) {
        for (const Json* item : items.items())
            benchmark::DoNotOptimize(url.render(*item));
    }
    // The item count is fixed at 5,000 to match api_page().
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 5000));
}
BENCHMARK(BM_EmbeddedPathsOver5000Items)->Unit(benchmark::kMicrosecond);

void BM_FilterOver5000Items(benchmark::State& state) {
    // Counted as 5,000 items per iteration, however many pass the filter.
    const JsonPath filter = path("$.data.list[?(@.score > 5 && @.author =~ /作者1.*/)].name");
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.evaluate(api_page()).text());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 5000));
}
BENCHMARK(BM_FilterOver5000Items)->Unit(benchmark::kMicrosecond);

void BM_DeepScanOver5000Items(benchmark::State& state) {
    // The deep scan walks the whole tree. Taking values().size() keeps the result in use.
    const JsonPath scan = path("$..name");
    for (auto _ : state)
        benchmark::DoNotOptimize(scan.evaluate(api_page()).values().size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 5000));
}
BENCHMARK(BM_DeepScanOver5000Items)->Unit(benchmark::kMicrosecond);

// Every rule of the shared collections that reads as JSONPath (it starts with "$." or "$["),
// cut where Legado cuts a rule (at "##", a JS step, and "&&", "||", "%%"), compiled.
void BM_CompileCollectionJsonPaths(benchmark::State& state) {
    // Candidate paths are gathered once, before timing, from every file that parses.
    std::vector<std::string> paths;
    for (const std::string& file : collection_texts()) {
        const tovani::json::JsonParse parse = tovani::json::parse_lenient_json(file);
        if (!parse.ok())
            continue;
        // An iterative depth-first walk with an explicit stack. Arrays and objects push their
        // children, and only string leaves are treated as rules.
        std::vector<const Json*> stack{&*parse.value};
        while (!stack.empty()) {
            const Json* value = stack.back();
            stack.pop_back();
            if (value->is_structured()) {
                for (const Json& child : *value)
                    stack.push_back(&child);
                continue;
            }
            if (!value->is_string())
                continue;
            std::string rule = value->get<std::string>();
            // Each cut only shortens the rule, so cutting at each marker in turn ends the rule at
            // the earliest of the four. For example, "$.a<js>x##y" first becomes "$.a<js>x" and
            // then "$.a".
            for (std::string_view cut : {"##", "@js:", "<js>", "\n"}) {
                if (const std::size_t at = rule.find(cut); at != std::string::npos)
                    rule.resize(at);
            }
            // The first of the three combinators that occurs separates the pieces.
            std::string_view separator;
            // The separator is picked by list order, not by position. In "$.a||$.b&&$.c" it is
            // "&&", so the pieces are "$.a||$.b" and "$.c".
            for (std::string_view candidate : {"&&", "||", "%%"}) {
                if (rule.find(candidate) != std::string::npos) {
                    separator = candidate;
                    break;
                }
            }
            std::size_t from = 0;
            for (;;) {
                // With no separator, `at` is npos, substr takes the rest of the rule, and the loop
                // runs once.
                const std::size_t at =
                    separator.empty() ? std::string::npos : rule.find(separator, from);
                const std::string piece = rule.substr(from, at - from);
                // rfind with position 0 is a prefix test. Pieces are not trimmed, so " $.b" after
                // "&& " is not collected.
                if (piece.rfind("$.", 0) == 0 || piece.rfind("$[", 0) == 0)
                    paths.push_back(piece);
                if (at == std::string::npos)
                    break;
                // Steps past the separator itself.
                from = at + separator.size();
            }
        }
    }
    // Empty when the directory is absent or none of its rules read as JSONPath.
    if (paths.empty()) {
        state.SkipWithError("no shared collections here");
        return;
    }
    std::size_t failed = 0;
    for (auto _ : state) {
        // Reset on every iteration, so not_compiled reports one pass over the paths rather than a
        // sum.
        failed = 0;
        for (const std::string& text : paths)
            failed += JsonPath::compile(text).ok() ? 0 : 1;
    }
    state.counters["paths"] = static_cast<double>(paths.size());
    state.counters["not_compiled"] = static_cast<double>(failed);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_CompileCollectionJsonPaths)->Unit(benchmark::kMicrosecond);

} // namespace
