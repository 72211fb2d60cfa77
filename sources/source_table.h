#pragma once
// The book sources the program knows: the bundled rules, replaced or joined by the user's rule
// files, each with the host it is configured to live at.
//
// Rules: the built-in files (sources/rules, compiled in), then every *.toml file in
// $XDG_CONFIG_HOME/tovani/sources.d (default ~/.config/tovani/sources.d), in name order. A user
// rule with a built-in id replaces that source whole; a new id adds a source. A file with any
// problem is left out and reported; every other source still loads.
//
// Hosts, first found wins: the environment (TOVANI_SITE_HOST_N), the sites file
// ($XDG_CONFIG_HOME/tovani/sites.ini, section [hosts], key N), the build's default for a
// built-in source, the rule's own `host`. A bad host makes that one source unusable.
//
// Then the enabled Legado sources of the store (sources/legado_store.h), numbered from 101,
// all run by one LegadoRuntime the table keeps; their host is their bookSourceUrl's.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/book_source.h"

namespace tovani::legado {
class ScriptEngineFactory;
class TraceObserver;
class Transport;
} // namespace tovani::legado

namespace tovani {

class LegadoRuntime;
struct LegadoEntry;

class SourceTable {
public:
    SourceTable() = default;
    /// A table of exactly these sources (kept in id order); for tests and the loader.
    explicit SourceTable(std::vector<BookSource> sources, std::vector<std::string> problems = {},
                         std::shared_ptr<LegadoRuntime> legado = nullptr);

    /// Every loaded source in id order, usable or not.
    const std::vector<BookSource>& sources() const { return sources_; }
    /// The source with this id, or null.
    const BookSource* find(int id) const;
    /// What was wrong while loading (rule files left out, lines of the sites file), UTF-8.
    const std::vector<std::string>& problems() const { return problems_; }
    /// What runs the table's Legado sources (and holds the store of all of them, disabled ones
    /// too); null for a table made without them.
    const std::shared_ptr<LegadoRuntime>& legado() const { return legado_; }

private:
    std::vector<BookSource> sources_;
    std::vector<std::string> problems_;
    std::shared_ptr<LegadoRuntime> legado_;
};

using Getenv = std::function<const char*(const char*)>;

/// Pointers to each of `sources`, for the operations that work on several sources at once.
std::vector<const BookSource*> source_pointers(const std::vector<BookSource>& sources);

/// Reads the rules and the host configuration. `getenv` defaults to the process environment.
SourceTable load_source_table(const Getenv& getenv = {});

struct SourceTableOptions {
    Getenv getenv{}; ///< defaults to the process environment
    /// Makes the JavaScript engines of Legado sources; null leaves the sources that need
    /// scripts not runnable. Front ends make it on the main thread before loading the table.
    std::shared_ptr<legado::ScriptEngineFactory> scripts{};
    /// Where Legado sources' requests go instead of the network (tests).
    legado::Transport* legado_transport = nullptr;
    /// Sees every step the Legado sources take (tovani debug).
    legado::TraceObserver* legado_observer = nullptr;
    /// Read the Legado store at all.
    bool legado = true;
};

/// The rules, the hosts and the enabled Legado sources.
SourceTable load_source_table(const SourceTableOptions& options);

/// Appends to `sources` the enabled Legado sources of the store as it is now, run by a runtime
/// of their own made with `options` (returned).
std::shared_ptr<LegadoRuntime> add_stored_legado_sources(std::vector<BookSource>& sources,
                                                         const SourceTableOptions& options);

/// A BookSource of the Legado kind for a stored source, run by `runtime`.
BookSource legado_book_source(const std::shared_ptr<LegadoRuntime>& runtime,
                              const LegadoEntry& entry);

/// $XDG_CONFIG_HOME/tovani/legado: where the imported Legado sources are kept.
std::string legado_store_folder(const Getenv& getenv = {});

/// $XDG_DATA_HOME/tovani/cookies.json (default ~/.local/share): the Legado sources' cookies.
std::string legado_cookie_file(const Getenv& getenv = {});

/// $XDG_CONFIG_HOME/tovani/logins.json (default ~/.config): the Legado sources' login values
/// and headers, readable by the user only.
std::string legado_login_file(const Getenv& getenv = {});

/// The built-in sources alone, at the given hosts (id -> "host:port"); ids not given keep
/// their rule's host. For tests and the demo.
SourceTable builtin_source_table(const std::map<int, std::string>& hosts = {});

/// Parses and checks every bundled rule; the tests and the start-up use the same files.
std::vector<BookSource> builtin_sources();

/// The folder of the user's rule files for this environment.
std::string user_rules_folder(const Getenv& getenv = {});

/// Whether `value` is a host name, IPv4 address or bracketed IPv6 address with an optional
/// port 1..65535, and nothing else.
bool is_valid_host(std::string_view value);

/// The path of the sites file for this environment.
std::string sites_file_path(const Getenv& getenv = {});

} // namespace tovani
