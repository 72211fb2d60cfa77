/*
 * Keeps cache values in a map mirrored to a JSON file shaped {key: {"value": text, "expires":
 * seconds}}, plus a separate map of script values held in memory only. The constructor loads the
 * file once, each persistent change rewrites the whole file through save_locked, and expiry is
 * checked lazily when a key is read. One mutex guards both maps and the file writes.
 */
#include "legado/script_cache.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tovani::legado {

namespace {

std::int64_t now_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

FileCacheHost::FileCacheHost(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing without exceptions yields a discarded value for bad text, which fails is_object, so
    // a corrupt file starts an empty cache.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return;
    }
    const std::int64_t now = now_seconds();
    for (const auto& [key, entry] : json.items()) {
        if (!entry.is_object() || !entry.contains("value") || !entry["value"].is_string()) {
            continue;
        }
        const std::int64_t expires = entry.value("expires", std::int64_t{0});
        // A missing expires reads as 0 and keeps the entry. Entries already expired at load are
        // skipped, and the file is rewritten only at the next change.
        if (expires == 0 || expires > now) {
            kept_.emplace(key, Entry{entry["value"].get<std::string>(), expires});
        }
    }
}

// The caller must hold mutex_; every caller below takes it first.
void FileCacheHost::save_locked() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, entry] : kept_) {
        json[key] = {{"value", entry.value}, {"expires", entry.expires}};
    }
    // Written beside the file and renamed over it, so a crash leaves the old cache whole.
    const std::string temporary = path_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return;
        }
        std::error_code ignored;
        // Permissions are narrowed before anything is written, so the values never sit in a file
        // that others can read.
        std::filesystem::permissions(
            temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, ignored);
        // Invalid UTF-8 in a value is replaced instead of making dump throw.
        out << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!out) {
            return;
        }
    }
    std::error_code error;
    // A failed rename is ignored: the old file stays and the values remain in memory for this run.
    std::filesystem::rename(temporary, path_, error);
}

void FileCacheHost::put(std::string_view key, std::string_view value, std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(std::string(key),
                           Entry{std::string(value), seconds > 0 ? now_seconds() + seconds : 0});
    save_locked();
}

std::optional<std::string> FileCacheHost::get(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(key);
    if (it == kept_.end()) {
        return std::nullopt;
    }
    // An entry counts as expired once now reaches expires, so the example above is gone at 1060;
    // it is erased and the file rewritten.
    if (it->second.expires != 0 && it->second.expires <= now_seconds()) {
        kept_.erase(it);
        save_locked();
        return std::nullopt;
    }
    return it->second.value;
}

void FileCacheHost::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = kept_.find(key); it != kept_.end()) {
        kept_.erase(it);
        save_locked();
    }
}

void FileCacheHost::put_memory(std::string_view key, const ScriptValue& value) {
    std::lock_guard lock(mutex_);
    memory_.insert_or_assign(std::string(key), value);
}

ScriptValue FileCacheHost::get_memory(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = memory_.find(key);
    // A missing key gives a null ScriptValue.
    return it == memory_.end() ? ScriptValue() : it->second;
}

void FileCacheHost::remove_memory(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(key); it != memory_.end()) {
        memory_.erase(it);
    }
}

} // namespace tovani::legado
