#pragma once
// Evaluating a URL rule up to the URL text and its options: script pieces with a running
// `result`, `{{expr}}`, page lists `<a,b,c>`, and the split at the options object.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "legado/outcome.h"
#include "legado/script_engine.h"
#include "legado/url_options.h"

namespace tovani::legado {

struct UrlTemplateInputs {
    std::optional<std::string> key{}; ///< the search keyword (search only)
    std::optional<int> page{};        ///< the page, from 1 (search and explore only)
    /// Runs script code with the request bindings and `result` = the URL so far. Empty when
    /// there is no script engine: script pieces then fail as not runnable, and `{{expr}}`
    /// takes the small evaluator of mini_expr.h.
    std::function<ScriptOutcome(std::string_view code, std::string_view result)> run_script{};
};

struct EvaluatedUrl {
    std::string text{}; ///< the whole evaluated rule, ",{options}" included
    std::string url{};  ///< the part before the options, not yet resolved
    UrlOptions options{};
};

/// §2.1 steps 1–4 on `rule`. A failure names what could not run (its source, step and field
/// are left for the caller).
Outcome<EvaluatedUrl> evaluate_url_template(std::string_view rule, const UrlTemplateInputs& in);

/// Every `<a,b,c>` replaced by item page-1, or the last item past the end.
std::string apply_page_lists(std::string_view text, int page);

/// Whether `rule` needs a script engine: script pieces, or `{{expr}}` beyond key, page and
/// integer arithmetic.
bool url_rule_needs_script(std::string_view rule);

} // namespace tovani::legado
