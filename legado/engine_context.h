#pragma once
// What the operations of the engine share (not part of the public API): the per-source state,
// one operation's context with its fetches and evaluators, and the readers of book lists and
// book pages that search, explore and book info have in common.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "legado/engine.h"
#include "legado/rate.h"
#include "legado/rule_eval.h"
#include "legado/source_programs.h"
#include "legado/url_template.h"

namespace tovani::legado {

struct Engine::SourceState {
    explicit SourceState(RateSpec spec) : rate(spec) {}
    RateLimiter rate;
    VariableStore variables; ///< source.put / the source level of @put
    std::mutex mutex;
    std::string login_header; ///< source.putLoginHeader, JSON text
    std::mutex library_mutex;
    std::optional<std::string> library; ///< jsLib's files, fetched once
};

struct OperationHosts;

/// One operation on one source.
struct Engine::Context {
    const EngineOptions& options;
    const Source& source;
    std::shared_ptr<SourceState> state;
    std::string step;
    /// The book of book info, TOC and content (scripts see it as `book`); null in search and
    /// explore, where each result being built is bound instead.
    const Book* book = nullptr;
    bool book_writable = false; ///< book info and TOC may change the book's fields
    /// What scripts reach; made by the first hosts() call, shared by copies made after it. The
    /// hosts refer to the context that made them, which outlives its copies (they run inside
    /// the operation).
    mutable std::shared_ptr<OperationHosts> hosts_made{};

    OperationHosts& hosts() const;
    /// The bindings every script of this operation shares: java (the ScriptHost), source,
    /// cookie, cache and the operation's book.
    ScriptBindings script_bindings(JavaRole role) const;
    /// Runs `code` of `field` on this thread's engine; a failure names the source and field.
    Outcome<ScriptValue> run_script(std::string_view code, ScriptBindings bindings,
                                    std::string_view field) const;
    /// Code that may be bare JS or `@js:`/`<js>` pieces chained by `result` (header,
    /// exploreUrl, loginCheckJs).
    Outcome<ScriptValue> run_code(std::string_view text, ScriptBindings bindings,
                                  std::string_view field) const;
    bool scripts_available() const { return options.scripts && options.scripts->available(); }
    /// The source's jsLib as JS text: the text itself, or the files of a name → URL map.
    std::string library_code() const;

    Failure fail(FailureKind kind, std::string_view field, std::string detail,
                 int http_status = 0) const;
    void trace(TraceEvent event) const;

    /// §2.1 steps 1–4 of a URL rule; key and page only for search and explore.
    /// `base` is what scripts see as baseUrl (the source's URL when empty).
    Outcome<EvaluatedUrl> evaluate_url(std::string_view rule, std::string_view field,
                                       std::optional<std::string> key = std::nullopt,
                                       std::optional<int> page = std::nullopt,
                                       VariableStore* scratch = nullptr,
                                       std::string_view base = {}) const;
    /// Resolves against `base`, applies the options, sends (with retries, cookies, rate limit)
    /// and decodes the answer.
    Outcome<std::shared_ptr<const Page>> fetch(const EvaluatedUrl& url, std::string_view base,
                                               std::string_view field) const;
    /// A URL a rule produced (bookUrl, tocUrl, a chapter or next page), evaluated and fetched.
    Outcome<std::shared_ptr<const Page>> fetch_url(std::string_view url, std::string_view base,
                                                   std::string_view field) const;
    /// The first fetch of an operation: fetch(), then the source's loginCheckJs on the answer.
    Outcome<std::shared_ptr<const Page>> fetch_first(const EvaluatedUrl& url, std::string_view base,
                                                     std::string_view field) const;
    Outcome<std::shared_ptr<const Page>>
    fetch_url_first(std::string_view url, std::string_view base, std::string_view field) const;
    /// The source's header: its JSON, or what its script returns.
    Outcome<HeaderList> source_headers() const;

    /// Services for an evaluator of this operation, with the given variable scope.
    EvalServices services(VariableScope scope) const;
};

/// Reads a book-list page (search or explore, steps 2–6 of §3.1). `evaluated_url` is the URL
/// text the page was asked for (the book URL of the empty-list fallback).
Outcome<std::vector<SearchRow>>
read_book_list(const Engine::Context& context, const ListPrograms& programs,
               std::string_view section, std::shared_ptr<const Page> page,
               std::string_view evaluated_url, const VariableStore& scratch,
               bool check_book_url_pattern);

/// Reads a book page into `book` (§3.3 steps 2–4) and returns its details.
Outcome<BookDetails> read_book_page(const Engine::Context& context,
                                    std::shared_ptr<const Page> page, Book& book);

/// A string field that only decorates: when it cannot run here it is "" and the operation goes
/// on (noted in the trace); other failures are the operation's.
Outcome<std::string> decorative_string(const Engine::Context& context, RuleEvaluator& evaluator,
                                       const RuleProgram& program, std::string_view field,
                                       const StringOptions& options = {});

/// `name` and `author` as search and book info clean them.
std::string clean_name(std::string_view name);
std::string clean_author(std::string_view author);
/// A pure integer as "N字", or "X.X万字" above 10000; anything else as it is.
std::string format_word_count(std::string_view count);
/// Truthy unless blank, "null", or false/no/not/0 in any case (isVolume, isVip, isPay).
bool truthy_flag(std::string_view value);

} // namespace tovani::legado
