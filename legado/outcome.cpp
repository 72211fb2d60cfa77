/*
 * Turns failures into text: each failure kind maps to a short English name, and a failure's text
 * joins that name with the source and whichever of step, field and detail are non-empty.
 */
#include "legado/outcome.h"

namespace tovani::legado {

const char* failure_kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::unreachable:
        return "unreachable";
    case FailureKind::timed_out:
        return "timed out";
    case FailureKind::http_error:
        return "HTTP error";
    case FailureKind::too_large:
        return "too large";
    case FailureKind::redirect_loop:
        return "redirect loop";
    case FailureKind::bad_url:
        return "bad URL";
    case FailureKind::no_match:
        return "no match";
    case FailureKind::empty_content:
        return "empty content";
    case FailureKind::rule_failed:
        return "rule failed";
    case FailureKind::not_runnable:
        return "not runnable";
    case FailureKind::script_failed:
        return "script failed";
    case FailureKind::cancelled:
        return "cancelled";
    }
    // Reached only for a value outside the listed kinds.
    return "failed";
}

std::string Failure::text() const {
    std::string out = failure_kind_name(kind);
    out += ": source " + source;
    // Empty parts are skipped along with their separators, e.g. kind timed_out, source S, no step
    // or field and detail d give "timed out: source S: d".
    if (!step.empty()) {
        out += ", " + step;
    }
    if (!field.empty()) {
        out += ", " + field;
    }
    if (!detail.empty()) {
        out += ": " + detail;
    }
    return out;
}

} // namespace tovani::legado
