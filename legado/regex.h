#pragma once
// The Java regexes of rules (`##` parts, AllInOne lists, bookUrlPattern) as the rule engine uses
// them: compiled once (regex/java_regex.h), searches that say when they stopped on the
// backtracking limit (the engine turns that into a failure), and a replacement Java would
// refuse taken as literal text rather than failing the rule.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovani::legado {

/// One match: group 0 is the whole match; groups that did not take part are "".
struct RegexMatch {
    std::vector<std::string> groups{};
    std::size_t begin = 0; ///< byte offsets of group 0 in the subject
    std::size_t end = 0;
};

class Regex {
public:
    /// Compiles a Java pattern (UTF-8), or nullopt with the reason in `error`.
    static std::optional<Regex> compile(std::string_view pattern, std::string& error);

    const std::string& pattern() const { return pattern_; }

    /// Matches one after another, as Java's find() loop gives them. `limit_hit` is set when a
    /// match stopped on the backtracking limit: the list is then not the whole answer.
    std::vector<RegexMatch> find_all(std::string_view subject, bool& limit_hit,
                                     std::size_t max_matches = 1000000) const;
    std::optional<RegexMatch> find_first(std::string_view subject, bool& limit_hit) const;
    /// Whether the whole subject matches (Java's matches()).
    bool full_match(std::string_view subject, bool& limit_hit) const;
    /// Java's replaceAll / replaceFirst with Java's replacement syntax.
    std::string replace_all(std::string_view subject, std::string_view replacement,
                            bool& limit_hit) const;
    std::string replace_first(std::string_view subject, std::string_view replacement,
                              bool& limit_hit) const;

    struct Code;

private:
    Regex(std::shared_ptr<const Code> code, std::string pattern)
        : code_(std::move(code)), pattern_(std::move(pattern)) {}
    std::shared_ptr<const Code> code_;
    std::string pattern_;
};

/// `replacement` with $n, ${name} and \x expanded for `match` as Java's appendReplacement
/// does, leniently: a reference to a group the match lacks stays as written.
std::string expand_java_replacement(std::string_view replacement, const RegexMatch& match,
                                    const std::vector<std::string>& group_names = {});

} // namespace tovani::legado
