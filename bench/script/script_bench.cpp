// The script engine on the calls book sources make most: a one-line cleaning step on a chapter,
// a page number in a URL template, a statement script, a call into a jsLib, a host call, and the
// making of an engine (once per thread). Then the same step as a source's content rule run by
// the rule engine (fetch from memory, JSON, script, formatting), the URL templates as the rule
// engine evaluates them, and a 1000-chapter book read through a source that runs a script on
// every chapter, with the process's peak RSS.

#include <benchmark/benchmark.h>

#include <string>

#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "legado/engine.h"
#include "legado/import.h"
#include "legado/url_template.h"
#include "script/script_engine_factory.h"

namespace {

using namespace tovani;

std::shared_ptr<legado::ScriptEngineFactory> factory() {
    static auto made = script::make_script_engine_factory();
    return made;
}

// About 20 KB of UTF-8: lines of Chinese text with the spaces and line ends pages carry.
std::string chapter_text() {
    std::string text;
    while (text.size() < 20 * 1024) {
        text += "　　萧炎缓缓地吐了一口气，目光扫过 广场上的人群， \n";
    }
    return text;
}

legado::ScriptOutcome evaluate(legado::ScriptEngine& engine, const legado::ScriptCall& call) {
    legado::ScriptOutcome outcome = engine.evaluate(call);
    if (!outcome.ok()) {
        std::abort(); // a benchmark of a failing call would measure the wrong thing
    }
    return outcome;
}

void BM_RuleStepOnChapter(benchmark::State& state) {
    auto engine = factory()->create_engine();
    const std::string text = chapter_text();
    legado::ScriptCall call{.code = "result.replace(/\\s+/g,'')"};
    call.bindings.result = legado::ScriptValue(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluate(*engine, call));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RuleStepOnChapter);

void BM_UrlTemplatePage(benchmark::State& state) {
    auto engine = factory()->create_engine();
    legado::ScriptCall call{.code = "(page-1)*20"};
    call.bindings.role = legado::JavaRole::request;
    call.bindings.key = "斗破苍穹";
    int page = 1;
    for (auto _ : state) {
        call.bindings.page = page++ % 50 + 1;
        benchmark::DoNotOptimize(evaluate(*engine, call));
    }
}
BENCHMARK(BM_UrlTemplatePage);

void BM_StatementScript(benchmark::State& state) {
    auto engine = factory()->create_engine();
    legado::ScriptCall call{.code =
                                "var parts = result.split('/'); var id = parts[parts.length - 1]; "
                                "'https://m.example.test/book/' + id + '/'"};
    call.bindings.result = legado::ScriptValue("https://www.example.test/info/123456");
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluate(*engine, call));
    }
}
BENCHMARK(BM_StatementScript);

void BM_JsLibCall(benchmark::State& state) {
    auto engine = factory()->create_engine();
    const std::string library = "var salt = 'tovani';\n"
                                "function sign(id, page) {\n"
                                "  return java.md5Encode(id + ':' + page + ':' + salt);\n"
                                "}\n"
                                "const api = 'https://api.example.test/';\n"
                                "function chapterUrl(id, page) {\n"
                                "  return api + 'chapter?id=' + id + '&sign=' + sign(id, page);\n"
                                "}\n";
    legado::ScriptCall call{.code = "chapterUrl(result, 3)",
                            .library_key = "https://www.example.test",
                            .library_code = library};
    call.bindings.result = legado::ScriptValue("123456");
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluate(*engine, call));
    }
}
BENCHMARK(BM_JsLibCall);

void BM_PureHostCall(benchmark::State& state) {
    auto engine = factory()->create_engine();
    legado::ScriptCall call{.code = "java.base64Decode(java.base64Encode(result))"};
    call.bindings.result = legado::ScriptValue("第一章 风起云涌");
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluate(*engine, call));
    }
}
BENCHMARK(BM_PureHostCall);

void BM_CreateEngine(benchmark::State& state) {
    for (auto _ : state) {
        auto engine = factory()->create_engine();
        benchmark::DoNotOptimize(engine.get());
    }
}
BENCHMARK(BM_CreateEngine)->Unit(benchmark::kMillisecond);

// ---- Through the rule engine

