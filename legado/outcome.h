#pragma once
// What became of an operation on a source: its values, or a failure with a kind and a detail
// that names the source, the step and the rule field. The engine returns these; each front end
// puts them into its own words.

#include <string>
#include <utility>
#include <variant>

namespace tovani::legado {

enum class FailureKind {
    unreachable,   ///< no answer: name lookup, connect, TLS, broken connection
    timed_out,     ///< a time limit ran out (request, script, the operation)
    http_error,    ///< an answer with an error status and nothing the rules could read
    too_large,     ///< a page past the size cap
    redirect_loop, ///< redirects without end
    bad_url,       ///< a rule gave a URL that cannot be fetched
    no_match,      ///< the page came but a list rule found nothing (no results, no chapters)
    empty_content, ///< 内容为空: a chapter whose content rule gave nothing
    rule_failed,   ///< a rule could not be evaluated (bad regex, backtracking limit, JSONPath
                   ///< on a page that is not JSON)
    not_runnable,  ///< the source needs something this build lacks (JavaScript, a browser)
    script_failed, ///< a script threw, timed out or is unsupported
    cancelled,     ///< the caller gave up
};

/// Short English name: "unreachable", "timed out", "HTTP error", "no match", ...
const char* failure_kind_name(FailureKind kind);

struct Failure {
    FailureKind kind = FailureKind::rule_failed;
    std::string source{}; ///< the source's name (or URL)
    std::string step{};   ///< "search", "book info", "TOC page 2", "content page 1", "explore"
    std::string field{};  ///< "ruleToc.chapterList", "searchUrl", "" when no rule is concerned
    std::string detail{}; ///< what happened, in the engine's words (URL, status, error)
    int http_status = 0;  ///< of the page concerned, when one arrived

    /// "no match: source 笔趣阁, TOC page 1, ruleToc.chapterList: <detail>".
    std::string text() const;
};

/// Exactly one of a value or a failure.
template <class T> class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(Failure failure) : value_(std::move(failure)) {}

    bool ok() const { return value_.index() == 0; }
    const T& value() const& { return std::get<0>(value_); }
    T& value() & { return std::get<0>(value_); }
    T&& value() && { return std::get<0>(std::move(value_)); }
    const Failure& failure() const { return std::get<1>(value_); }
    Failure& failure() { return std::get<1>(value_); }

private:
    std::variant<T, Failure> value_;
};

} // namespace tovani::legado
