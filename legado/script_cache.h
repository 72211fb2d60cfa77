#pragma once
// What a script's `cache` keeps: values with an expiry that outlive the program (a JSON file),
// and each source's view of them, so that the scripts of one source never read another's.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "legado/script_engine.h"

namespace tovani::legado {

/// cache.put/get/delete kept in a JSON file (written again after each change, readable by its
/// owner only: scripts keep tokens there), the …Memory half in memory. Thread-safe. A file that
/// is missing or does not parse starts an empty cache; a file that cannot be written leaves
/// the values in memory for this run.
class FileCacheHost : public CacheHost {
public:
    explicit FileCacheHost(std::string path);
    void put(std::string_view key, std::string_view value, std::int64_t seconds) override;
    std::optional<std::string> get(std::string_view key) override;
    void remove(std::string_view key) override;
    void put_memory(std::string_view key, const ScriptValue& value) override;
    ScriptValue get_memory(std::string_view key) override;
    void remove_memory(std::string_view key) override;

private:
    struct Entry {
        std::string value;
        std::int64_t expires = 0; ///< seconds since the epoch; 0 keeps it without end
    };
    void save_locked() const;

    std::string path_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> kept_;
    std::map<std::string, ScriptValue, std::less<>> memory_;
};

/// One source's view of a cache: its keys live apart from every other source's.
class SourceCacheHost : public CacheHost {
public:
    SourceCacheHost(CacheHost& store, std::string_view source_key)
        : store_(store), prefix_(std::string(source_key) + '\x1f') {}
    void put(std::string_view key, std::string_view value, std::int64_t seconds) override {
        store_.put(scoped(key), value, seconds);
    }
    std::optional<std::string> get(std::string_view key) override {
        return store_.get(scoped(key));
    }
    void remove(std::string_view key) override { store_.remove(scoped(key)); }
    void put_memory(std::string_view key, const ScriptValue& value) override {
        store_.put_memory(scoped(key), value);
    }
    ScriptValue get_memory(std::string_view key) override { return store_.get_memory(scoped(key)); }
    void remove_memory(std::string_view key) override { store_.remove_memory(scoped(key)); }

private:
    std::string scoped(std::string_view key) const { return prefix_ + std::string(key); }

    CacheHost& store_;
    std::string prefix_;
};

} // namespace tovani::legado
