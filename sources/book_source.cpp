#include "sources/book_source.h"

#include "sources/legado_runtime.h"

namespace tovani {
namespace {

FetchedPage from_report(std::string body, const FetchReport& report) {
    return {std::move(body), report.http_status, report.failure,
            report.reason,   report.retry_after, {}};
}

// Working on a page takes a few times its bytes at once: the page, its decoded text, the cut
// and replaced text, the chapter file's bytes. The lease holds that much while the page is
// worked on, so the pages in hand fit the process's budget whatever the number of workers.
constexpr std::size_t page_work_factor = 4;

// Fetches with the page's lease kept in the result, grown to what working on it takes.
FetchedPage fetch_with_lease(const std::string& url, FetchPageArgs args) {
    auto lease = std::make_shared<MemoryBudget::Lease>();
    FetchReport report;
    args.report_out = &report;
    args.memory_out = lease.get();
    std::string body = fetch_page(url, args);
    if (!body.empty()) {
        lease->reserve(page_work_factor * body.size());
    }
    FetchedPage page = from_report(std::move(body), report);
    page.memory = std::move(lease);
    return page;
}

} // namespace

const char* source_kind_name(SourceKind kind) {
    switch (kind) {
    case SourceKind::builtin:
        return "built-in";
    case SourceKind::rule_file:
        return "rule file";
    case SourceKind::legado:
        return "legado";
    }
    return "built-in";
}

SourceKind BookSource::kind() const {
    if (legado) {
        return SourceKind::legado;
    }
    return rule_origin.starts_with("built-in") ? SourceKind::builtin : SourceKind::rule_file;
}

std::string BookSource::site_root() const {
    return std::string(rule.https ? "https://" : "http://") + host;
}

FetchCall page_call(const BookSource& source, std::chrono::milliseconds timeout) {
    const bool verify = source.legado ? source.legado->entry.verify_tls : source.rule.verify_tls;
    return {timeout, verify};
}

FetchCall page_call(const BookSource& source) {
    return page_call(source, source.rule.politeness.page_timeout);
}

const Fetchers& network_fetchers() {
    static const Fetchers fetchers{
        [](const std::string& url, const FetchCall& call) {
            FetchPageArgs args;
            args.timeout = call.timeout;
            args.verify_tls = call.verify_tls;
            return fetch_with_lease(url, args);
        },
        [](const std::string& url, const FetchCall& call) {
            std::string body;
            FetchReport report;
            FetchPageWinhttpArgs args;
            args.body_out = &body;
            args.report_out = &report;
            args.verify_tls = call.verify_tls;
            args.timeout_s =
                static_cast<int>(std::chrono::ceil<std::chrono::seconds>(call.timeout).count());
            fetch_page_winhttp(url, args);
            // A body cut short is a failed fetch here, whatever part of it arrived.
            if (report.failure != FetchFailure::none) {
                body.clear();
            }
            return from_report(std::move(body), report);
        },
    };
    return fetchers;
}

} // namespace tovani
