/*
 * Evaluates a URL rule into its final text in four passes over one string. First, script pieces
 * run in order, each given the text so far as `result`. Next, `{{expr}}` spans are filled by the
 * mini evaluator, or else by the script callback, and `<a,b,c>` page lists are resolved when a
 * page is given. Last, the text is split at its options. Failures carry their kind and at most 80
 * characters of the offending code, and url_rule_needs_script checks the same constructs without
 * running anything.
 */
#include "legado/url_template.h"

#include <algorithm>

#include "legado/mini_expr.h"
#include "legado/script_steps.h"
#include "legado/text_util.h"

namespace tovani::legado {

namespace {

// A value a script gave, as text in a URL: JavaScript prints integral numbers without ".0".
std::string url_text(const ScriptValue& value) {
    if (const double* d = value.number()) {
        return js_number_text(*d);
    }
    return script_value_text(value);
}

// The detail joins the failure's name and text with the first 80 characters of the code, so a long
// script does not swamp the message.
Failure script_failure(const ScriptFailure& f, std::string_view code) {
    return Failure{.kind = script_failure_kind(f.kind),
                   .detail = std::string("JavaScript ") + script_failure_name(f.kind) + ": " +
                             f.detail + " [" + std::string(code.substr(0, 80)) + "]"};
}

// Used when a rule holds script but no run_script callback was given.
Failure no_engine(std::string_view code) {
    return Failure{.kind = FailureKind::not_runnable,
                   .detail =
                       "JavaScript needs a script engine: " + std::string(code.substr(0, 80))};
}

} // namespace

// Each '<' is paired with the next '>' and the text between is split on ','; an unpaired '<'
// copies the rest unchanged. Example: "p<1,5,9>" with page 2 gives "p5", page 7 gives "p9", and
// page 0 gives "p1".
std::string apply_page_lists(std::string_view text, int page) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto open = text.find('<', pos);
        const auto close = open == std::string_view::npos ? open : text.find('>', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, open - pos));
        const auto items = split(text.substr(open + 1, close - open - 1), ",");
        const std::size_t index =
            page >= 1 ? std::min<std::size_t>(static_cast<std::size_t>(page) - 1, items.size() - 1)
                      : 0;
        out.append(items[index]);
        pos = close + 1;
    }
}

Outcome<EvaluatedUrl> evaluate_url_template(std::string_view rule, const UrlTemplateInputs& in) {
    // 1. script pieces with a running result
    std::string result;
    // A non-blank literal replaces the running result rather than appending to it, so earlier
    // pieces survive only where the literal writes "@result"; blank literals leave the result
    // alone.
    for (const auto& piece : split_script_pieces(rule)) {
        if (piece.script) {
            if (!in.run_script) {
                return no_engine(piece.text);
            }
            ScriptOutcome outcome = in.run_script(piece.text, result);
            if (!outcome.ok()) {
                return script_failure(outcome.failure(), piece.text);
            }
            result = url_text(outcome.result());
        } else if (std::string_view literal = trim(piece.text); !literal.empty()) {
            result = replace_all(literal, "@result", result);
        }
    }
    // 2. {{expr}}: always a script in URLs, closed by the first "}}"
    std::string expanded;
    std::size_t pos = 0;
    while (true) {
        // Searching `result` rather than the rule also expands braces a script produced; a "{{"
        // with no later "}}" is copied as is.
        const auto open = result.find("{{", pos);
        const auto close = open == std::string::npos ? open : result.find("}}", open + 2);
        if (close == std::string::npos) {
            expanded.append(result, pos);
            break;
        }
        expanded.append(result, pos, open - pos);
        const std::string_view expr = std::string_view(result).substr(open + 2, close - open - 2);
        // key, page and their arithmetic give the same text without an engine, far faster
        if (auto value = eval_mini_expr(expr, {.key = in.key, .page = in.page})) {
            expanded += *value;
        } else if (in.run_script) {
            // The script sees the whole text from step 1 as `result`, not the part expanded so
            // far.
            ScriptOutcome outcome = in.run_script(expr, result);
            if (!outcome.ok()) {
                return script_failure(outcome.failure(), expr);
            }
            expanded += url_text(outcome.result());
        } else {
            return no_engine(expr);
        }
        pos = close + 2;
    }
    // 3. page lists, for search and explore
    if (in.page) {
        // Without a page, "<a,b>" stays literal text.
        expanded = apply_page_lists(expanded, *in.page);
    }
    // 4. options
    EvaluatedUrl evaluated;
    // Only the url is trimmed; `text` keeps the whole expanded rule, options and blanks included.
    auto [url, options] = split_url_options(expanded);
    evaluated.url = std::string(trim(url));
    evaluated.options = parse_url_options(options);
    evaluated.text = std::move(expanded);
    return evaluated;
}

// Walks the same constructs as evaluate_url_template without running them: any script piece, any
// `{{expr}}` the mini evaluator rejects, or a js entry in the options answers yes.
bool url_rule_needs_script(std::string_view rule) {
    if (has_script_piece(rule)) {
        return true;
    }
    std::size_t pos = 0;
    while (true) {
        const auto open = rule.find("{{", pos);
        const auto close = open == std::string_view::npos ? open : rule.find("}}", open + 2);
        if (close == std::string_view::npos) {
            break;
        }
        if (!mini_expr_supported(rule.substr(open + 2, close - open - 2))) {
            return true;
        }
        pos = close + 2;
    }
    const auto [url, options] = split_url_options(rule);
    return !parse_url_options(options).js.empty();
}

} // namespace tovani::legado
