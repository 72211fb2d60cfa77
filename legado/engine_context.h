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
};

/// One operation on one source.
struct Engine::Context {
    const EngineOptions& options;
    const Source& source;
    std::shared_ptr<SourceState> state;
    std::string step;

    Failure fail(FailureKind kind, std::string_view field, std::string detail,
                 int http_status = 0) const;
    void trace(TraceEvent event) const;

    /// §2.1 steps 1–4 of a URL rule; key and page only for search and explore.
    Outcome<EvaluatedUrl> evaluate_url(std::string_view rule, std::string_view field,
                                       std::optional<std::string> key = std::nullopt,
                                       std::optional<int> page = std::nullopt,
                                       VariableStore* scratch = nullptr) const;
    /// Resolves against `base`, applies the options, sends (with retries, cookies, rate limit)
    /// and decodes the answer.
    Outcome<std::shared_ptr<const Page>> fetch(const EvaluatedUrl& url, std::string_view base,
                                               std::string_view field) const;
    /// A URL a rule produced (bookUrl, tocUrl, a chapter or next page), evaluated and fetched.
    Outcome<std::shared_ptr<const Page>> fetch_url(std::string_view url, std::string_view base,
                                                   std::string_view field) const;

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
