// The table of contents (§3.4): page 1, then next pages one after another or all at once,
// chapters de-duplicated and numbered.

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>

#include "legado/engine_context.h"
#include "legado/script_hosts.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"

namespace tovani::legado {

namespace {

// Chapters read from one TOC page in page order, plus the next-page URLs that page's rule gave.
struct TocPage {
    std::vector<Chapter> chapters;
    std::vector<std::string> next_urls; ///< resolved, without this page's own URL
};

// `base` is what the chapters' raw URLs resolve against.
Outcome<TocPage> read_toc_page(const Engine::Context& context, const Book& book,
                               std::shared_ptr<const Page> page, const std::string& base) {
    const SourcePrograms& p = context.source.compiled();
    // The book is taken as const, but its variable store is handed to scripts writable so rules
    // can put values on the book.
    VariableStore* book_variables = const_cast<VariableStore*>(&book.variables);
    RuleEvaluator evaluator(
        page, context.services(VariableScope{.book = book_variables, .book_name = &book.name}));
    const bool json_page = evaluator.json_mode();
    TocPage out;
    auto items = evaluator.get_elements(*p.chapter_list, "ruleToc.chapterList");
    if (!items.ok()) {
        return items.failure();
    }
    auto next = evaluator.get_string_list(*p.next_toc_url, "ruleToc.nextTocUrl", true);
    if (!next.ok()) {
        return next.failure();
    }
    // Drops next URLs equal to this page's own final URL, so a page that links to itself ends the
    // paging here instead of being fetched again.
    for (std::string& url : next.value()) {
        if (url != page->url()) {
            out.next_urls.push_back(std::move(url));
        }
    }
    // The trace records the raw item count, taken before empty names drop any items, and the
    // filtered next URLs.
    context.trace(TraceEvent{.kind = TraceEvent::Kind::list,
                             .field = "ruleToc.chapterList",
                             .count = items.value().size(),
                             .values = out.next_urls});
    // index counts only the chapters kept so far on this page; it is bumped after the push, so
    // dropped items leave no gap in the numbers scripts see.
    std::size_t index = 0;
    out.chapters.reserve(items.value().size());
    for (Item& item : items.value()) {
        Chapter chapter;
        // Rebuilt for each item so chapter-scoped variables point at this item's chapter and not
        // at the previous one.
        evaluator.services().variables = VariableScope{.chapter = &chapter.variables,
                                                       .book = book_variables,
                                                       .source = &context.state->variables,
                                                       .book_name = &book.name};
        evaluator.use_item(std::move(item), json_page);
        // Scripts see the chapter being built, numbered within its page.
        chapter.number = static_cast<int>(index) + 1;
        ChapterRecord record(chapter);
        evaluator.services().chapter = &record;
        // Clears the evaluator's chapter pointer on every way out of the iteration, including the
        // early returns and the continue below, since record is destroyed at the end of each pass
        // and would otherwise be left dangling.
        struct Unbind {
            RuleEvaluator& e;
            ~Unbind() { e.services().chapter = nullptr; }
        } unbind{evaluator};
        auto name = evaluator.get_string(*p.chapter_name, "ruleToc.chapterName");
        if (!name.ok()) {
            return name.failure();
        }
        chapter.name = std::string(trim_unicode(name.value()));
        if (chapter.name.empty()) {
            continue; // an empty title drops the chapter
        }
        // Set only once the name is known, so the URL, flag and update-time rules that follow can
        // read the title.
        evaluator.services().variables.chapter_title = &chapter.name;
        auto url = evaluator.get_string(*p.chapter_url, "ruleToc.chapterUrl");
        if (!url.ok()) {
            return url.failure();
        }
        // An absent rule means false without evaluating anything; otherwise the decorative string
        // is read as a truth flag.
        auto flag = [&](const ProgramPtr& program, const char* field) -> Outcome<bool> {
            if (program->empty()) {
                return false;
            }
            auto value = decorative_string(context, evaluator, *program, field);
            if (!value.ok()) {
                return value.failure();
            }
            return truthy_flag(value.value());
        };
        auto volume = flag(p.is_volume, "ruleToc.isVolume");
        auto vip = flag(p.is_vip, "ruleToc.isVip");
        auto pay = flag(p.is_pay, "ruleToc.isPay");
        auto tag = decorative_string(context, evaluator, *p.update_time, "ruleToc.updateTime");
        // All four decorative rules run before any failure is checked; the first failure in the
        // order volume, vip, pay, update time is the one returned.
        for (auto* f : {&volume, &vip, &pay}) {
            if (!f->ok()) {
                return f->failure();
            }
        }
        if (!tag.ok()) {
            return tag.failure();
        }
        chapter.volume = volume.value();
        chapter.vip = vip.value();
        chapter.pay = pay.value();
        chapter.tag = tag.value();
        chapter.raw_url = std::string(trim(url.value()));
        // An item with no URL still gets a raw URL: a volume header becomes its name plus its page
        // index, e.g. "Part One" at index 3 gives "Part One3"; any other chapter points at the
        // page itself, which the de-duplication later may collapse.
        if (chapter.raw_url.empty()) {
            chapter.raw_url = chapter.volume ? chapter.name + std::to_string(index) : page->url();
        }
        // The link is resolved against the base the caller chose, which differs between page 1,
        // chained pages and parallel pages.
        chapter.base_url = base;
        chapter.link = resolve_url(base, chapter.raw_url);
        out.chapters.push_back(std::move(chapter));
        ++index;
    }
    return out;
}

} // namespace

namespace {

// `java` of preUpdateJs: java.put/get and, only here, refreshTocUrl() and reGetBook(), which
// read the book page again (its TOC URL with it).
class PreUpdateHost : public UrlVariablesHost {
public:
    PreUpdateHost(VariableScope scope, std::function<Outcome<BookDetails>()> reread)
        : UrlVariablesHost(scope), reread_(std::move(reread)) {}
    // Both script hooks run the same re-read callback.
    ScriptOutcome refresh_toc_url() override { return reread(); }
    ScriptOutcome re_get_book() override { return reread(); }

private:
    // Success gives the script an empty value; a failed re-read becomes a host_failed script
    // failure carrying the failure's text.
    ScriptOutcome reread() {
        auto details = reread_();
        if (!details.ok()) {
            return ScriptFailure{.kind = ScriptFailureKind::host_failed,
                                 .detail = details.failure().text()};
        }
        return ScriptValue();
    }
    std::function<Outcome<BookDetails>()> reread_;
};

} // namespace

// Runs preUpdateJs when it is present and scripts are available, reads page 1, follows next pages
// in chained or parallel form, then de-duplicates, orders, numbers and optionally renames the
// chapters.
Outcome<std::vector<Chapter>> Engine::toc(const Source& source, Book& book) {
    if (!is_blank(source.fields.toc.pre_update_js) && options_.scripts &&
        options_.scripts->available()) {
        // preUpdateJs runs before the TOC is read, with the book page read again on request.
        Context context = make_context(source, "before the TOC", &book, true);
        PreUpdateHost host(VariableScope{.book = &book.variables,
                                         .source = &context.state->variables,
                                         .book_name = &book.name},
                           [&] {
                               // The re-read works on a copy with info_page cleared and copies
                               // back only the TOC URL and both cached pages, and only on success,
                               // so a failed re-read leaves book as it was.
                               Book fresh = book;
                               fresh.info_page = nullptr;
                               auto details = book_info(source, fresh);
                               if (details.ok()) {
                                   book.toc_url = fresh.toc_url;
                                   book.info_page = fresh.info_page;
                                   book.toc_page = fresh.toc_page;
                               }
                               return details;
                           });
        ScriptBindings bindings = context.script_bindings(JavaRole::rule);
        bindings.rules = &host;
        bindings.base_url = book.url;
        auto done = context.run_code(source.fields.toc.pre_update_js, std::move(bindings),
                                     "ruleToc.preUpdateJs");
        if (!done.ok()) {
            return done.failure();
        }
    }
    Context context = make_context(source, "TOC page 1", &book, true);
    // With no TOC URL, the book page itself is the TOC.
    const std::string toc_url = book.toc_url.empty() ? book.url : book.toc_url;
    std::shared_ptr<const Page> first = book.toc_page;
    // A cached TOC page wins; the cached book page is reused only when the TOC URL is the book
    // URL; otherwise page 1 is fetched.
    if (!first && toc_url == book.url) {
        first = book.info_page;
    }
    if (!first) {
        auto fetched = context.fetch_url_first(toc_url, book.url, "tocUrl");
        if (!fetched.ok()) {
            return fetched.failure();
        }
        first = fetched.value();
    }
    // Page 1's chapters resolve against its final URL, after redirects.
    auto page1 = read_toc_page(context, book, first, first->url());
    if (!page1.ok()) {
        return page1.failure();
    }
    std::vector<Chapter> chapters = std::move(page1.value().chapters);
    const std::vector<std::string>& next = page1.value().next_urls;
    // Only the chained branch updates this; with parallel pages the empty-list check below sees
    // page 1's status.
    int last_status = first->status();

    // Exactly one next URL left after self-removal selects chaining; none ends the TOC at page 1.
    if (next.size() == 1) {
        // One next URL: follow each page's first next URL until it is empty or seen.
        std::set<std::string> visited{first->url()};
        std::string url = next.front();
        for (int n = 2; !url.empty() && !visited.contains(url); ++n) {
            // n - 1 is how many next pages this one would make; with max_next_pages 3, pages 2 to
            // 4 are fetched and a fifth page still pending fails the whole TOC. A chain that ends
            // on its own never fails here.
            if (n - 1 > options_.max_next_pages) {
                return context.fail(FailureKind::rule_failed, "ruleToc.nextTocUrl",
                                    "more than " + std::to_string(options_.max_next_pages) +
                                        " next pages");
            }
            // Marked before fetching, so a later page pointing back to any earlier one stops the
            // loop.
            visited.insert(url);
            context.step = "TOC page " + std::to_string(n);
            auto fetched = context.fetch_url(url, first->url(), "ruleToc.nextTocUrl");
            if (!fetched.ok()) {
                return fetched.failure();
            }
            last_status = fetched.value()->status();
            // Chained pages resolve chapter links against the requested URL, not the final one.
            auto page = read_toc_page(context, book, fetched.value(), url);
            if (!page.ok()) {
                return page.failure();
            }
            for (Chapter& c : page.value().chapters) {
                chapters.push_back(std::move(c));
            }
            // Only the first of a chained page's next URLs is followed; an empty list ends the
            // chain.
            url = page.value().next_urls.empty() ? std::string() : page.value().next_urls.front();
        }
    } else if (next.size() > 1) {
        // Several next URLs (a page selector): all at once, in order; theirs are ignored.
        const std::size_t count =
            std::min<std::size_t>(next.size(), static_cast<std::size_t>(options_.max_next_pages));
        // One slot per page, each written only by its own task, so tasks share no output; an unset
        // slot means its task never ran.
        std::vector<std::optional<Outcome<TocPage>>> pages(count);
        std::vector<std::function<void()>> tasks;
        for (std::size_t i = 0; i < count; ++i) {
            tasks.emplace_back([&, i] {
                // Each task copies the context so its step label is its own; everything else is
                // captured by reference and must outlive the executor call.
                Context page_context = context;
                page_context.step = "TOC page " + std::to_string(i + 2);
                auto fetched = page_context.fetch_url(next[i], first->url(), "ruleToc.nextTocUrl");
                if (!fetched.ok()) {
                    pages[i].emplace(fetched.failure());
                    return;
                }
                pages[i].emplace(
                    read_toc_page(page_context, book, fetched.value(), fetched.value()->url()));
            });
        }
        if (options_.executor) {
            options_.executor(tasks);
        } else {
            for (auto& task : tasks) {
                task();
            }
        }
        // Pages are appended in URL order whatever order they finished in; the first failed or
        // unrun page in that order fails the TOC.
        for (auto& page : pages) {
            if (!page || !page->ok()) {
                return page ? page->failure()
                            : context.fail(FailureKind::cancelled, "ruleToc.nextTocUrl",
                                           "a page was not fetched");
            }
            for (Chapter& c : page->value().chapters) {
                chapters.push_back(std::move(c));
            }
        }
    }
    context.step = "TOC";
    if (chapters.empty()) {
        // A last page with a non-2xx status and no chapters reports the HTTP error with that
        // status; a 2xx page reports no match.
        if (last_status < 200 || last_status > 299) {
            return context.fail(FailureKind::http_error, "ruleToc.chapterList",
                                "HTTP " + std::to_string(last_status) + " and no chapters",
                                last_status);
        }
        return context.fail(FailureKind::no_match, "ruleToc.chapterList",
                            "no chapters on " + first->url());
    }
    // De-duplicate by URL: the last one stays in order, or with "-" the first, then reversed.
    const bool reverse = source.compiled().chapter_list->reverse;
    std::vector<bool> keep(chapters.size(), false);
    {
        // Views into the chapters' links stay valid because chapters is not modified until after
        // this block.
        std::unordered_set<std::string_view> seen;
        seen.reserve(chapters.size());
        // Links A, B, A: without reverse the scan runs from the end and keeps indices 2 and 1,
        // giving B, A; with reverse it keeps 0 and 1, giving A, B, which is then reversed to B, A.
        for (std::size_t k = 0; k < chapters.size(); ++k) {
            const std::size_t i = reverse ? k : chapters.size() - 1 - k;
            keep[i] = seen.insert(chapters[i].link).second;
        }
    }
    std::vector<Chapter> unique;
    unique.reserve(chapters.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        if (keep[i]) {
            unique.push_back(std::move(chapters[i]));
        }
    }
    if (reverse) {
        std::reverse(unique.begin(), unique.end());
    }
    // The book's own reversal applies on top; with both set, the chapters return to page order.
    if (book.reverse_toc) {
        std::reverse(unique.begin(), unique.end());
    }
    // Final numbers follow the final order, replacing the per-page numbers scripts saw while
    // reading.
    for (std::size_t i = 0; i < unique.size(); ++i) {
        unique[i].number = static_cast<int>(i) + 1;
    }
    if (!is_blank(source.fields.toc.format_js)) {
        // formatJs per chapter: index from 1, the chapter, its title; a value is the new title.
        for (Chapter& chapter : unique) {
            ChapterRecord record(chapter);
            ScriptBindings bindings{.role = JavaRole::none, .chapter = &record};
            bindings.title = chapter.name;
            // index is the final 1-based number; gInt is always passed as 0.
            bindings.extra = {{"index", ScriptValue(chapter.number)}, {"gInt", ScriptValue(0)}};
            auto title = context.run_code(source.fields.toc.format_js, std::move(bindings),
                                          "ruleToc.formatJs");
            if (!title.ok()) {
                return title.failure();
            }
            // A null result keeps the title; any other value is turned into text and replaces it.
            if (!title.value().is_null()) {
                chapter.name = script_value_text(title.value());
            }
        }
    }
    // unique has at least one chapter here, since chapters was non-empty and the scan keeps the
    // first link it meets.
    context.trace(TraceEvent{.kind = TraceEvent::Kind::value,
                             .field = "ruleToc",
                             .count = unique.size(),
                             .values = {unique.front().name, unique.front().link}});
    return unique;
}

} // namespace tovani::legado
