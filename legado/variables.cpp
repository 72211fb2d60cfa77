/*
 * Implements the variable holders. Each VariableStore guards a sorted map with its own mutex, and
 * operations across two stores first snapshot the other through entries(), so no two store locks
 * are held at once. VariableScope chains up to four stores: it writes into the most specific one
 * present and reads through them in order, after answering bookName and title from fixed strings.
 * JSON keeps the persisted form a flat object of strings.
 */
#include "legado/variables.h"

#include <nlohmann/json.hpp>

namespace tovani::legado {

// Only the source's lock is taken, since the new store is not yet visible to any other thread.
VariableStore::VariableStore(const VariableStore& other) {
    std::lock_guard lock(other.mutex_);
    values_ = other.values_;
}

// Snapshot first, then lock: two threads assigning stores to each other cannot deadlock.
VariableStore& VariableStore::operator=(const VariableStore& other) {
    if (this != &other) {
        auto copy = other.entries();
        std::lock_guard lock(mutex_);
        values_.clear();
        for (auto& [k, v] : copy) {
            values_.emplace(std::move(k), std::move(v));
        }
    }
    return *this;
}

// Moving is for the owner alone (a chapter being built): no other thread sees either store.
VariableStore::VariableStore(VariableStore&& other) noexcept : values_(std::move(other.values_)) {}

VariableStore& VariableStore::operator=(VariableStore&& other) noexcept {
    values_ = std::move(other.values_);
    return *this;
}

void VariableStore::put(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::string(value));
}

std::string VariableStore::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // An empty stored value reads the same as a missing key.
    return it == values_.end() ? std::string() : it->second;
}

bool VariableStore::empty() const {
    std::lock_guard lock(mutex_);
    return values_.empty();
}

std::vector<std::pair<std::string, std::string>> VariableStore::entries() const {
    std::lock_guard lock(mutex_);
    return {values_.begin(), values_.end()};
}

void VariableStore::merge(const VariableStore& other) {
    if (&other == this) {
        return;
    }
    for (const auto& [k, v] : other.entries()) {
        put(k, v);
    }
}

std::string VariableStore::to_json() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [k, v] : entries()) {
        object[k] = v;
    }
    // error_handler_t::replace turns invalid UTF-8 in a value into U+FFFD instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

VariableStore VariableStore::from_json(std::string_view text) {
    VariableStore store;
    // Parsing runs without exceptions. Malformed text gives a discarded value, not an object, so
    // the store comes back empty. Non-string values keep their JSON text, e.g. 3 becomes "3".
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_object()) {
        for (const auto& [k, v] : parsed.items()) {
            store.put(k, v.is_string() ? v.get<std::string>() : v.dump());
        }
    }
    return store;
}

void VariableScope::put(std::string_view key, std::string_view value) const {
    // Only the first non-null holder is written; with none set, the value is dropped.
    for (VariableStore* store : {chapter, book, scratch, source}) {
        if (store) {
            store->put(key, value);
            return;
        }
    }
}

std::string VariableScope::get(std::string_view key) const {
    // bookName is answered only when it is non-empty, otherwise the stores are searched; title is
    // answered even when it is empty.
    if (key == "bookName" && book_name && !book_name->empty()) {
        return *book_name;
    }
    if (key == "title" && chapter_title) {
        return *chapter_title;
    }
    for (VariableStore* store : {chapter, book, scratch, source}) {
        if (store) {
            // Empty values are skipped, so an empty chapter value does not hide a book's.
            if (std::string value = store->get(key); !value.empty()) {
                return value;
            }
        }
    }
    return {};
}

} // namespace tovani::legado
