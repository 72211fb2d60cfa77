#include "legado/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>

#include "regex/java_regex.h"

namespace tovani::legado {

namespace {

// Enough for any sensible pattern on a page; patterns that backtrack without end stop here.
constexpr std::uint32_t match_limit = 5'000'000;
constexpr std::uint32_t depth_limit = 100'000;

} // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    std::vector<std::string> names; ///< name of each group number ("" for unnamed)
    ~Code() {
        pcre2_code_free(code);
        pcre2_match_context_free(context);
    }
};

std::optional<Regex> Regex::compile(std::string_view pattern, std::string& error) {
    // Java's syntax in PCRE2's words; the engine runs here so its limits can be reported.
    const JavaRegexTranslation translated = translate_java_regex(pattern);
    if (!translated.ok()) {
        error = translated.error + " at offset " + std::to_string(translated.error_offset);
        return std::nullopt;
    }
    int error_code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.pattern.data()),
                                     translated.pattern.size(), PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
                                     &error_code, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error_code, buffer, sizeof buffer);
        error = std::string(reinterpret_cast<const char*>(buffer)) + " at offset " +
                std::to_string(offset);
        return std::nullopt;
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // falls back to the interpreter when it fails
    auto compiled = std::make_shared<Code>();
    compiled->code = code;
    compiled->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(compiled->context, match_limit);
    pcre2_set_depth_limit(compiled->context, depth_limit);
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    compiled->names.assign(groups + 1, "");
    std::uint32_t name_count = 0;
    std::uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    for (std::uint32_t i = 0; i < name_count; ++i) {
        const PCRE2_SPTR entry = table + i * entry_size;
        const unsigned number = (entry[0] << 8) | entry[1];
        if (number < compiled->names.size()) {
            compiled->names[number] = reinterpret_cast<const char*>(entry + 2);
        }
    }
    return Regex(std::move(compiled), std::string(pattern));
}

namespace {

struct MatchData {
    explicit MatchData(const pcre2_code* code)
        : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};

// One match from `start`; false at the end of the matches or on a limit (then `limit_hit`).
bool match_at(const Regex::Code& code, std::string_view subject, std::size_t start,
              std::uint32_t options, MatchData& md, bool& limit_hit) {
    const int rc = pcre2_match(code.code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), start, options, md.data, code.context);
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        limit_hit = true;
        return false;
    }
    return rc > 0;
}

RegexMatch read_match(const Regex::Code& code, std::string_view subject, MatchData& md) {
    RegexMatch m;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    const std::uint32_t pairs = pcre2_get_ovector_count(md.data);
    const std::size_t groups = code.names.size();
    m.groups.resize(groups);
    for (std::size_t g = 0; g < groups && g < pairs; ++g) {
        if (ov[2 * g] != PCRE2_UNSET) {
            m.groups[g] = std::string(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
        }
    }
    m.begin = ov[0];
    m.end = ov[1];
    return m;
}

// Java's find() loop: after an empty match the next search starts one character on.
template <class Visit>
void for_each_match(const Regex::Code& code, std::string_view subject, bool& limit_hit,
                    std::size_t max_matches, Visit&& visit) {
    MatchData md(code.code);
    std::size_t start = 0;
    std::size_t count = 0;
    while (start <= subject.size() && count < max_matches) {
        if (!match_at(code, subject, start, 0, md, limit_hit)) {
            return;
        }
        RegexMatch m = read_match(code, subject, md);
        ++count;
        std::size_t next = m.end;
        if (m.end == m.begin) {
            // Step over one whole UTF-8 character.
            next = m.end + 1;
            while (next < subject.size() &&
                   (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) {
                ++next;
            }
        }
        if (!visit(std::move(m))) {
            return;
        }
        start = next;
    }
}

} // namespace

std::vector<RegexMatch> Regex::find_all(std::string_view subject, bool& limit_hit,
                                        std::size_t max_matches) const {
    std::vector<RegexMatch> matches;
    for_each_match(*code_, subject, limit_hit, max_matches, [&](RegexMatch m) {
        matches.push_back(std::move(m));
        return true;
    });
    return matches;
}

std::optional<RegexMatch> Regex::find_first(std::string_view subject, bool& limit_hit) const {
    MatchData md(code_->code);
    if (!match_at(*code_, subject, 0, 0, md, limit_hit)) {
        return std::nullopt;
    }
    return read_match(*code_, subject, md);
}

bool Regex::full_match(std::string_view subject, bool& limit_hit) const {
    MatchData md(code_->code);
    // Anchored at both ends, as Java's matches().
    if (!match_at(*code_, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md, limit_hit)) {
        return false;
    }
    return true;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement,
                               bool& limit_hit) const {
    std::string out;
    std::size_t copied = 0;
    for_each_match(*code_, subject, limit_hit, static_cast<std::size_t>(-1), [&](RegexMatch m) {
        out.append(subject.substr(copied, m.begin - copied));
        out += expand_java_replacement(replacement, m, code_->names);
        copied = m.end;
        return true;
    });
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replace_first(std::string_view subject, std::string_view replacement,
                                 bool& limit_hit) const {
    auto m = find_first(subject, limit_hit);
    if (!m) {
        return std::string(subject);
    }
    std::string out(subject.substr(0, m->begin));
    out += expand_java_replacement(replacement, *m, code_->names);
    out.append(subject.substr(m->end));
    return out;
}

std::string expand_java_replacement(std::string_view replacement, const RegexMatch& match,
                                    const std::vector<std::string>& group_names) {
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        if (c == '\\' && i + 1 < replacement.size()) {
            out += replacement[++i];
            continue;
        }
        if (c != '$' || i + 1 >= replacement.size()) {
            out += c;
            continue;
        }
        if (replacement[i + 1] == '{') {
            const auto close = replacement.find('}', i + 2);
            const std::string_view name = close == std::string_view::npos
                                              ? std::string_view()
                                              : replacement.substr(i + 2, close - i - 2);
            std::size_t group = 0;
            while (group < group_names.size() && (name.empty() || group_names[group] != name)) {
                ++group;
            }
            if (group < group_names.size() && group < match.groups.size()) {
                out += match.groups[group];
                i = close;
            } else {
                out += c;
            }
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(replacement[i + 1]))) {
            // Java reads digits while the group number they make exists.
            std::size_t group = static_cast<std::size_t>(replacement[i + 1] - '0');
            if (group >= match.groups.size()) {
                out += c;
                continue;
            }
            std::size_t j = i + 2;
            while (j < replacement.size() &&
                   std::isdigit(static_cast<unsigned char>(replacement[j]))) {
                const std::size_t longer =
                    group * 10 + static_cast<std::size_t>(replacement[j] - '0');
                if (longer >= match.groups.size()) {
                    break;
                }
                group = longer;
                ++j;
            }
            out += match.groups[group];
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace tovani::legado
