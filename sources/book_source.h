#pragma once
// A book source (a rule and the host it lives at), the rows its adapters produce, and how they
// reach the sites.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/fetch.h"
#include "http/memory_budget.h"
#include "sources/source_rule.h"

namespace tovani {

struct LegadoBinding;

/// Where a source comes from.
enum class SourceKind {
    builtin,   ///< a bundled rule (sources/rules)
    rule_file, ///< a TOML rule file of the user's
    legado,    ///< an imported Legado book source, run by the Legado engine
};

/// "built-in", "rule file" or "legado".
const char* source_kind_name(SourceKind kind);

/// One book source: its rule and where it lives.
struct BookSource {
    SourceRule rule;
    std::string rule_origin; ///< "built-in 02.toml" or the rule file's path (UTF-8)
    std::string rule_text;   ///< the rule file exactly as loaded
    std::string host;        ///< "host" or "host:port"
    std::string host_origin; ///< e.g. "environment TOVANI_SITE_HOST_3" (UTF-8)
    std::string host_error;  ///< why the host cannot be used (UTF-8); empty when it can
    /// Set for a Legado source (rule then holds only its id, name, scheme and politeness).
    std::shared_ptr<const LegadoBinding> legado{};

    int id() const { return rule.id; }
    SourceKind kind() const;
    bool usable() const { return host_error.empty(); }
    bool is_builtin() const { return rule.id >= 1 && rule.id <= builtin_source_count; }
    /// Scheme and host without a trailing slash, e.g. "https://127.0.0.1:18441".
    std::string site_root() const;
};

/// One row of the main window's result list. The rule files give number, name, author and
/// link; Legado sources may give the rest too.
struct SearchHit {
    int number = 0;
    std::string name;
    std::string author;
    std::string link;
    std::string kind{}; ///< categories, joined by ","
    std::string last_chapter{};
    std::string intro{};
    std::string cover_url{};
    std::string word_count{}; ///< as the site writes it ("35.2万字")
    bool operator==(const SearchHit&) const = default;
};

/// One row of the chapter window's list.
struct ChapterEntry {
    int number = 0;
    std::string name;
    std::string link;
    bool volume = false; ///< a volume heading, not a chapter with text of its own (Legado)
    bool vip = false;    ///< the site sells it (Legado)
    bool operator==(const ChapterEntry&) const = default;
};

/// A page as a fetcher brings it back.
struct FetchedPage {
    std::string body;
    int status = 0; ///< HTTP status of the final response; 0 when none arrived
    FetchFailure failure = FetchFailure::none;
    std::string reason; ///< the failure in the system's or libcurl's words (ASCII)
    std::optional<std::chrono::seconds> retry_after;
    /// The page's room in the process's memory budget (MemoryBudget::pages()): its bytes and
    /// what working on it takes, held until the last copy lets go. Null from fixtures.
    std::shared_ptr<MemoryBudget::Lease> memory{};
};

/// How one page is asked for: its time limit and whether the site's certificate is checked.
/// A time limit alone makes one (certificates checked), and a fetcher that cares only for the
/// time limit may take it as one.
struct FetchCall {
    std::chrono::milliseconds timeout{60000};
    bool verify_tls = true;

    FetchCall(std::chrono::milliseconds timeout, bool verify_tls = true)
        : timeout(timeout), verify_tls(verify_tls) {}
    operator std::chrono::milliseconds() const { return timeout; }
};

/// The call for a page of `source`: its page time limit (or `timeout`) and its certificate
/// check (a rule's verify_tls; for a Legado source, whether the user trusts it).
FetchCall page_call(const BookSource& source);
FetchCall page_call(const BookSource& source, std::chrono::milliseconds timeout);

/// How the adapters reach the sites. Tests replace these with fixtures.
struct Fetchers {
    using Fetch = std::function<FetchedPage(const std::string& url, const FetchCall& call)>;
    /// GET with every default of fetch_page, bounded by the call's time limit for the whole page.
    Fetch page;
    /// GET with fetch_page_winhttp; the raw body delivered in body_out.
    Fetch winhttp;
};

/// The fetchers that go to the network.
const Fetchers& network_fetchers();

} // namespace tovani
