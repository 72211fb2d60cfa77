/*
 * Wraps the Java-style regex engine for rules: compile checks the pattern first, then searches and
 * replacements convert engine matches into RegexMatch values holding each group's text and group
 * 0's offsets. Each call ORs the engine's limit flag into the caller's flag, so one flag can
 * collect hits across many calls. Replacements use the engine's Java semantics and, when it
 * refuses the replacement string, fall back to splicing matches with expand_java_replacement.
 */
#include "legado/regex.h"

#include <cctype>

#include "legado/response_text.h"
#include "regex/java_regex.h"

namespace tovani::legado {

struct Regex::Code {
    JavaRegex regex;
    std::vector<std::string> names{}; ///< name of each group number ("" for unnamed)
};

std::optional<Regex> Regex::compile(std::string_view pattern, std::string& error) {
    // Rules come from JSON, always UTF-8; anything else is refused before translation.
    if (!valid_utf8(pattern)) {
        error = "the pattern is not valid UTF-8";
        return std::nullopt;
    }
    // Java refuses a pattern ending in a lone backslash; so do we, before the translator sees it.
    std::size_t backslashes = 0;
    while (backslashes < pattern.size() && pattern[pattern.size() - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    if (backslashes % 2 == 1) {
        error = "the pattern ends with a lone backslash";
        return std::nullopt;
    }
    JavaRegexCompile compiled = JavaRegex::compile(pattern);
    if (!compiled.ok()) {
        // The message carries the engine's error and its offset into the pattern.
        error = compiled.error.message + " at offset " + std::to_string(compiled.error.offset);
        return std::nullopt;
    }
    auto code = std::make_shared<Code>(Code{.regex = std::move(*compiled.regex)});
    // One name per group plus group 0, all empty.
    code->names.assign(code->regex.group_count() + 1, "");
    return Regex(std::move(code), std::string(pattern));
}

namespace {

RegexMatch to_match(std::string_view subject, const JavaMatch& match) {
    RegexMatch m;
    m.groups.reserve(match.groups.size());
    for (std::size_t g = 0; g < match.groups.size(); ++g) {
        m.groups.emplace_back(match.group(subject, g));
    }
    // Offsets stay at their defaults when group 0 did not take part.
    if (!match.groups.empty() && match.groups[0]) {
        m.begin = match.groups[0]->first;
        m.end = match.groups[0]->second;
    }
    return m;
}

} // namespace

std::vector<RegexMatch> Regex::find_all(std::string_view subject, bool& limit_hit,
                                        std::size_t max_matches) const {
    // The engine finds every match first; max_matches only trims the returned list.
    const JavaMatches found = code_->regex.find_all(subject);
    // The flag is only ever set here, never cleared, so callers reset it themselves.
    limit_hit = limit_hit || found.limit_hit;
    std::vector<RegexMatch> matches;
    for (const JavaMatch& m : found.matches) {
        if (matches.size() >= max_matches) {
            break;
        }
        matches.push_back(to_match(subject, m));
    }
    return matches;
}

std::optional<RegexMatch> Regex::find_first(std::string_view subject, bool& limit_hit) const {
    const JavaSearch found = code_->regex.search(subject);
    limit_hit = limit_hit || found.limit_hit;
    if (!found.match) {
        return std::nullopt;
    }
    return to_match(subject, *found.match);
}

bool Regex::full_match(std::string_view subject, bool& limit_hit) const {
    const JavaSearch found = code_->regex.search_whole(subject);
    limit_hit = limit_hit || found.limit_hit;
    return found.match.has_value();
}

namespace {

// A replacement Java refuses ("$" alone, a group the pattern lacks) is taken leniently, as the
// literal text an invalid regex also becomes, rather than failing the rule.
template <class Replace>
std::string replace_with(const JavaRegex& regex, std::string_view subject,
                         std::string_view replacement, bool& limit_hit, bool all,
                         Replace&& lenient) {
    JavaReplaceResult result =
        all ? regex.replace_all(subject, replacement) : regex.replace_first(subject, replacement);
    // On refusal the engine's limit flag is not merged; the lenient path sets it through its own
    // searches.
    if (!result.ok()) {
        return lenient();
    }
    limit_hit = limit_hit || result.limit_hit;
    return std::move(result.text);
}

} // namespace

std::string Regex::replace_all(std::string_view subject, std::string_view replacement,
                               bool& limit_hit) const {
    // Copies the text between matches and puts each match's expansion in its place; e.g. pattern a
    // with replacement $2 on "xay" gives "x$2y", since group 2 does not exist.
    return replace_with(code_->regex, subject, replacement, limit_hit, true, [&] {
        std::string out;
        std::size_t copied = 0;
        for (const RegexMatch& m : find_all(subject, limit_hit)) {
            out.append(subject.substr(copied, m.begin - copied));
            out += expand_java_replacement(replacement, m, code_->names);
            copied = m.end;
        }
        out.append(subject.substr(copied));
        return out;
    });
}

std::string Regex::replace_first(std::string_view subject, std::string_view replacement,
                                 bool& limit_hit) const {
    return replace_with(code_->regex, subject, replacement, limit_hit, false, [&] {
        auto m = find_first(subject, limit_hit);
        if (!m) {
            // With no match the subject comes back unchanged.
            return std::string(subject);
        }
        std::string out(subject.substr(0, m->begin));
        out += expand_java_replacement(replacement, *m, code_->names);
        out.append(subject.substr(m->end));
        return out;
    });
}

// Expands a Java replacement for one match: a backslash takes the next character literally, $n and
// ${name} insert group text, and anything it cannot resolve keeps the '$' and lets the rest follow
// as plain text.
std::string expand_java_replacement(std::string_view replacement, const RegexMatch& match,
                                    const std::vector<std::string>& group_names) {
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        // A backslash as the last character falls through and is kept as is.
        if (c == '\\' && i + 1 < replacement.size()) {
            out += replacement[++i];
            continue;
        }
        if (c != '$' || i + 1 >= replacement.size()) {
            out += c;
            continue;
        }
        if (replacement[i + 1] == '{') {
            // Without a closing brace the name is empty, which matches no group, so the text stays
            // literal.
            const auto close = replacement.find('}', i + 2);
            const std::string_view name = close == std::string_view::npos
                                              ? std::string_view()
                                              : replacement.substr(i + 2, close - i - 2);
            std::size_t group = 0;
            // The first group whose name equals the reference wins; an empty reference matches
            // none.
            while (group < group_names.size() && (name.empty() || group_names[group] != name)) {
                ++group;
            }
            if (group < group_names.size() && group < match.groups.size()) {
                out += match.groups[group];
                // Jumps to the brace; the loop's increment then moves past it.
                i = close;
            } else {
                out += c;
            }
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(replacement[i + 1]))) {
            // Java reads digits while the group number they make exists.
            std::size_t group = static_cast<std::size_t>(replacement[i + 1] - '0');
            // A first digit that names no group keeps the '$', and the digit follows as text.
            if (group >= match.groups.size()) {
                out += c;
                continue;
            }
            std::size_t j = i + 2;
            while (j < replacement.size() &&
                   std::isdigit(static_cast<unsigned char>(replacement[j]))) {
                // With groups 0 to 12, "$12" takes group 12, while "$15" takes group 1 followed by
                // a literal 5.
                const std::size_t longer =
                    group * 10 + static_cast<std::size_t>(replacement[j] - '0');
                if (longer >= match.groups.size()) {
                    break;
                }
                group = longer;
                ++j;
            }
            out += match.groups[group];
            // Leaves i on the last digit used, so the loop resumes after it.
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace tovani::legado
