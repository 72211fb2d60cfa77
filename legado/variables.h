#pragma once
// Values rules put and get (@put, @get, java.put, java.get) and where they live: the chapter,
// the book or search result, the search page's scratch object, the source (§3.6).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovani::legado {

/// One holder of variables. Thread-safe.
class VariableStore {
public:
    VariableStore() = default;
    VariableStore(const VariableStore& other);
    VariableStore& operator=(const VariableStore& other);
    VariableStore(VariableStore&& other) noexcept;
    VariableStore& operator=(VariableStore&& other) noexcept;

    void put(std::string_view key, std::string_view value);
    /// The value, or "" when the key was never put.
    std::string get(std::string_view key) const;
    bool empty() const;
    /// Every key and value, in key order.
    std::vector<std::pair<std::string, std::string>> entries() const;
    /// Puts every entry of `other` (later values win).
    void merge(const VariableStore& other);
    /// The entries as a JSON object text, and back (the book's persisted variable map).
    std::string to_json() const;
    static VariableStore from_json(std::string_view text);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> values_;
};

/// The holders visible to one rule evaluation, most specific first.
struct VariableScope {
    VariableStore* chapter = nullptr;
    VariableStore* book = nullptr;
    VariableStore* scratch = nullptr;
    VariableStore* source = nullptr;
    const std::string* book_name = nullptr;     ///< answers get("bookName")
    const std::string* chapter_title = nullptr; ///< answers get("title")

    /// Into the most specific holder present.
    void put(std::string_view key, std::string_view value) const;
    /// The first non-empty value from chapter, book, scratch, source; "" otherwise.
    std::string get(std::string_view key) const;
};

} // namespace tovani::legado
