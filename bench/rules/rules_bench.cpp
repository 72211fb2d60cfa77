// The Legado rule engine on fixed pages: the TOC rules of rules.json on a 5000-chapter list and
// the content rules on a 20k-character chapter, through the whole operation (charset, parse,
// select, extract, de-duplicate, format), plus the parse alone for its share.
// Usage: tovani_bench_rules [--pages DIR] [benchmark flags]; DIR defaults to the shared
// /work/shared/legado/bench and the cases skip when it is absent.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "html/document.h"
#include "legado/engine.h"
#include "legado/import.h"
#include "legado/json_lenient.h"

namespace {

using namespace tovani::legado;

// main may replace this from --pages before any benchmark runs. fixture() reads it only on its
// first call.
std::filesystem::path pages_dir = "/work/shared/legado/bench";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Answers every request with one fixed page.
class FixedPage : public Transport {
public:
    // The page is stored once, and every request gets it back.
    explicit FixedPage(std::string body) : body_(std::move(body)) {}
    // Answers 200 with the request's own URL as the final URL and a UTF-8 content type. Each send
    // copies the whole body into the response, so that copy is part of every measured operation.
    TransportResult send(const Request& request) override {
        return TransportResult{Response{.status = 200,
                                        .final_url = request.url,
                                        .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                        .body = body_}};
    }

private:
    std::string body_;
};

// Stays with ok false unless both pages were read and the rules parsed.
struct Fixture {
    std::string toc_page;
    std::string chapter_page;
    std::shared_ptr<const Source> source;     ///< ruleToc and ruleContent
    std::shared_ptr<const Source> css_source; ///< ruleToc_css
    bool ok = false;
};

const Fixture& fixture() {
    // A function-local static: a failed load is kept for the rest of the process, and each
    // benchmark then skips.
    static const Fixture f = [] {
        Fixture f;
        f.toc_page = read_file(pages_dir / "toc-5000.html");
        f.chapter_page = read_file(pages_dir / "chapter-20k.html");
        auto rules = parse_json_lenient(read_file(pages_dir / "rules.json"));
        // read_file returns an empty string for a missing file, which is how an absent directory
        // is detected here.
        if (f.toc_page.empty() || f.chapter_page.empty() || !rules.ok()) {
            return f;
        }
        // Builds a minimal source from the chosen TOC rule key plus the shared ruleContent and
        // runs it through the normal import. The first imported source is used.
        auto make = [&](const char* toc_key) {
            nlohmann::ordered_json source = {{"bookSourceUrl", "https://bench.test"},
                                             {"bookSourceName", "bench"},
                                             {"searchUrl", "/s?q={{key}}"},
                                             {"ruleToc", rules.value[toc_key]},
                                             {"ruleContent", rules.value["ruleContent"]}};
            return import_collection(source.dump()).sources.at(0);
        };
        // The two sources differ only in their ruleToc, so the two TOC cases compare rule styles
        // on the same page.
        f.source = make("ruleToc");
        f.css_source = make("ruleToc_css");
        f.ok = true;
        return f;
    }();
    return f;
}

void toc(benchmark::State& state, bool css) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError(("no pages in " + pages_dir.string()).c_str());
        return;
    }
    FixedPage transport(f.toc_page);
    // The engine is given the transport's address. The transport lives on this frame until the
    // loop ends.
    Engine engine({.transport = &transport});
    std::size_t chapters = 0;
    for (auto _ : state) {
        // A fresh book each iteration, with the TOC at the book's own URL.
        Book book{.url = "https://bench.test/book/1/", .toc_url = "https://bench.test/book/1/"};
        auto out = engine.toc(css ? *f.css_source : *f.source, book);
        if (!out.ok()) {
            // Reports the engine's failure text and returns before any counter is set.
            state.SkipWithError(out.failure().text().c_str());
            return;
        }
        // Overwritten on each pass, so the counter shows the last run's chapter count.
        chapters = out.value().size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["chapters"] = static_cast<double>(chapters);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.toc_page.size()));
}

void BM_LegadoToc(benchmark::State& state) {
    toc(state, false);
}
BENCHMARK(BM_LegadoToc)->Unit(benchmark::kMillisecond);

void BM_LegadoTocCss(benchmark::State& state) {
    toc(state, true);
}
BENCHMARK(BM_LegadoTocCss)->Unit(benchmark::kMillisecond);

void BM_LegadoContent(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError(("no pages in " + pages_dir.string()).c_str());
        return;
    }
    FixedPage transport(f.chapter_page);
    Engine engine({.transport = &transport});
    const Book book{.url = "https://bench.test/book/1/"};
    // One chapter, which the call below selects by index 0.
    const std::vector<Chapter> chapters{Chapter{.number = 1,
                                                .name = "第1章",
                                                .link = "https://bench.test/book/1/1.html",
                                                .raw_url = "1.html",
                                                .base_url = "https://bench.test/book/1/"}};
    std::size_t length = 0;
    for (auto _ : state) {
        auto out = engine.content(*f.source, book, chapters, 0);
        if (!out.ok()) {
            state.SkipWithError(out.failure().text().c_str());
            return;
        }
        length = out.value().text.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["text_bytes"] = static_cast<double>(length);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.chapter_page.size()));
}
BENCHMARK(BM_LegadoContent)->Unit(benchmark::kMillisecond);

// The parser's share of the two cases above.
void parse(benchmark::State& state, const std::string& page) {
    // The pages are empty when the fixture failed to load, so the parse cases skip then too.
    if (page.empty()) {
        state.SkipWithError(("no pages in " + pages_dir.string()).c_str());
        return;
    }
    for (auto _ : state) {
        auto doc = tovani::html::Document::parse_shared(page);
        benchmark::DoNotOptimize(doc);
    }
}

void BM_ParseTocPage(benchmark::State& state) {
    parse(state, fixture().toc_page);
}
BENCHMARK(BM_ParseTocPage)->Unit(benchmark::kMillisecond);

void BM_ParseChapterPage(benchmark::State& state) {
    parse(state, fixture().chapter_page);
}
BENCHMARK(BM_ParseChapterPage)->Unit(benchmark::kMillisecond);

} // namespace

// Strips both the "--pages DIR" and "--pages=DIR" forms before the rest reach
// benchmark::Initialize. A trailing "--pages" with no value is passed through unchanged.
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
            pages_dir = argv[++i];
        } else if (std::strncmp(argv[i], "--pages=", 8) == 0) {
            pages_dir = argv[i] + 8;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if defined(__unix__)
    // Printed once, after every benchmark has run, as the peak of the whole process.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS: %.1f MB\n", usage.ru_maxrss / 1024.0);
#endif
    return 0;
}