// Answers every chapter URL with the same JSON chapter, from memory.
class ChapterTransport : public legado::Transport {
public:
    ChapterTransport() {
        std::string escaped;
        for (char c : chapter_text()) {
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        body_ = "{\"text\":\"" + escaped + "\"}";
    }
    legado::TransportResult send(const legado::Request& request) override {
        return legado::TransportResult{
            legado::Response{.status = 200,
                             .final_url = request.url,
                             .headers = {{"Content-Type", "application/json"}},
                             .body = body_}};
    }

private:
    std::string body_;
};

struct ScriptedSource {
    ChapterTransport transport;
    legado::ScriptEngines engines{factory()};
    legado::Engine engine{{.transport = &transport, .scripts = &engines}};
    std::shared_ptr<const legado::Source> source;
    legado::Book book{.url = "https://b.example.test/book/1"};
    std::vector<legado::Chapter> chapters;

    explicit ScriptedSource(int count) {
        auto imported = legado::import_collection(
            R"j([{"bookSourceUrl":"https://b.example.test","bookSourceName":"bench",
                 "searchUrl":"/s?q={{key}}&start={{(page-1)*20}}",
                 "ruleToc":{"chapterList":"$.c[*]"},
                 "ruleContent":{"content":"$.text@js:result.replace(/\\s+/g,'')"}}])j",
            {.scripts_available = true});
        source = imported.sources.at(0);
        for (int i = 0; i < count; ++i) {
            const std::string raw = "/c/" + std::to_string(i + 1);
            chapters.push_back(legado::Chapter{.number = i + 1,
                                               .name = "第" + std::to_string(i + 1) + "章",
                                               .link = "https://b.example.test" + raw,
                                               .raw_url = raw,
                                               .base_url = book.url});
        }
    }
};

void BM_ContentRuleWithScript(benchmark::State& state) {
    ScriptedSource site(2);
    for (auto _ : state) {
        auto text = site.engine.content(*site.source, site.book, site.chapters, 0);
        if (!text.ok()) {
            state.SkipWithError(text.failure().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ContentRuleWithScript);

void BM_ContentRuleWithoutScript(benchmark::State& state) {
    ScriptedSource site(2);
    auto plain = legado::import_collection(
        R"j([{"bookSourceUrl":"https://b.example.test","searchUrl":"/s",
             "ruleToc":{"chapterList":"$.c[*]"},"ruleContent":{"content":"$.text"}}])j");
    for (auto _ : state) {
        auto text = site.engine.content(*plain.sources.at(0), site.book, site.chapters, 0);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ContentRuleWithoutScript);

// A URL template as the engine evaluates it: "{{(page-1)*20}}" needs no script engine, a
// function call does.
void BM_UrlTemplateInEngine(benchmark::State& state) {
    auto engine = factory()->create_engine();
    const bool needs_engine = state.range(0) == 1;
    const std::string rule = needs_engine ? "/s?q={{java.encodeURI(key)}}&start={{(page-1)*20}}"
                                          : "/s?q={{key}}&start={{(page-1)*20}}";
    legado::UrlTemplateInputs in{.key = "斗破苍穹", .page = 3};
    in.run_script = [&](std::string_view code, std::string_view result) {
        legado::ScriptCall call{.code = code};
        call.bindings.role = legado::JavaRole::request;
        call.bindings.result = legado::ScriptValue(std::string(result));
        call.bindings.key = in.key;
        call.bindings.page = in.page;
        return engine->evaluate(call);
    };
    for (auto _ : state) {
        auto url = legado::evaluate_url_template(rule, in);
        benchmark::DoNotOptimize(url);
    }
    state.SetLabel(needs_engine ? "with a java call" : "key, page, arithmetic");
}
BENCHMARK(BM_UrlTemplateInEngine)->Arg(0)->Arg(1);

long peak_rss_kib() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return 0;
#endif
}

// A whole book of 1000 chapters (20 KB each) through a source whose content rule is a script.
void BM_ThousandChapterBook(benchmark::State& state) {
    ScriptedSource site(1000);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < site.chapters.size(); ++i) {
            auto text = site.engine.content(*site.source, site.book, site.chapters, i);
            if (!text.ok()) {
                state.SkipWithError(text.failure().text().c_str());
                return;
            }
            bytes += text.value().text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_ThousandChapterBook)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
