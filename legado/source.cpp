/*
 * Gives problems their printed kind names and text, compiles a source's rule programs lazily on
 * first use, and splits group text into group names.
 */
#include "legado/source.h"

#include "legado/source_programs.h"

namespace tovani::legado {

const char* problem_kind_name(ProblemKind kind) {
    switch (kind) {
    case ProblemKind::javascript:
        return "JavaScript";
    case ProblemKind::web_view:
        return "webView";
    case ProblemKind::login:
        return "login";
    case ProblemKind::font:
        return "font";
    case ProblemKind::captcha:
        return "captcha";
    case ProblemKind::browser:
        return "browser";
    case ProblemKind::proxy:
        return "proxy";
    case ProblemKind::bad_rule:
        return "rule";
    case ProblemKind::bad_field:
        return "field";
    case ProblemKind::missing:
        return "missing";
    case ProblemKind::not_text:
        return "not text";
    }
    // Reached only for a kind value outside the enumerators.
    return "problem";
}

// call_once runs the compile at most once, and concurrent callers wait until programs_ is set. If
// compiling throws, the flag stays unset and a later call tries again.
const SourcePrograms& Source::compiled() const {
    std::call_once(compile_once_, [this] {
        std::vector<Problem> ignored; // import has listed them
        programs_ = compile_source_programs(fields, ignored);
    });
    return *programs_;
}

// Empty parts drop their connector. For example, bad_rule with field "ruleSearch.name" and detail
// "x" gives "rule in ruleSearch.name: x".
std::string Problem::text() const {
    std::string out = problem_kind_name(kind);
    if (!field.empty()) {
        out += " in " + field;
    }
    if (!detail.empty()) {
        out += ": " + detail;
    }
    return out;
}

// The full-width comma and semicolon are three UTF-8 bytes each and are matched as byte sequences.
// For example, " a ,b，；c" gives "a", "b", "c": the empty piece between the two full-width marks is
// trimmed to nothing and dropped by flush.
std::vector<std::string> source_groups(std::string_view group) {
    std::vector<std::string> groups;
    std::string current;
    auto flush = [&] {
        const auto first = current.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const auto last = current.find_last_not_of(" \t\r\n");
            groups.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    for (std::size_t i = 0; i < group.size();) {
        if (group[i] == ',' || group[i] == ';') {
            flush();
            ++i;
        } else if (group.substr(i, 3) == "，" || group.substr(i, 3) == "；") {
            flush();
            i += 3;
        } else {
            current += group[i++];
        }
    }
    flush();
    return groups;
}

} // namespace tovani::legado
