#pragma once
// Logins kept across runs: each source's loginUi values and the header its login script stored,
// in one JSON file readable by its owner only.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "legado/engine.h"

namespace tovani::legado {

/// A LoginStore in a JSON file, rewritten whole (beside it, then renamed) after each change
/// with permissions 0600 (its folder made when missing). Thread-safe. A missing file or one
/// that does not parse is an empty store; an empty path, or a file that cannot be written,
/// keeps the values for this run only.
class FileLoginStore : public LoginStore {
public:
    explicit FileLoginStore(std::string path);

    std::vector<std::pair<std::string, std::string>> login_info(std::string_view source) override;
    std::string login_header(std::string_view source) override;
    void set_login_header(std::string_view source, std::string_view json) override;

    /// What the user typed into the source's loginUi form (the front end asks for it).
    void set_login_info(std::string_view source,
                        std::vector<std::pair<std::string, std::string>> values);
    /// Forgets the source's values and header.
    void remove(std::string_view source);

private:
    struct Login {
        std::vector<std::pair<std::string, std::string>> info;
        std::string header;
    };
    void save_locked() const;

    std::string path_;
    std::mutex mutex_;
    std::map<std::string, Login, std::less<>> logins_;
};

} // namespace tovani::legado
