/*
 * Turns fetch results into Outcome values and words for the user. fetch_outcome classifies
 * transport failures and HTTP statuses; page_does_not_fit tells a challenge page from a page whose
 * layout no longer fits the rule; the text helpers join a source label, host, outcome words and
 * reason into one message. outcome_name gives fixed English names, outcome_words the user-facing
 * phrases.
 */
#include "sources/outcome.h"

#include "text/text_helpers.h"

namespace tovani {
namespace {

// A challenge page is a small page of its own; a real book or chapter page is larger.
constexpr std::size_t challenge_page_limit = 16 * 1024;

} // namespace

const char* outcome_name(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::ok:
        return "ok";
    case OutcomeKind::no_match:
        return "no match";
    case OutcomeKind::unreachable:
        return "unreachable";
    case OutcomeKind::certificate:
        return "certificate";
    case OutcomeKind::bad_response:
        return "bad response";
    case OutcomeKind::http_error:
        return "HTTP error";
    case OutcomeKind::blocked:
        return "blocked";
    case OutcomeKind::layout_changed:
        return "layout changed";
    case OutcomeKind::unsupported:
        return "unsupported";
    case OutcomeKind::not_runnable:
        return "not runnable";
    case OutcomeKind::script_failed:
        return "script failed";
    case OutcomeKind::file_failed:
        return "file failed";
    case OutcomeKind::shelf_failed:
        return "shelf failed";
    case OutcomeKind::cancelled:
        return "cancelled";
    }
    // Reached only for a value outside the enum.
    return "unknown";
}

Outcome fetch_outcome(const FetchedPage& page) {
    if (page.failure != FetchFailure::none) {
        // libcurl's words say what happened ("Operation timed out after 60000 milliseconds").
        const OutcomeKind kind =
            page.failure == FetchFailure::certificate ? OutcomeKind::certificate
            : page.failure == FetchFailure::too_large || page.failure == FetchFailure::bad_response
                ? OutcomeKind::bad_response
                : OutcomeKind::unreachable;
        return {kind, page.status,
                page.reason.empty() ? fetch_failure_name(page.failure) : page.reason};
    }
    const int s = page.status;
    // Checked before the range test, so a 503 counts as blocked, not as an HTTP error.
    if (s == 403 || s == 429 || s == 503) {
        return {OutcomeKind::blocked, s, "HTTP " + std::to_string(s)};
    }
    // Status 0 with a body is a fetcher that knows no status (a test fixture): a page.
    if (s != 0 && (s < 200 || s >= 300)) {
        return {OutcomeKind::http_error, s, "HTTP " + std::to_string(s)};
    }
    return {OutcomeKind::ok, s, {}};
}

bool looks_like_challenge(const SourceRule& rule, std::string_view page_text) {
    // A page over 16 KiB is never taken for a challenge, even when it contains a marker.
    if (page_text.size() > challenge_page_limit) {
        return false;
    }
    for (const std::string& marker : rule.challenge_markers) {
        // Empty markers are skipped because they would match every page.
        if (!marker.empty() && contains_text(page_text, marker, true)) {
            return true;
        }
    }
    return false;
}

Outcome page_does_not_fit(const SourceRule& rule, std::string_view page_text, std::string what) {
    if (looks_like_challenge(rule, page_text)) {
        // Status 0 because the page itself arrived with a usable status; only its content is at
        // issue.
        return {OutcomeKind::blocked, 0, "人机验证页面"};
    }
    return {OutcomeKind::layout_changed, 0, std::move(what)};
}

std::string source_label(const BookSource& source) {
    static const char* const builtin[] = {"书源一", "书源二", "书源三", "书源四",
                                          "书源五", "书源六", "书源七", "书源八"};
    if (source.is_builtin()) {
        // Built-in sources take a fixed label indexed by id − 1 (id 3 takes the third); others use
        // their rule's name.
        return builtin[source.id() - 1];
    }
    return source.rule.name;
}

std::string outcome_words(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::ok:
        return "正常";
    case OutcomeKind::no_match:
        return "没有找到结果";
    case OutcomeKind::unreachable:
        return "无法连接";
    case OutcomeKind::certificate:
        return "网站的证书无法验证";
    case OutcomeKind::bad_response:
        return "网站的回应无法使用";
    case OutcomeKind::http_error:
        return "网站出错";
    case OutcomeKind::blocked:
        return "网站拒绝访问";
    case OutcomeKind::layout_changed:
        return "页面与书源规则不符";
    case OutcomeKind::unsupported:
        return "书源不支持";
    case OutcomeKind::not_runnable:
        return "书源需要本程序没有的功能";
    case OutcomeKind::script_failed:
        return "书源的脚本出错";
    case OutcomeKind::file_failed:
        return "无法读写文件";
    case OutcomeKind::shelf_failed:
        return "书架出错";
    case OutcomeKind::cancelled:
        return "已取消";
    }
    // Reached only for a value outside the enum.
    return {};
}

std::string outcome_text(const Outcome& outcome) {
    std::string text = outcome_words(outcome.kind);
    if (!outcome.reason.empty()) {
        // A full-width colon joins the words and the reason; with no reason the words stand alone.
        text += std::string("：") + outcome.reason;
    }
    return text;
}

std::string failure_text(const BookSource& source, const Outcome& outcome) {
    // Label, host in full-width parentheses, then the outcome text.
    return source_label(source) + "（" + source.host + "）" + outcome_text(outcome);
}

} // namespace tovani
