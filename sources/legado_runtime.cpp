/*
 * Builds and serves the shared Legado runtime: the constructor wires a transport (its own HTTP
 * transport with a per-host trust check unless one is given), a deadline-bounding wrapper, a
 * cookie jar loaded from file, a login store, the script engines and a task executor into one
 * engine. Sources are imported from the store on first use and cached by id. Books found by
 * searches go into a queue capped at 256 and listed books into a session queue capped by options,
 * both under one mutex and searched newest first. Trusted hosts are a separate list under their
 * own mutex, rebuilt from the store when a TLS choice changes, and the cookie jar is saved at
 * destruction when an operation touched it.
 */
#include "sources/legado_runtime.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "http/url.h"
#include "legado/import.h"
#include "sources/legado_transport.h"

namespace tovani {
namespace {

std::int64_t now_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string found_key(std::string_view source_url, std::string_view link) {
    std::string key(source_url);
    key += '\n';
    key += link;
    return key;
}

} // namespace

LegadoRuntime::LegadoRuntime(LegadoRuntimeOptions options)
    : options_(std::move(options)), store_(options_.store_folder), scripts_(options_.scripts) {
    legado::Transport* inner = options_.transport;
    if (!inner) {
        HttpTransport::Options transport_options;
        // The check calls back into this runtime, so trust changes made later through
        // set_verify_tls apply to the transport at once.
        transport_options.trusted = [this](std::string_view host) { return trusts_host(host); };
        own_transport_ = std::make_unique<HttpTransport>(transport_options);
        inner = own_transport_.get();
    }
    // The trusted list is filled before the engine is made, so the first request already sees it.
    read_trusted_hosts();
    // Both a given transport and the runtime's own one are wrapped, so each request the engine
    // sends goes through the same bound.
    bounded_ = std::make_unique<BoundedTransport>(*inner);
    auto jar = std::make_shared<legado::CookieJar>();
    if (!options_.cookie_file.empty()) {
        std::string error;
        jar->load(options_.cookie_file, now_seconds(), error); // a broken file is a fresh jar
    }
    logins_ = std::make_unique<legado::FileLoginStore>(options_.login_file);
    legado::EngineOptions engine_options;
    engine_options.logins = logins_.get();
    engine_options.transport = bounded_.get();
    engine_options.cookies = std::move(jar);
    engine_options.scripts = &scripts_;
    // The engine's batches of parallel page fetches run through run_tasks and its shared helper
    // budget.
    engine_options.executor = [this](std::vector<std::function<void()>>& tasks) {
        run_tasks(tasks);
    };
    engine_options.observer = options_.observer;
    engine_options.request_time_limit = options_.request_time_limit;
    engine_ = std::make_unique<legado::Engine>(std::move(engine_options));
}

void LegadoRuntime::read_trusted_hosts() {
    std::vector<std::string> hosts;
    for (const LegadoEntry& e : store_.entries()) {
        // Only sources with certificate checks turned off add their site's host; an entry whose
        // URL yields no host adds nothing.
        if (!e.verify_tls) {
            if (std::string host = url_host(e.url); !host.empty()) {
                hosts.push_back(std::move(host));
            }
        }
    }
    std::lock_guard lock(trust_mutex_);
    // The list is built outside the lock and swapped in whole, so trusts_host never sees a
    // half-built list.
    trusted_hosts_ = std::move(hosts);
}

bool LegadoRuntime::trusts_host(std::string_view host) const {
    std::lock_guard lock(trust_mutex_);
    return std::find(trusted_hosts_.begin(), trusted_hosts_.end(), host) != trusted_hosts_.end();
}

bool LegadoRuntime::set_verify_tls(int id, bool verify, std::string& error) {
    // The trust list is rebuilt only after the store has kept the choice, so a failed store change
    // leaves trust as it was.
    if (!store_.set_verify_tls(id, verify, error)) {
        return false;
    }
    read_trusted_hosts();
    return true;
}

LegadoRuntime::~LegadoRuntime() {
    if (touched_) {
        // A failure to save here is not reported, as no error string is passed.
        save_cookies();
    }
}

// The calling thread works too; helpers come from one budget for the whole runtime, so many
// downloads at once never start more than it allows, and with none left the caller does all.
void LegadoRuntime::run_tasks(std::vector<std::function<void()>>& tasks) {
    if (tasks.empty()) {
        return;
    }
    // With parallel_pages 4 and 10 tasks, wanted is 3 and the budget 16; if 15 helpers are busy
    // elsewhere only 1 is granted, and with parallel_pages at 1 or less none is asked for.
    const int budget = 4 * std::max(1, options_.parallel_pages);
    int wanted = std::min<int>(static_cast<int>(tasks.size()) - 1, options_.parallel_pages - 1);
    int granted = 0;
    while (granted < wanted) {
        int used = helpers_.load();
        if (used >= budget) {
            break;
        }
        // The compare-exchange claims a slot only if no other caller took it meanwhile, so the
        // total across all callers never passes the budget.
        if (helpers_.compare_exchange_weak(used, used + 1)) {
            ++granted;
        }
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
            tasks[i]();
        }
    };
    // The caller's deadline is read once and set again in each helper, so helpers' requests run
    // under the same deadline as the caller's.
    const auto deadline = DeadlineScope::current();
    std::vector<std::jthread> helpers;
    helpers.reserve(static_cast<std::size_t>(granted));
    for (int h = 0; h < granted; ++h) {
        helpers.emplace_back([&] {
            std::optional<DeadlineScope> scope;
            if (deadline) {
                scope.emplace(*deadline);
            }
            work();
            // Each helper gives its slot back only after the shared counter has run out.
            helpers_.fetch_sub(1);
        });
    }
    // The caller works too; the jthreads join when `helpers` goes out of scope, so run_tasks
    // returns only after every task has run, while `tasks` and `next` are still alive.
    work();
}

