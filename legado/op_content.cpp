// Chapter content (§3.5): page 1, further pages up to the next chapter, formatting and
// replaceRegex.

#include <algorithm>
#include <set>

#include "legado/engine_context.h"
#include "legado/script_hosts.h"
#include "legado/text_format.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"

namespace tovani::legado {

namespace {

// One page's result: its text, the URLs nextContentUrl gave, and a title, which is only ever read
// on page 1.
struct ContentPage {
    std::string text;
    std::vector<std::string> next_urls;
    std::optional<std::string> title;
};

// Reads one content page with a fresh evaluator whose scripts see the chapter, the book and the
// next chapter's raw URL. Content is read with entities left encoded, turned into text, has image
// links rewritten against the page URL, and only then has its entities decoded.
Outcome<ContentPage> read_content_page(const Engine::Context& context, const Book& book,
                                       Chapter& chapter, const std::string& next_chapter_raw,
                                       std::shared_ptr<const Page> page, bool first) {
    const SourcePrograms& p = context.source.compiled();
    // The book's variables are handed to scripts writable, even though the Book is const here.
    VariableStore* book_variables = const_cast<VariableStore*>(&book.variables);
    EvalServices services = context.services(VariableScope{.chapter = &chapter.variables,
                                                           .book = book_variables,
                                                           .book_name = &book.name,
                                                           .chapter_title = &chapter.name});
    services.next_chapter_url = next_chapter_raw;
    ChapterRecord record(chapter);
    services.chapter = &record;
    RuleEvaluator evaluator(page, std::move(services));
    ContentPage out;
    if (first && !p.title->empty()) {
        auto title = decorative_string(context, evaluator, *p.title, "ruleContent.title");
        if (!title.ok()) {
            return title.failure();
        }
        if (!is_blank(title.value())) {
            out.title = std::string(trim_unicode(title.value()));
        }
    }
    auto html = evaluator.get_string(*p.content, "ruleContent.content", {.decode_entities = false});
    if (!html.ok()) {
        return html.failure();
    }
    out.text = decode_html4(rewrite_images(html_to_text(html.value(), true), page->url()));
    auto next = evaluator.get_string_list(*p.next_content_url, "ruleContent.nextContentUrl", true);
    if (!next.ok()) {
        return next.failure();
    }
    out.next_urls = std::move(next.value());
    // The trace records the full text length but only its first 120 characters.
    context.trace(TraceEvent{.kind = TraceEvent::Kind::value,
                             .field = "ruleContent.content",
                             .count = out.text.size(),
                             .values = {out.text.substr(0, 120)}});
    return out;
}

} // namespace

// Builds one chapter's text in four steps: page 1, then next pages, then the pages joined by
// newlines, then replaceRegex over the whole. Next pages are followed one at a time when page 1
// gives a single next URL, and fetched as a batch when it gives several. An index past the end
// fails, and the message shows the one-based number.
Outcome<ChapterText> Engine::content(const Source& source, const Book& book,
                                     const std::vector<Chapter>& chapters, std::size_t index) {
    Context context = make_context(source, "content page 1", &book);
    if (index >= chapters.size()) {
        return context.fail(FailureKind::bad_url, "", "no chapter " + std::to_string(index + 1));
    }
    // The chapter is copied because read_content_page needs a mutable Chapter, and `chapters` is
    // const.
    Chapter chapter = chapters[index];
    ChapterText result{.title = chapter.name};
    const SourcePrograms& p = source.compiled();
    if (p.content->empty()) {
        result.text = chapter.link; // a blank content rule: the chapter URL is the content
        return result;
    }
    // A volume heading whose raw URL begins with its name has no page; its tag is returned as the
    // text.
    if (chapter.volume && chapter.raw_url.starts_with(chapter.name)) {
        result.text = chapter.tag;
        return result;
    }
    // For the last chapter the "next chapter" wraps around to the first, so the stop test below
    // always has a URL.
    const Chapter& next_chapter = chapters[index + 1 < chapters.size() ? index + 1 : 0];

    std::shared_ptr<const Page> first;
    // When the chapter link is the book URL and the TOC page is already loaded, that page serves
    // as page 1 without a fetch.
    if (book.toc_page && chapter.link == book.url) {
        first = book.toc_page;
    } else {
        auto fetched =
            context.fetch_url_first(chapter.raw_url, chapter.base_url, "ruleToc.chapterUrl");
        if (!fetched.ok()) {
            return fetched.failure();
        }
        first = fetched.value();
    }
    auto page1 = read_content_page(context, book, chapter, next_chapter.raw_url, first, true);
    if (!page1.ok()) {
        return page1.failure();
    }
    if (page1.value().title) {
        result.title = *page1.value().title;
    }
    std::vector<std::string> texts{std::move(page1.value().text)};
    const std::vector<std::string>& next = page1.value().next_urls;
    // Resolved against page 1's URL so it can be compared with next-page URLs in the loop's stop
    // test.
    const std::string next_chapter_url = resolve_url(first->url(), next_chapter.raw_url);

    if (next.size() == 1) {
        // Follow one next URL at a time until it is empty, seen, or the next chapter.
        std::set<std::string> visited{first->url()};
        std::string url = next.front();
        // n numbers pages from 2, and the test allows exactly max_next_pages pages after page 1.
        // With a maximum of 3, pages 2 to 4 load, and reaching page 5 fails the whole chapter.
        for (int n = 2; !url.empty() && !visited.contains(url) && url != next_chapter_url; ++n) {
            if (n - 1 > options_.max_next_pages) {
                return context.fail(FailureKind::rule_failed, "ruleContent.nextContentUrl",
                                    "more than " + std::to_string(options_.max_next_pages) +
                                        " next pages");
            }
            // The URL is marked before fetching, so a page that links to itself ends the chain.
            visited.insert(url);
            context.step = "content page " + std::to_string(n);
            auto fetched = context.fetch_url(url, first->url(), "ruleContent.nextContentUrl");
            if (!fetched.ok()) {
                return fetched.failure();
            }
            auto page = read_content_page(context, book, chapter, next_chapter.raw_url,
                                          fetched.value(), false);
            if (!page.ok()) {
                return page.failure();
            }
            texts.push_back(std::move(page.value().text));
            // Only the first next URL of each later page is followed.
            url = page.value().next_urls.empty() ? std::string() : page.value().next_urls.front();
        }
    } else if (next.size() > 1) {
        // Here the list is cut to max_next_pages without failing.
        const std::size_t count =
            std::min<std::size_t>(next.size(), static_cast<std::size_t>(options_.max_next_pages));
        std::vector<std::optional<Outcome<ContentPage>>> pages(count);
        std::vector<std::function<void()>> tasks;
        for (std::size_t i = 0; i < count; ++i) {
            // Each task writes only its own slot pages[i]. It works on its own copy of the context
            // and of the chapter, so tasks never write to shared state.
            tasks.emplace_back([&, i] {
                Context page_context = context;
                page_context.step = "content page " + std::to_string(i + 2);
                auto fetched =
                    page_context.fetch_url(next[i], first->url(), "ruleContent.nextContentUrl");
                if (!fetched.ok()) {
                    pages[i].emplace(fetched.failure());
                    return;
                }
                Chapter own = chapter;
                pages[i].emplace(read_content_page(page_context, book, own, next_chapter.raw_url,
                                                   fetched.value(), false));
            });
        }
        // The tasks capture locals by reference, so the executor must finish every task before it
        // returns.
        if (options_.executor) {
            options_.executor(tasks);
        } else {
            for (auto& task : tasks) {
                task();
            }
        }
        // An empty slot means its task never ran, and it is reported as cancelled. Texts are
        // joined in list order, whatever order the fetches finished in.
        for (auto& page : pages) {
            if (!page || !page->ok()) {
                return page ? page->failure()
                            : context.fail(FailureKind::cancelled, "ruleContent.nextContentUrl",
                                           "a page was not fetched");
            }
            texts.push_back(std::move(page->value().text));
        }
    }
    context.step = "content";
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        text += (i ? "\n" : "") + texts[i];
    }
    if (!p.replace_regex->empty()) {
        // Once on the whole text: lines trimmed, the rule applied, lines indented.
        auto holder = std::make_shared<const Page>(trim_lines(text), first->url());
        EvalServices services =
            context.services(VariableScope{.chapter = &chapter.variables,
                                           .book = const_cast<VariableStore*>(&book.variables),
                                           .book_name = &book.name,
                                           .chapter_title = &chapter.name});
        ChapterRecord record(chapter);
        services.chapter = &record;
        services.next_chapter_url = next_chapter.raw_url;
        RuleEvaluator evaluator(holder, std::move(services));
        evaluator.use_text(holder->text());
        auto replaced = evaluator.get_string(*p.replace_regex, "ruleContent.replaceRegex",
                                             {.decode_entities = false});
        if (!replaced.ok()) {
            return replaced.failure();
        }
        text = indent_lines(replaced.value());
    }
    // Blank text is an error except for volumes, and the failure carries page 1's HTTP status.
    if (is_blank(text) && !chapter.volume) {
        return context.fail(FailureKind::empty_content, "ruleContent.content",
                            "内容为空: " + chapter.link, first->status());
    }
    result.text = std::move(text);
    return result;
}

} // namespace tovani::legado
