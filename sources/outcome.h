#pragma once
// What became of asking a site for something: the answer, or the kind of failure and its
// details. The core returns these; each front end puts them into its own words.

#include <string>
#include <string_view>

#include "sources/book_source.h"

namespace tovani {

enum class OutcomeKind {
    ok,
    no_match,       ///< the site answered and nothing matched (a search without results)
    unreachable,    ///< no answer: name lookup, connect, TLS, time-out, a broken connection
    certificate,    ///< the site's certificate failed verification (someone may be in between)
    bad_response,   ///< an answer that cannot be used: too large, headers or coding unreadable
    http_error,     ///< an answer with an error status other than a refusal
    blocked,        ///< 403, 429 or 503, or a bot-check page instead of the one asked for
    layout_changed, ///< the page came but the rule's markers or patterns found nothing on it
    unsupported,    ///< the source cannot be asked this: a keyword its charset cannot hold
    not_runnable,   ///< the source needs what this build lacks: JavaScript, a browser, a login
    script_failed,  ///< a script of the source threw, timed out or asked for the unsupported
    // Failures on this machine, not the site's:
    file_failed,  ///< a file or folder could not be written or read (the system's reason)
    shelf_failed, ///< the bookshelf database failed (locked, read-only, corrupt)
    cancelled,    ///< the user stopped it
};

struct Outcome {
    OutcomeKind kind = OutcomeKind::ok;
    int http_status = 0; ///< of the page concerned, when one arrived
    std::string reason;  ///< the details (libcurl's words, the marker missing)

    bool ok() const { return kind == OutcomeKind::ok; }
    /// The site itself failed: unreachable, an error status or a refusal.
    bool site_failed() const {
        return kind == OutcomeKind::unreachable || kind == OutcomeKind::http_error ||
               kind == OutcomeKind::blocked || kind == OutcomeKind::certificate ||
               kind == OutcomeKind::bad_response;
    }
    /// This machine failed: a file, a folder or the shelf.
    bool machine_failed() const {
        return kind == OutcomeKind::file_failed || kind == OutcomeKind::shelf_failed;
    }
    bool operator==(const Outcome&) const = default;
};

/// A value, or why there is none (`value` is then default-made).
template <class T> struct Result {
    T value{};
    Outcome outcome{};
    bool ok() const { return outcome.ok(); }
};

/// Short English name of a kind: "ok", "no match", "unreachable", "certificate",
/// "bad response", "HTTP error", "blocked",
/// "layout changed", "unsupported", "not runnable", "script failed", "file failed",
/// "shelf failed", "cancelled".
const char* outcome_name(OutcomeKind kind);

/// What the fetch alone says: unreachable when no answer came, blocked for 403, 429 and 503,
/// an HTTP error for any other status outside 2xx (and 3xx left over), else ok; whether an ok
/// page fits the rule is for the adapter to judge.
Outcome fetch_outcome(const FetchedPage& page);

/// Whether a page that lacks the rule's markers is a bot check rather than a page of
/// another layout: small, and holding one of the rule's challenge words.
bool looks_like_challenge(const SourceRule& rule, std::string_view page_text);

/// The outcome for a page that came but does not fit the rule: blocked when it looks like a
/// challenge, else layout changed with `what` as the reason.
Outcome page_does_not_fit(const SourceRule& rule, std::string_view page_text, std::string what);

/// The outcome in Chinese: its kind's words, then "：" and the reason when there is one.
std::string outcome_text(const Outcome& outcome);

/// A few Chinese words for a kind: "无法连接", "网站拒绝访问", "页面与书源规则不符", …
std::string outcome_words(OutcomeKind kind);

/// The label of a source: 书源一 … 书源八 for the built-in ids, the rule's name for others.
std::string source_label(const BookSource& source);

/// One line for people naming the source, its host and what went wrong, e.g.
/// "书源二（127.0.0.1:18082）无法连接：Connection refused".
std::string failure_text(const BookSource& source, const Outcome& outcome);

} // namespace tovani
