// Book info (§3.3): the book page read into the book's details and its TOC URL.

#include "legado/engine_context.h"
#include "legado/script_hosts.h"
#include "legado/text_format.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"

namespace tovani::legado {

// Fills `book` from an already fetched page and returns its details. It is used by book_info and
// by the search code when a result page is itself a book page. A rule failure returns at once, and
// any book fields written before that point stay written.
Outcome<BookDetails> read_book_page(const Engine::Context& context,
                                    std::shared_ptr<const Page> page, Book& book) {
    const SourcePrograms& p = context.source.compiled();
    const BookSource& s = context.source.fields;
    RuleEvaluator evaluator(
        page, context.services(VariableScope{.book = &book.variables, .book_name = &book.name}));
    // A search that landed on a book page builds a book the operation does not hold.
    std::optional<BookRecord> own_record;
    // The search case hands scripts a record wrapping this book. own_record lives in this scope
    // because the evaluator keeps only a pointer to it.
    if (context.book != &book) {
        own_record.emplace(book, context.source.fields.url, true);
        evaluator.services().book = &*own_record;
    }
    if (!p.init->empty()) {
        auto item = evaluator.get_element(*p.init, "ruleBookInfo.init");
        if (!item.ok()) {
            return item.failure();
        }
        if (!item.value()) {
            evaluator.use_text({}); // an init of puts only leaves an empty context
        } else {
            // The evaluator stays in JSON mode only when init returned a JSON item.
            const bool json = std::holds_alternative<JsonRef>(*item.value());
            evaluator.use_item(std::move(*item.value()), json);
        }
    }
    auto field = [](const char* name) { return std::string("ruleBookInfo.") + name; };
    // With canReName set, the page's name and author replace ones already known; otherwise they
    // only fill empty fields.
    const bool rename = !is_blank(s.info.can_rename);

    auto name = decorative_string(context, evaluator, *p.name, field("name"));
    auto author = decorative_string(context, evaluator, *p.author, field("author"));
    auto words = decorative_string(context, evaluator, *p.word_count, field("wordCount"));
    auto last = decorative_string(context, evaluator, *p.last_chapter, field("lastChapter"));
    auto intro = decorative_string(context, evaluator, *p.intro, field("intro"));
    auto cover = decorative_string(context, evaluator, *p.cover_url, field("coverUrl"));
    for (auto* value : {&name, &author, &words, &last, &intro, &cover}) {
        if (!value->ok()) {
            return value->failure();
        }
    }
    if (std::string n = clean_name(name.value()); !n.empty() && (rename || book.name.empty())) {
        book.name = std::move(n);
    }
    if (std::string a = clean_author(author.value());
        !a.empty() && (rename || book.author.empty())) {
        book.author = std::move(a);
    }
    auto kind = evaluator.get_string_list(*p.kind, field("kind"));
    // A kind rule that is not_runnable is tolerated and leaves kind unchanged, while any other
    // failure aborts. Items are trimmed and blanks dropped: ["Fantasy", " ", " Done "] becomes
    // "Fantasy,Done".
    if (kind.ok()) {
        std::string joined;
        for (const std::string& k : kind.value()) {
            if (!is_blank(k)) {
                joined += (joined.empty() ? "" : ",") + std::string(trim_unicode(k));
            }
        }
        if (!joined.empty()) {
            book.kind = std::move(joined);
        }
    } else if (kind.failure().kind != FailureKind::not_runnable) {
        return kind.failure();
    }
    // Blank results keep the values already on the book, such as those a list page supplied.
    if (!is_blank(words.value())) {
        book.word_count = format_word_count(words.value());
    }
    if (!is_blank(last.value())) {
        book.last_chapter = last.value();
    }
    if (std::string text = html_to_text(intro.value()); !is_blank(text)) {
        book.intro = std::move(text);
    }
    if (!is_blank(cover.value())) {
        // The cover is resolved against the page's final URL.
        book.cover_url = resolve_url(page->url(), cover.value());
    }
    auto toc = evaluator.get_string(*p.toc_url, field("tocUrl"), {.url = true});
    if (!toc.ok()) {
        return toc.failure();
    }
    // With no tocUrl rule, or a blank result, the TOC is the book URL itself.
    book.toc_url = p.toc_url->empty() || is_blank(toc.value()) ? book.url : toc.value();
    book.info_page = page;
    // Keeping the page here lets the TOC step skip a second fetch of the same URL.
    if (book.toc_url == book.url || book.toc_url == page->url()) {
        book.toc_page = page; // the book page is TOC page 1
    }
    context.trace(TraceEvent{.kind = TraceEvent::Kind::value,
                             .field = "ruleBookInfo",
                             .values = {book.name, book.author, book.toc_url}});
    return BookDetails{.title = book.name,
                       .author = book.author,
                       .description = book.intro,
                       .latest_chapter = book.last_chapter,
                       .cover_url = book.cover_url,
                       .kind = book.kind,
                       .word_count = book.word_count,
                       .toc_url = book.toc_url};
}

// Reuses the page a search already fetched when the book carries one. Otherwise it fetches bookUrl
// relative to the source URL, and a blank URL fails as bad_url.
Outcome<BookDetails> Engine::book_info(const Source& source, Book& book) {
    Context context = make_context(source, "book info", &book, true);
    std::shared_ptr<const Page> page = book.info_page;
    if (!page) {
        if (is_blank(book.url)) {
            return context.fail(FailureKind::bad_url, "bookUrl", "the book has no URL");
        }
        auto fetched = context.fetch_url_first(book.url, source.fields.url, "bookUrl");
        if (!fetched.ok()) {
            return fetched.failure();
        }
        page = fetched.value();
    }
    return read_book_page(context, page, book);
}

} // namespace tovani::legado
