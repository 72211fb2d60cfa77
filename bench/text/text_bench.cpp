/*
 * Times UTF-8 to GBK conversion and GBK to UTF-8 conversion on a page of about 1 MiB, and
 * text_between on a page of about 500 KB whose markers sit at the very end. Each page repeats one
 * HTML chunk with Chinese text until it reaches the requested size. Each benchmark reports the
 * bytes it covers per iteration.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "text/encoding.h"
#include "text/text_helpers.h"

namespace {

// About 1 MiB of UTF-8 page: HTML markup in ASCII with runs of Chinese text.
std::string utf8_page(std::size_t size) {
    const std::string chunk =
        "<div class=\"item\"><a href=\"/book/1024/55012.html\" title=\"x\">第一千零二十四章 "
        "天下大势，分久必合，合久必分。</a></div>\n<p>　　他抬头看了一眼窗外的月色，心中暗想："
        "这一夜，注定不会太平。</p>\n";
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n";
    // Only whole chunks are appended, so the page ends at the first size at or above the one
    // asked. For 1 << 20 it can run up to one chunk past 1048576 bytes.
    while (page.size() < size)
        page += chunk;
    return page;
}

void BM_ConvertUtf8ToGbk(benchmark::State& state) {
    const std::string page = utf8_page(1 << 20);
    // One conversion before the timed loop keeps any work done on a first call out of the
    // measurement.
    tovani::convert_charset("warm up the tables");
    for (auto _ : state)
        benchmark::DoNotOptimize(tovani::convert_charset(page));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ConvertUtf8ToGbk)->Unit(benchmark::kMicrosecond);

void BM_ConvertGbkToUtf8(benchmark::State& state) {
    // The input is the GBK form of the same page, made by the conversion timed in
    // BM_ConvertUtf8ToGbk.
    const std::string page = tovani::convert_charset(utf8_page(1 << 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(tovani::convert_charset(page, "GBK", "UTF-8"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ConvertGbkToUtf8)->Unit(benchmark::kMicrosecond);

// The chapter text sits behind 500 KB of GBK page: one linear scan finds both markers.
void BM_TextBetween500K(benchmark::State& state) {
    // The page is converted before the marker is appended, so the search has to cross all of it to
    // reach the only content div.
    std::string page = tovani::convert_charset(utf8_page(500 * 1024));
    page += "<div id=\"content\">　　正文在此。</div>";
    const std::string start = "<div id=#引号content#引号>";
    for (auto _ : state) {
        const std::string text = tovani::text_between(page, start, "</div>");
        if (text.empty())
            state.SkipWithError("marker not found");
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TextBetween500K)->Unit(benchmark::kMicrosecond);

} // namespace
