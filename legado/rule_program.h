#pragma once
// A rule string compiled once into a program: its steps (script or rule), each step's mode,
// puts, template, regex part and the compiled selectors, XPaths, JSONPaths and regexes of its
// engine. Programs are immutable and shared between threads; evaluation (rule_eval.h) takes a
// program and a context.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "html/selector.h"
#include "html/tags.h"
#include "html/xpath.h"
#include "legado/index_selection.h"
#include "legado/regex.h"
#include "json/json_path.h"

namespace tovani::legado {

struct RuleProgram;

/// How a field reads its rule: a list of items (bookList, chapterList, init), or strings.
enum class RuleShape { list, value };

/// The engine a rule step runs in.
enum class StepMode {
    script, ///< `<js>…</js>` or `@js:`
    css,    ///< `@CSS:`
    jsoup,  ///< the Default syntax (`@@` or unprefixed)
    xpath,  ///< `@XPath:` or a leading "/"
    json,   ///< `@Json:`, `$.`, `$[`, or any unprefixed step on a JSON page
    regex,  ///< AllInOne list (`:`), and the `$n` field templates that read its groups
};

/// The separator a rule part was split on (§4.3); the first one outside brackets decides.
enum class Combinator { none, all, first, interleave };

/// A piece of a template step or of script code with `{{…}}` substitutions.
struct TemplatePiece {
    enum class Kind {
        literal,
        rule,   ///< `{{@…}}`, `{{$.…}}`, `{{//…}}`: a rule on the current page or item
        script, ///< `{{…}}` otherwise: JavaScript with `result` = the step input
        group,  ///< `$1`…`$99`: a group of an AllInOne match
        get,    ///< `@get:{key}`
    };
    Kind kind = Kind::literal;
    std::string text{}; ///< literal text, script code, or the variable's key
    int group = 0;
    std::shared_ptr<const RuleProgram> rule{};
};
using Template = std::vector<TemplatePiece>;

/// `##regex##replacement[###]`.
struct RegexPart {
    Template pattern{};
    Template replacement{};
    /// Compiled when the pattern is plain text and compiles; otherwise compiled (or found
    /// invalid, then used as literal text) at run time.
    std::optional<Regex> regex{};
    bool invalid = false;    ///< the plain pattern does not compile: a literal replace
    bool first_only = false; ///< `###`: only the first match, replaced
};

/// One segment of the Default syntax: a selector with an optional index suffix.
struct JsoupSegment {
    enum class Kind { by_class, by_whole_class, by_tag, by_id, by_own_text, children, css };
    Kind kind = Kind::css;
    std::string name{};                      ///< the class, tag, id or text searched for
    html::Atom tag = html::tag::known_count; ///< by_tag: the known tag's atom, if it is one
    std::optional<html::Selector> css{};
    std::optional<IndexSelection> index{};
};

/// A Default-syntax rule between combinators: selecting segments and, in string rules, the
/// extractor (text, textNodes, ownText, html, all, or an attribute name).
struct JsoupRule {
    std::vector<JsoupSegment> segments{};
    std::string extractor{}; ///< empty in list rules
};

/// An `@CSS:` rule: a pure jsoup selector and, in string rules, the text after the last "@".
struct CssRule {
    std::optional<html::Selector> selector{}; ///< none: the context itself
    std::string extractor{};
};

/// A JSONPath rule, or a text with `{$.path}` embeddings.
struct JsonRule {
    std::optional<json::JsonPath> path{};
    /// Literal text and embedded paths in turn (literal, path, literal, …) when the text
    /// holds `{$.`; empty otherwise.
    std::vector<std::pair<std::string, std::optional<json::JsonPath>>> embedded{};
};

template <class Rule> struct Combined {
    Combinator op = Combinator::none;
    std::vector<Rule> parts{};
};

/// The JSONPath reading of an unprefixed step, compiled on first use on a JSON page: most
/// unprefixed steps never meet one, and compiling both readings of every rule at import would
/// double the memory the rules of a large collection take.
struct LazyJsonReading {
    std::string text{};
    std::mutex mutex{};
    bool compiled = false;
    Combined<JsonRule> json{};
    std::string error{};
};

struct RuleStep {
    StepMode mode = StepMode::jsoup;
    /// Unprefixed: runs as JSONPath when the content is JSON, in `mode` otherwise.
    bool auto_json = false;
    std::string text{}; ///< the step after its prefix and puts are removed
    std::vector<std::pair<std::string, std::shared_ptr<const RuleProgram>>> puts{};
    /// The rule part holds `{{…}}`, `@get:{…}` or `$n`: its output is the substituted text.
    bool is_template = false;
    Template rule_template{};
    Template script{}; ///< a script step's code, with `{{…}}` substituted before it runs
    std::optional<RegexPart> regex{};
    Combined<JsoupRule> jsoup{};
    Combined<CssRule> css{};
    Combined<html::XPath> xpath{};
    Combined<JsonRule> json{};                    ///< a JSONPath step's
    std::shared_ptr<LazyJsonReading> lazy_json{}; ///< an auto_json step's JSONPath reading
    std::vector<Regex> all_in_one{};              ///< chained AllInOne regexes
    /// The non-JSON reading of an auto_json step does not compile: its error, raised if the
    /// step ever runs on a page that is not JSON.
    std::string non_json_error{};
};

/// The JSONPath parts a step runs on a JSON page (compiling an auto_json step's reading on
/// first use); `error` is set when that reading does not compile. Thread-safe.
const Combined<JsonRule>& json_reading(const RuleStep& step, std::string& error);

struct RuleProgram {
    std::string text{}; ///< the rule as written
    RuleShape shape = RuleShape::value;
    std::vector<RuleStep> steps{};
    bool reverse = false;    ///< list rules: a leading "-"
    bool all_in_one = false; ///< list rules and init: a leading ":"
    bool needs_script = false;

    bool empty() const { return steps.empty(); }
};

/// What compiling may be told about the rule's place.
struct CompileContext {
    /// The section's list rule (or init) is AllInOne: non-script steps are `$n` templates.
    bool regex_fields = false;
};

/// A compiled rule, or why it does not compile (message naming the step and offset).
struct CompiledRule {
    std::shared_ptr<const RuleProgram> program{};
    std::string error{};
    /// What compiles but will not do what it says (a `##` regex that does not compile and is
    /// used as literal text).
    std::vector<std::string> warnings{};

    bool ok() const { return error.empty(); }
};

/// Compiles `text` once. A blank text gives an empty program.
CompiledRule compile_rule(std::string_view text, RuleShape shape,
                          const CompileContext& context = {});

} // namespace tovani::legado
