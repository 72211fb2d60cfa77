/*
 * Keeps each source's login values and header text in memory and mirrors them to a JSON file. The
 * constructor loads whatever the file holds. Every setter and remove takes the mutex, changes the
 * map and calls save_locked, which rewrites the whole file while the lock is still held. The
 * readers return copies taken under the lock.
 */
#include "legado/login_store.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tovani::legado {

FileLoginStore::FileLoginStore(std::string path) : path_(std::move(path)) {
    // A missing or unreadable file starts an empty store.
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing runs without exceptions: malformed text yields a discarded value, which is not an
    // object, so the store stays empty.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return;
    }
    for (const auto& [source, entry] : json.items()) {
        // Entries of the wrong shape are skipped one by one. Within info only string values are
        // kept, in file order, and a non-string header is left empty.
        if (!entry.is_object()) {
            continue;
        }
        Login login;
        if (auto info = entry.find("info"); info != entry.end() && info->is_object()) {
            for (const auto& [name, value] : info->items()) {
                if (value.is_string()) {
                    login.info.emplace_back(name, value.get<std::string>());
                }
            }
        }
        if (auto header = entry.find("header"); header != entry.end() && header->is_string()) {
            login.header = header->get<std::string>();
        }
        logins_.emplace(source, std::move(login));
    }
}

// Callers must hold mutex_. An empty path means nothing is ever written.
void FileLoginStore::save_locked() const {
    if (path_.empty()) {
        return; // kept for this run only
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [source, login] : logins_) {
        nlohmann::ordered_json info = nlohmann::ordered_json::object();
        for (const auto& [name, value] : login.info) {
            info[name] = value;
        }
        // Each source becomes {"info": {...}, "header": "..."}, the shape the constructor reads
        // back.
        json[source] = {{"info", std::move(info)}, {"header", login.header}};
    }
    // The file holds passwords and tokens: made owner-only before anything is written to it.
    const std::string temporary = path_ + ".tmp";
    // Missing parent folders are created; a failure here shows up only when the open below fails.
    if (const auto folder = std::filesystem::path(path_).parent_path(); !folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // On a failed open or write the old file is left as it was, and the change lives in memory
        // only.
        if (!out) {
            return;
        }
        std::error_code ignored;
        std::filesystem::permissions(
            temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, ignored);
        // Invalid UTF-8 in stored strings is replaced rather than throwing.
        out << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!out) {
            return;
        }
    }
    std::error_code error;
    // The finished temporary file replaces the target in one rename; a failed rename is ignored.
    std::filesystem::rename(temporary, path_, error);
}

std::vector<std::pair<std::string, std::string>>
FileLoginStore::login_info(std::string_view source) {
    std::lock_guard lock(mutex_);
    auto it = logins_.find(source);
    return it == logins_.end() ? std::vector<std::pair<std::string, std::string>>{}
                               : it->second.info;
}

std::string FileLoginStore::login_header(std::string_view source) {
    std::lock_guard lock(mutex_);
    auto it = logins_.find(source);
    return it == logins_.end() ? std::string() : it->second.header;
}

void FileLoginStore::set_login_header(std::string_view source, std::string_view json) {
    std::lock_guard lock(mutex_);
    auto it = logins_.find(source);
    if (it == logins_.end()) {
        // Setting a header for an unknown source creates its entry with no info.
        it = logins_.emplace(std::string(source), Login{}).first;
    }
    it->second.header = std::string(json);
    save_locked();
}

void FileLoginStore::set_login_info(std::string_view source,
                                    std::vector<std::pair<std::string, std::string>> values) {
    std::lock_guard lock(mutex_);
    auto it = logins_.find(source);
    if (it == logins_.end()) {
        it = logins_.emplace(std::string(source), Login{}).first;
    }
    // The whole list is replaced, not merged.
    it->second.info = std::move(values);
    save_locked();
}

void FileLoginStore::remove(std::string_view source) {
    std::lock_guard lock(mutex_);
    // Removing an unknown source leaves the file untouched.
    if (auto it = logins_.find(source); it != logins_.end()) {
        logins_.erase(it);
        save_locked();
    }
}

} // namespace tovani::legado
