#pragma once
// The Legado book sources the user imported, each under a number of its own.
//
// Files, in $XDG_CONFIG_HOME/tovani/legado (default ~/.config/tovani/legado):
//   sources.json  the sources as imported (unknown keys kept, `enabled` as the user set it), a
//                 Legado collection any Legado reader imports; one source object per line, in
//                 the order of the index;
//   index.json    the numbers (bookSourceUrl -> number, from 101 up, kept after a removal so a
//                 number never names another source), and per source its name, group, enabled
//                 flag and the problems the import found, so listing and picking a source by
//                 number read no rules.
// Both are replaced whole by atomic writes. A source's rules are read from sources.json only
// when that source is used.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovani::legado {
class Transport;
struct Source;
} // namespace tovani::legado

namespace tovani {

/// Numbers of Legado sources start here; 1 to 64 are the rule files'.
inline constexpr int first_legado_id = 101;

/// One construct of a source that cannot run, as the import found it without a script engine.
struct StoredProblem {
    std::string kind; ///< "JavaScript", "webView", "login", "rule", ...
    std::string text; ///< "JavaScript in ruleToc.chapterName", "rule in ruleSearch.name: …"
    bool blocking = true;
    bool operator==(const StoredProblem&) const = default;
};

/// A stored source as the index knows it.
struct LegadoEntry {
    int id = 0;
    std::string url{}; ///< bookSourceUrl
    std::string name{};
    std::string group{};
    std::string check_key_word{}; ///< ruleSearch.checkKeyWord: what a health check searches
    bool enabled = true;
    /// Check the site's certificate (the default); false when the user trusts the source's
    /// site whatever certificate it presents. Kept in the index, not in the Legado JSON.
    bool verify_tls = true;
    std::vector<StoredProblem> problems{};

    /// Search, book info, TOC and content all run, with or without a script engine.
    bool runnable(bool scripts_available) const;
    /// The problems' texts; JavaScript is none when scripts are available.
    std::vector<std::string> problem_texts(bool scripts_available) const;
};

/// What an import did, one row per source of the input.
struct LegadoImportReport {
    struct Row {
        LegadoEntry entry{};
        bool imported = false;
        bool replaced = false;     ///< a stored source of the same bookSourceUrl was replaced
        std::string skip_reason{}; ///< why an entry of the input is no source (not imported)
    };
    /// Why the input is no source collection at all; nothing was changed then.
    std::string error{};
    std::vector<Row> rows{};
    bool ok() const { return error.empty(); }
};

class LegadoStore {
public:
    /// The store in `folder`; a missing folder is an empty store. Unreadable or broken files are
    /// reported in `problems()` and read as far as they go.
    explicit LegadoStore(std::string folder);

    const std::string& folder() const { return folder_; }
    /// Every stored source, in number order.
    std::vector<LegadoEntry> entries() const;
    std::optional<LegadoEntry> find(int id) const;
    /// The number `url` has or had, or 0.
    int number_of(std::string_view url) const;
    /// What could not be read, one line each.
    std::vector<std::string> problems() const;

    /// The stored JSON object of source `id` (compact), or "" when there is none. Reads
    /// sources.json once, on the first call. Thread-safe.
    std::string source_json(int id) const;

    /// Imports a collection (see legado/import.h; `transport` fetches URLs and subscriptions).
    /// Sources of a bookSourceUrl already stored replace it under its number; new ones get the
    /// next free number. Writes both files before returning; a failed write is the report's
    /// error and leaves the files as they were.
    LegadoImportReport import(std::string_view input, legado::Transport* transport);

    /// Switches a source on or off (its `enabled` key too). False with `error` when there is no
    /// such source or the files cannot be written.
    bool set_enabled(int id, bool enabled, std::string& error);
    /// Checks or trusts the certificate of source `id`'s site (tovani sources trust). False with
    /// `error` when there is no such source or the index cannot be written.
    bool set_verify_tls(int id, bool verify, std::string& error);
    /// Forgets a source; its number stays taken.
    bool remove(int id, std::string& error);

private:
    struct Slot {
        LegadoEntry entry;
        mutable std::string json; ///< empty until sources.json is read
    };
    void read_index();
    void read_sources_locked() const;
    /// Applies `change` to source `id`'s slot and writes the files, or puts the slot back when
    /// they cannot be written.
    bool change_slot(int id, std::string& error, const std::function<void(Slot&)>& change);
    bool save_locked(std::string& error);

    std::string folder_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_; ///< in number order
    std::map<std::string, int, std::less<>> numbers_;
    int next_number_ = first_legado_id;
    mutable bool sources_read_ = false;
    mutable std::vector<std::string> problems_;
};

} // namespace tovani
