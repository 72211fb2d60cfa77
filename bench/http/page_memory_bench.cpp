// Peak memory of a download of 40 chapters of 60 MB with 16 workers over loopback: each worker
// fetches a page, decodes it from GBK (the copy a chapter's text is made from) and drops both.
// Arg 0 runs under the process-wide page budget (192 MiB), arg 1 with the budget lifted, to
// show what it saves. ru_maxrss is the process's peak, so run each on its own:
//   page_memory_bench --benchmark_filter='PageMemory/0'   (then /1)
// The server runs in a child process, so only the fetching side is measured.

#include "http/fetch.h"
#include "http/memory_budget.h"

#include "tests/support/loopback_server.h"
#include "text/encoding.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int chapters = 40;
constexpr int workers = 16;
constexpr std::size_t page_bytes = 60u << 20;

// A chapter page of `page_bytes` in GBK: two-byte characters and ASCII markup.
std::string chapter_page() {
    const std::string line = "<p>\xB5\xDA\xD2\xBB\xD5\xC2 \xCC\xEC\xB5\xD8\xD0\xFE\xBB\xC6</p>\n";
    std::string page;
    page.reserve(page_bytes);
    while (page.size() + line.size() <= page_bytes)
        page += line;
    page.resize(page_bytes, ' ');
    return page;
}

// Starts the server in a child process; returns its pid and port.
pid_t start_server(int& port) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        tovani::test::LoopbackServer server;
        server.page("/chapter", chapter_page());
        const int p = server.port();
        (void)!::write(fds[1], &p, sizeof p);
        ::pause();
        ::_exit(0);
    }
    if (::read(fds[0], &port, sizeof port) != sizeof port)
        port = 0;
    ::close(fds[0]);
    ::close(fds[1]);
    return child;
}

void BM_PageMemory(benchmark::State& state) {
    const bool lifted = state.range(0) != 0;
    int port = 0;
    const pid_t server = start_server(port);
    if (server < 0 || port == 0) {
        state.SkipWithError("no server");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/chapter";
    tovani::MemoryBudget::pages().set_capacity(lifted ? std::numeric_limits<std::size_t>::max()
                                                      : tovani::MemoryBudget::default_capacity);
    std::atomic<int> whole{0};
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                while (next.fetch_add(1) < chapters) {
                    tovani::MemoryBudget::Lease lease;
                    tovani::FetchPageArgs args;
                    args.memory_out = &lease;
                    std::string body = tovani::fetch_page(url, args);
                    // The decoded text is about 1.5 times the page: counted in the lease.
                    lease.reserve(lease.bytes() + body.size() * 3 / 2);
                    const std::string text = tovani::decode_text(body, "gbk");
                    if (body.size() == page_bytes && !text.empty())
                        ++whole;
                }
            });
        }
        for (std::thread& t : pool)
            t.join();
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["budget_peak_mb"] =
        static_cast<double>(tovani::MemoryBudget::pages().peak()) / (1u << 20);
    state.counters["whole_pages"] = whole.load();
    if (whole.load() != chapters * static_cast<int>(state.iterations()))
        state.SkipWithError("a page did not arrive whole");
}
BENCHMARK(BM_PageMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
