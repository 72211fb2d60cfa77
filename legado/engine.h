#pragma once
// Running book sources: search, explore, book info, table of contents and chapter content,
// each returning its values or a failure that names the source, the step and the rule field.
//
// An Engine holds what outlives one operation: the transport, the cookie store, each source's
// rate limit, variables and login header. Operations may run on several threads at once.
// Parallel page fetches (a TOC or chapter spread over several pages) go through the caller's
// executor, so the caller decides how many run at once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "legado/cookies.h"
#include "legado/outcome.h"
#include "legado/page.h"
#include "legado/script_engine.h"
#include "legado/source.h"
#include "legado/trace.h"
#include "legado/transport.h"
#include "legado/variables.h"

namespace tovani::legado {

/// What a source's login keeps, per source (its bookSourceUrl), held by the front end: the
/// values of its loginUi form and the header its script stored. Thread-safe.
class LoginStore {
public:
    virtual ~LoginStore() = default;
    /// The loginUi form's values, name to value, as the user gave them.
    virtual std::vector<std::pair<std::string, std::string>>
    login_info(std::string_view source) = 0;
    /// What source.putLoginHeader stored (JSON text); "" when nothing.
    virtual std::string login_header(std::string_view source) = 0;
    /// Keeps `json`; "" removes the header.
    virtual void set_login_header(std::string_view source, std::string_view json) = 0;
};

/// Runs every task and returns when all have finished. The engine never makes threads itself.
using Executor = std::function<void(std::vector<std::function<void()>>& tasks)>;

struct EngineOptions {
    Transport* transport = nullptr;       ///< required; outlives the engine
    std::shared_ptr<CookieJar> cookies{}; ///< made when not given
    ScriptEngines* scripts = nullptr;     ///< null: scripts are not runnable
    Executor executor{};                  ///< empty: parallel pages are fetched in turn
    TraceObserver* observer = nullptr;
    std::string user_agent{}; ///< empty: the default browser User-Agent
    /// What scripts' `cache` keeps (a FileCacheHost keeps it across runs); each source sees its
    /// own keys only. Empty: kept in memory for the engine's life.
    std::shared_ptr<CacheHost> cache{};
    /// Login values and headers kept across runs; null: a login header lasts for the engine's
    /// life and source.getLoginInfoMap() is empty.
    LoginStore* logins = nullptr;
    std::chrono::milliseconds request_time_limit{60000};
    std::chrono::milliseconds script_time_limit{10000};
    std::size_t max_page_bytes = std::size_t{16} << 20; ///< larger answers fail as too large
    int max_next_pages = 500; ///< further TOC or content pages followed at most
};

/// The state a book carries from search through book info and TOC to content.
struct Book {
    std::string url{};     ///< bookUrl, resolved; may end in ",{options}"
    std::string toc_url{}; ///< resolved; empty until book info ran
    std::string name{};
    std::string author{};
    std::string kind{};
    std::string intro{};
    std::string cover_url{};
    std::string word_count{};
    std::string last_chapter{};
    VariableStore variables{};
    /// The book page already fetched (a search that landed on it); book info reads it instead
    /// of fetching again.
    std::shared_ptr<const Page> info_page{};
    /// The TOC's first page when it is the book page.
    std::shared_ptr<const Page> toc_page{};
    bool reverse_toc = false; ///< the reader's choice: the TOC comes in reverse order
};

/// One row of a search or explore result.
struct SearchRow {
    std::string name{};
    std::string author{};
    std::string link{}; ///< the book's URL, absolute
    std::string kind{};
    std::string last_chapter{};
    std::string intro{};
    std::string cover_url{};
    std::string word_count{};
    std::shared_ptr<Book> book{}; ///< to continue with book_info
};

struct BookDetails {
    std::string title{};
    std::string author{};
    std::string description{};
    std::string latest_chapter{};
    std::string cover_url{};
    std::string kind{};
    std::string word_count{};
    std::string toc_url{};
};

struct Chapter {
    int number = 0; ///< from 1
    std::string name{};
    std::string link{}; ///< absolute
    bool volume = false;
    bool vip = false;
    bool pay = false;
    std::string tag{};      ///< updateTime
    std::string raw_url{};  ///< as the rule gave it
    std::string base_url{}; ///< what raw_url is resolved against
    VariableStore variables{};
};

struct ChapterText {
    std::string title{}; ///< the chapter's name, or ruleContent.title when set
    std::string text{};
};

/// One entry of a source's 发现 (explore) categories; no URL means a section header.
struct ExploreEntry {
    std::string title{};
    std::string url{};
};

class Engine {
public:
    explicit Engine(EngineOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Outcome<std::vector<SearchRow>> search(const Source& source, std::string_view keyword,
                                           int page = 1);
    Outcome<std::vector<ExploreEntry>> explore_entries(const Source& source);
    Outcome<std::vector<SearchRow>> explore(const Source& source, const ExploreEntry& entry,
                                            int page = 1);
    /// Fills `book` from its page; `book.url` must be set.
    Outcome<BookDetails> book_info(const Source& source, Book& book);
    Outcome<std::vector<Chapter>> toc(const Source& source, Book& book);
    /// The text of `chapters[index]`.
    Outcome<ChapterText> content(const Source& source, const Book& book,
                                 const std::vector<Chapter>& chapters, std::size_t index);
    /// Logs in with the source's loginUrl code (bare JS, `@js:` or `<js>`): runs it, then its
    /// login() (or `action`, the JS of a loginUi button, with `result` = the form's values).
    /// What the script returns, as text. The values come from EngineOptions::logins.
    Outcome<std::string> login(const Source& source, std::string_view action = {});

    CookieJar& cookies() { return *options_.cookies; }
    /// The source's variable, which its scripts read with source.getVariable() (the user sets
    /// it; variableComment says what it means); kept with the engine's cache.
    std::string source_variable(const Source& source);
    void set_source_variable(const Source& source, std::string_view value);

    struct SourceState;
    struct Context;

private:
    std::shared_ptr<SourceState> state_for(const Source& source);
    Context make_context(const Source& source, std::string step, const Book* book = nullptr,
                         bool book_writable = false);

    EngineOptions options_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SourceState>, std::less<>> states_;
};

} // namespace tovani::legado
