#pragma once
// Evaluating compiled rules (rule_program.h) on a page or an item of it: list, string and
// string-list evaluation, URL mode, entity decoding (§4.10). One evaluator per page: the page
// is parsed once and every field of every item queries the same document.
//
// Not thread-safe: one evaluator runs on one thread at a time (several pages may be evaluated
// on several threads, each with its own evaluator).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "legado/outcome.h"
#include "legado/page.h"
#include "legado/rule_program.h"
#include "legado/script_engine.h"
#include "legado/variables.h"

namespace tovani::legado {

/// An element of a parsed document, kept alive with it.
struct NodeRef {
    std::shared_ptr<const html::Document> document{};
    html::Node node{};
};

/// A JSON value inside a parsed value, kept alive with it.
struct JsonRef {
    std::shared_ptr<const json::Json> root{};
    const json::Json* value = nullptr;
};

/// The groups of one AllInOne match: group 0 is the whole match.
using Groups = std::vector<std::string>;

/// One item of a list rule: an element, a JSON value, an AllInOne match, a string, or a value
/// a script returned (a map of a JS object).
using Item = std::variant<std::string, NodeRef, JsonRef, Groups, ScriptValue>;

/// Reports what scripts of rules did, for the debug trace.
using ScriptTrace = std::function<void(std::string_view field, std::string_view code,
                                       std::string_view input, std::string_view output)>;

/// Everything a rule's scripts and variables reach beyond the page.
struct EvalServices {
    ScriptEngines* scripts = nullptr; ///< null or without a factory: scripts are not runnable
    ScriptHost* java = nullptr;
    SourceHost* source = nullptr;
    CookieHost* cookie = nullptr;
    CacheHost* cache = nullptr;
    RecordHost* book = nullptr;
    RecordHost* chapter = nullptr;
    std::string library_key{};
    std::string library_code{};
    std::chrono::milliseconds script_time_limit{10000};
    VariableScope variables{};
    std::optional<std::string> next_chapter_url{};
    ScriptTrace trace{};
    /// Names failures: the source and the operation step ("TOC page 2").
    std::string source_label{};
    std::string step_label{};
};

/// How a string rule is finished.
struct StringOptions {
    bool url = false;            ///< URL mode: first value (Default/CSS), resolved, blank → base
    bool decode_entities = true; ///< HTML 4 references decoded when the result holds "&"
};

class RuleEvaluator : public RuleHost {
public:
    /// Evaluates on `page` (which must outlive the evaluator); the page is the content and its
    /// final URL the base until told otherwise.
    RuleEvaluator(std::shared_ptr<const Page> page, EvalServices services);
    ~RuleEvaluator() override;

    const Page& page() const { return *page_; }
    EvalServices& services() { return services_; }

    /// The page itself becomes the content; unprefixed steps read JSON when it is JSON.
    void use_page();
    /// An item becomes the content. Unprefixed steps keep the JSON decision made for the page
    /// (list fields are read as the page was), unless `json_mode` says otherwise.
    void use_item(Item item, std::optional<bool> json_mode = std::nullopt);
    /// Text becomes the content, as java.setContent does.
    void use_text(std::string text);

    const std::string& base_url() const { return base_url_; }
    void set_base_url(std::string url) { base_url_ = std::move(url); }
    /// Whether unprefixed steps run as JSONPath.
    bool json_mode() const { return json_mode_; }

    /// A list rule's items (reversal for a leading "-" is the caller's).
    Outcome<std::vector<Item>> get_elements(const RuleProgram& rule, std::string_view field);
    /// A single-element rule (init, java.getElement): the first element, a JSONPath's value
    /// itself (an object too), the first AllInOne match; nullopt when there is none.
    Outcome<std::optional<Item>> get_element(const RuleProgram& rule, std::string_view field);
    /// A string rule, multiple values joined with "\n".
    Outcome<std::string> get_string(const RuleProgram& rule, std::string_view field,
                                    const StringOptions& options = {});
    /// A string-list rule; in URL mode every value is resolved, empties and duplicates dropped.
    Outcome<std::vector<std::string>> get_string_list(const RuleProgram& rule,
                                                      std::string_view field, bool url = false);

    /// The content as the text a script's `src` sees.
    std::string content_text() const;

    // RuleHost: what scripts call back.
    ScriptOutcome get_string(std::string_view rule, const ScriptValue* context,
                             bool is_url) override;
    ScriptOutcome get_string_list(std::string_view rule, const ScriptValue* context,
                                  bool is_url) override;
    ScriptOutcome get_element(std::string_view rule) override;
    ScriptOutcome get_elements(std::string_view rule) override;
    void set_content(const ScriptValue& content, std::string_view base_url) override;
    void set_base_url(std::string_view url) override { base_url_ = std::string(url); }
    void put(std::string_view key, std::string_view value) override;
    std::string get(std::string_view key) override;
    ScriptOutcome refresh_toc_url() override;
    ScriptOutcome re_get_book() override;

    struct Value;

private:
    Outcome<Value> run(const RuleProgram& rule, int want, std::string_view field);
    Outcome<Value> run_step(const RuleStep& step, Value input, int want, std::string_view field);
    Failure failure(FailureKind kind, std::string_view field, std::string detail) const;
    std::shared_ptr<const RuleProgram> compile_cached(std::string_view rule, RuleShape shape);

    std::shared_ptr<const Page> page_;
    EvalServices services_;
    std::optional<Item> item_;        ///< none: the page is the content
    std::vector<Item> content_items_; ///< {*item_}, what the first step of a rule reads
    std::optional<std::string> text_content_;
    bool json_mode_ = false;
    std::string base_url_;
    std::map<std::pair<std::string, int>, std::shared_ptr<const RuleProgram>, std::less<>>
        script_rules_;
    int depth_ = 0;
};

/// Item text as Legado's toString gives it (an element's outer HTML, a JSON value's text).
std::string item_text(const Item& item);

} // namespace tovani::legado