std::shared_ptr<const legado::Source> LegadoRuntime::source(int id, std::string* error) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = sources_.find(id); it != sources_.end()) {
            return it->second;
        }
    }
    // A missing entry and an entry without stored text both return null, with different errors.
    const std::optional<LegadoEntry> entry = store_.find(id);
    const std::string json = entry ? store_.source_json(id) : std::string();
    if (json.empty()) {
        if (error) {
            *error = entry ? "the stored text of Legado source " + std::to_string(id) +
                                 " is missing; import it again"
                           : "there is no Legado source " + std::to_string(id);
        }
        return nullptr;
    }
    legado::ImportResult imported =
        legado::import_collection(json, {.scripts_available = scripts_available()});
    // The stored text must import as exactly one source whose URL matches the entry's, or it is
    // refused.
    if (!imported.ok() || imported.sources.size() != 1 ||
        imported.sources.front()->fields.url != entry->url) {
        if (error) {
            *error = "the stored text of Legado source " + std::to_string(id) +
                     " does not read as " + entry->url + "; import it again";
        }
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto& slot = sources_[id];
    // Importing runs outside the lock; if two threads import the same id at once, the first stored
    // wins and both return it.
    if (!slot) {
        slot = std::move(imported.sources.front());
    }
    return slot;
}

void LegadoRuntime::remember_found(std::string_view source_url,
                                   const std::shared_ptr<legado::Book>& book) {
    if (!book) {
        return;
    }
    std::lock_guard lock(mutex_);
    // A search lists dozens of books; only so many of them are opened.
    constexpr std::size_t kept = 256;
    // Entries are appended without removing earlier ones for the same key; find_book takes the
    // newest, and past 256 the oldest is dropped.
    found_.emplace_back(found_key(source_url, book->url), book);
    if (found_.size() > kept) {
        found_.pop_front();
    }
}

std::shared_ptr<legado::Book> LegadoRuntime::find_book(std::string_view source_url,
                                                       std::string_view link) {
    const std::string key = found_key(source_url, link);
    std::lock_guard lock(mutex_);
    // Listed books are searched before found ones, each queue newest first.
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
        if ((*it)->source_url == source_url && (*it)->book->url == link) {
            return (*it)->book;
        }
    }
    for (auto it = found_.rbegin(); it != found_.rend(); ++it) {
        if (it->first == key) {
            return it->second;
        }
    }
    return nullptr;
}

void LegadoRuntime::remember_session(std::shared_ptr<const LegadoBookSession> session) {
    std::lock_guard lock(mutex_);
    // An earlier session of the same source and book is replaced, then the queue is trimmed from
    // the oldest to at least one session.
    std::erase_if(sessions_, [&](const auto& s) {
        return s->source_url == session->source_url && s->book->url == session->book->url;
    });
    sessions_.push_back(std::move(session));
    while (sessions_.size() > std::max<std::size_t>(1, options_.book_sessions)) {
        sessions_.pop_front();
    }
}

std::optional<std::pair<std::shared_ptr<const LegadoBookSession>, std::size_t>>
LegadoRuntime::find_chapter(std::string_view source_url, std::string_view link) {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
        if ((*it)->source_url != source_url) {
            continue;
        }
        if (const auto at = (*it)->by_link.find(std::string(link)); at != (*it)->by_link.end()) {
            return std::pair{*it, at->second};
        }
    }
    return std::nullopt;
}

bool LegadoRuntime::save_cookies(std::string* error) {
    if (options_.cookie_file.empty()) {
        return true;
    }
    std::string why;
    const std::filesystem::path file(options_.cookie_file);
    std::error_code ec;
    // A failure to create the folder is ignored here; the save that follows reports any failure to
    // write.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!engine_->cookies().save(file, now_seconds(), why)) {
        if (error) {
            *error = why;
        }
        return false;
    }
    // The jar counts as unchanged only after a successful write, so a failed save is tried again
    // at destruction.
    touched_ = false;
    return true;
}

} // namespace tovani
