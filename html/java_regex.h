#pragma once
// Java regular expressions for the queries (`:matches`, `[a~=re]`, XPath `~=`), run by PCRE2 in
// UTF mode. Only what Java spells differently is translated (`\uXXXX`); the rest of Java's
// syntax is PCRE's.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovani::html {

class JavaRegex {
public:
    /// The compiled pattern, or nullopt with `error` set.
    static std::optional<JavaRegex> compile(std::string_view pattern, std::string& error,
                                            bool ignore_case = false);

    /// Whether the pattern matches somewhere in `subject` (Java Matcher.find). Safe to call
    /// from several threads at once.
    bool find(std::string_view subject) const;

    struct Code;

private:
    explicit JavaRegex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

} // namespace tovani::html
