#pragma once
// What the program keeps for running Legado sources: one engine with its transport, cookie jar
// (kept in a file across runs), script engines and a bounded executor for the parallel pages of
// a chapter list or chapter; the imported sources, read from the store on first use; and the
// books lately listed, so a chapter is read with its book's variables and its neighbours.
//
// Shared by every BookSource of one source table (they hold it by shared_ptr); thread-safe.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "legado/engine.h"
#include "legado/login_store.h"
#include "sources/legado_store.h"

namespace tovani {

struct LegadoRuntimeOptions {
    /// The store's folder ($XDG_CONFIG_HOME/tovani/legado).
    std::string store_folder{};
    /// Where the cookie jar is kept between runs; empty keeps it for this run only.
    std::string cookie_file{};
    /// Where the sources' login values and headers are kept (0600); empty keeps them for this
    /// run only.
    std::string login_file{};
    /// Makes the JavaScript engines; null leaves sources that need scripts not runnable.
    std::shared_ptr<legado::ScriptEngineFactory> scripts{};
    /// Null: the network (HttpTransport). Given (tests): wrapped so deadlines still apply.
    legado::Transport* transport = nullptr;
    /// Sees every step of every operation (tovani debug).
    legado::TraceObserver* observer = nullptr;
    /// Threads that fetch the pages of one chapter list or chapter at once, the calling one
    /// included; all operations together use at most four times as many helpers.
    int parallel_pages = 4;
    /// Books whose chapter lists are remembered for reading their chapters.
    std::size_t book_sessions = 16;
    std::chrono::milliseconds request_time_limit{30000};
};

/// A book as listed: its state and chapters, for reading its chapters later.
struct LegadoBookSession {
    std::string source_url{}; ///< bookSourceUrl
    std::shared_ptr<legado::Book> book{};
    std::vector<legado::Chapter> chapters{};
    std::unordered_map<std::string, std::size_t> by_link{}; ///< chapter link -> index
};

class LegadoRuntime;

/// What a BookSource of the Legado kind carries: the runtime that runs it and its stored entry.
struct LegadoBinding {
    std::shared_ptr<LegadoRuntime> runtime{};
    LegadoEntry entry{};
};

class LegadoRuntime {
public:
    explicit LegadoRuntime(LegadoRuntimeOptions options);
    /// Saves the cookie jar when it may have changed.
    ~LegadoRuntime();
    LegadoRuntime(const LegadoRuntime&) = delete;
    LegadoRuntime& operator=(const LegadoRuntime&) = delete;

    legado::Engine& engine() { return *engine_; }
    LegadoStore& store() { return store_; }
    /// The sources' loginUi values and login headers, which every request of a source uses.
    legado::FileLoginStore& logins() { return *logins_; }
    bool scripts_available() const { return scripts_.available(); }

    /// The stored source `id`, imported on first use and kept; null with `error` when the store
    /// has none or its text no longer reads as that source.
    std::shared_ptr<const legado::Source> source(int id, std::string* error = nullptr);

    /// Remembers a book found by a search, for its details and chapter list.
    void remember_found(std::string_view source_url, const std::shared_ptr<legado::Book>& book);
    /// The book found or listed under `link`, or null.
    std::shared_ptr<legado::Book> find_book(std::string_view source_url, std::string_view link);
    /// Remembers a listed book; the oldest session goes when there are too many.
    void remember_session(std::shared_ptr<const LegadoBookSession> session);
    /// The session holding a chapter of this link, and the chapter's index in it.
    std::optional<std::pair<std::shared_ptr<const LegadoBookSession>, std::size_t>>
    find_chapter(std::string_view source_url, std::string_view link);

    /// Checks or trusts the certificate of source `id`'s site from now on, and keeps the choice
    /// in the store. False with `error` when there is no such source or it cannot be kept.
    bool set_verify_tls(int id, bool verify, std::string& error);
    /// Whether requests to `host` take its certificate as it is (a trusted source's site).
    bool trusts_host(std::string_view host) const;

    /// Writes the cookie jar now, when it has a file.
    bool save_cookies(std::string* error = nullptr);
    /// Marks the jar as possibly changed (an operation ran).
    void touched() { touched_ = true; }

private:
    void run_tasks(std::vector<std::function<void()>>& tasks);
    void read_trusted_hosts();

    LegadoRuntimeOptions options_;
    LegadoStore store_;
    std::unique_ptr<legado::Transport> own_transport_;
    std::unique_ptr<legado::Transport> bounded_;
    std::unique_ptr<legado::FileLoginStore> logins_;
    legado::ScriptEngines scripts_;
    std::unique_ptr<legado::Engine> engine_;
    std::atomic<bool> touched_{false};
    mutable std::mutex trust_mutex_;
    std::vector<std::string> trusted_hosts_; ///< sites of the sources trusted, lower case

    std::atomic<int> helpers_{0};

    std::mutex mutex_;
    std::map<int, std::shared_ptr<const legado::Source>> sources_;
    std::deque<std::pair<std::string, std::shared_ptr<legado::Book>>> found_; ///< key: url + link
    std::deque<std::shared_ptr<const LegadoBookSession>> sessions_;
};

} // namespace tovani
