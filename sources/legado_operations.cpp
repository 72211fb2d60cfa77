/*
 * Carries out search, explore, details, chapter listing and chapter reading for a Legado source
 * through the runtime its BookSource holds. Each operation resolves the source, calls the
 * runtime's engine, maps engine rows into the program's types and engine failures into outcomes
 * with legado_outcome. State passes between operations through the runtime: rows from a search or
 * explore and the book after a details call are remembered, a listing stores a session with its
 * chapters indexed by link, and a read looks that session up so the chapter is read with its book
 * and neighbours, else builds a one-chapter session from the link.
 */
#include "sources/legado_operations.h"

#include "sources/legado_runtime.h"
#include "sources/legado_transport.h"
#include "text/safe_text.h"

namespace tovani {
namespace {

using Clock = std::chrono::steady_clock;

struct Resolved {
    LegadoRuntime* runtime = nullptr;
    std::shared_ptr<const legado::Source> source;
    Outcome outcome; ///< why there is no source
};

// Fails as not_runnable when the BookSource has no Legado binding or runtime, or when the runtime
// cannot give the source (its error becomes the reason); touched() runs whenever a runtime exists,
// even after that failure, so the runtime's destructor saves the cookie jar.
Resolved resolve(const BookSource& s) {
    Resolved r;
    if (!s.legado || !s.legado->runtime) {
        r.outcome = {OutcomeKind::not_runnable, 0, "not a Legado source"};
        return r;
    }
    r.runtime = s.legado->runtime.get();
    std::string error;
    r.source = r.runtime->source(s.id(), &error);
    if (!r.source) {
        r.outcome = {OutcomeKind::not_runnable, 0, error};
    }
    r.runtime->touched();
    return r;
}

// The site's lines end in CR LF in the program's chapter texts, as the rule files' do.
std::string crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

// `number` is the row's 1-based position, given by the caller as the hit count so far plus one.
SearchHit hit_of(const legado::SearchRow& row, int number) {
    return {.number = number,
            .name = one_line_text(row.name),
            .author = one_line_text(row.author),
            .link = row.link,
            .kind = row.kind,
            .last_chapter = row.last_chapter,
            .intro = row.intro,
            .cover_url = row.cover_url,
            .word_count = row.word_count};
}

BookDetails details_of(const legado::BookDetails& d) {
    BookDetails out;
    out.cover_url = d.cover_url;
    out.author = d.author;
    out.title = d.title;
    out.latest_chapter = d.latest_chapter;
    out.description = d.description;
    out.kind = d.kind;
    out.word_count = d.word_count;
    out.toc_url = d.toc_url;
    return out;
}

// The book under `link`: a copy of the one a search or listing left, or a new one.
std::shared_ptr<legado::Book> book_for(LegadoRuntime& runtime, const legado::Source& source,
                                       std::string_view link) {
    // A copy, so changes made through the returned pointer leave the remembered book untouched
    // until a caller remembers the copy itself.
    if (auto found = runtime.find_book(source.fields.url, link)) {
        return std::make_shared<legado::Book>(*found);
    }
    auto book = std::make_shared<legado::Book>();
    book->url = std::string(link);
    return book;
}

} // namespace

// Starts as layout_changed with the failure's status and text, then remaps by kind; an unmatched
// list is no_match only in a search or explore, so the same failure in a text read reports
// layout_changed.
Outcome legado_outcome(const legado::Failure& failure, LegadoStep step) {
    using legado::FailureKind;
    Outcome o{OutcomeKind::layout_changed, failure.http_status, failure.text()};
    switch (failure.kind) {
    case FailureKind::unreachable:
    case FailureKind::timed_out:
        o.kind = OutcomeKind::unreachable;
        break;
    case FailureKind::too_large:
        o.kind = OutcomeKind::bad_response;
        break;
    case FailureKind::http_error: {
        const int s = failure.http_status;
        // 403, 429 and 503 count as blocked, any other status as http_error.
        o.kind = s == 403 || s == 429 || s == 503 ? OutcomeKind::blocked : OutcomeKind::http_error;
        break;
    }
    case FailureKind::redirect_loop:
        o.kind = OutcomeKind::http_error;
        break;
    case FailureKind::no_match:
        o.kind = step == LegadoStep::search || step == LegadoStep::explore
                     ? OutcomeKind::no_match
                     : OutcomeKind::layout_changed;
        break;
    case FailureKind::bad_url:
    case FailureKind::empty_content:
    case FailureKind::rule_failed:
        o.kind = OutcomeKind::layout_changed;
        break;
    case FailureKind::not_runnable:
        o.kind = OutcomeKind::not_runnable;
        break;
    case FailureKind::script_failed:
        o.kind = OutcomeKind::script_failed;
        break;
    case FailureKind::cancelled:
        o.kind = OutcomeKind::cancelled;
        break;
    }
    return o;
}

SearchOutcome legado_search(const BookSource& s, std::string_view keyword) {
    SearchOutcome out;
    Resolved r = resolve(s);
    if (!r.source) {
        out.outcome = r.outcome;
        return out;
    }
    auto rows = r.runtime->engine().search(*r.source, keyword);
    if (!rows.ok()) {
        out.outcome = legado_outcome(rows.failure(), LegadoStep::search);
        return out;
    }
    for (const legado::SearchRow& row : rows.value()) {
        out.hits.push_back(hit_of(row, static_cast<int>(out.hits.size()) + 1));
        // Each row's book is remembered so a later details or listing call on the hit's link
        // starts from it; a row with a null book is ignored by remember_found.
        r.runtime->remember_found(r.source->fields.url, row.book);
    }
    // An engine success with no rows is still reported as no_match, with an empty reason.
    if (out.hits.empty()) {
        out.outcome = {OutcomeKind::no_match, 0, {}};
    }
    return out;
}

Result<std::vector<ExploreCategory>> legado_explore_categories(const BookSource& s) {
    Result<std::vector<ExploreCategory>> out;
    Resolved r = resolve(s);
    if (!r.source) {
        out.outcome = r.outcome;
        return out;
    }
    auto entries = r.runtime->engine().explore_entries(*r.source);
    if (!entries.ok()) {
        out.outcome = legado_outcome(entries.failure(), LegadoStep::explore);
        return out;
    }
    for (legado::ExploreEntry& e : entries.value()) {
        out.value.push_back({std::move(e.title), std::move(e.url)});
    }
    if (out.value.empty()) {
        out.outcome = {OutcomeKind::no_match, 0, "the source has no 发现 (exploreUrl) entries"};
    }
    return out;
}

SearchOutcome legado_explore(const BookSource& s, const ExploreCategory& category, int page) {
    SearchOutcome out;
    Resolved r = resolve(s);
    if (!r.source) {
        out.outcome = r.outcome;
        return out;
    }
    auto rows = r.runtime->engine().explore(*r.source, {category.title, category.url}, page);
    if (!rows.ok()) {
        out.outcome = legado_outcome(rows.failure(), LegadoStep::explore);
        return out;
    }
    for (const legado::SearchRow& row : rows.value()) {
        out.hits.push_back(hit_of(row, static_cast<int>(out.hits.size()) + 1));
        r.runtime->remember_found(r.source->fields.url, row.book);
    }
    if (out.hits.empty()) {
        out.outcome = {OutcomeKind::no_match, 0, {}};
    }
    return out;
}

DetailsOutcome legado_details(const BookSource& s, const SearchHit& hit) {
    DetailsOutcome out;
    Resolved r = resolve(s);
    if (!r.source) {
        out.outcome = r.outcome;
        return out;
    }
    auto book = book_for(*r.runtime, *r.source, hit.link);
    // Name and author come from the hit only where the book lacks them, as a book made from the
    // link alone does.
    if (book->name.empty()) {
        book->name = hit.name;
    }
    if (book->author.empty()) {
        book->author = hit.author;
    }
    auto info = r.runtime->engine().book_info(*r.source, *book);
    if (!info.ok()) {
        out.outcome = legado_outcome(info.failure(), LegadoStep::details);
        return out;
    }
    out.details = details_of(info.value());
    // The copy is remembered after book_info, so a later lookup of this link, which takes the
    // newest entry, finds it as left by this call.
    r.runtime->remember_found(r.source->fields.url, book);
    return out;
}

ChapterListResult legado_chapters(const BookSource& s, std::string_view book_link) {
    ChapterListResult out;
    Resolved r = resolve(s);
    if (!r.source) {
        out.outcome = r.outcome;
        return out;
    }
    legado::Engine& engine = r.runtime->engine();
    auto book = book_for(*r.runtime, *r.source, book_link);
    // book_info runs only when the book has no table-of-contents URL yet; otherwise the details
    // are built from the book's own fields after the listing.
    if (book->toc_url.empty()) {
        auto info = engine.book_info(*r.source, *book);
        if (!info.ok()) {
            out.outcome = legado_outcome(info.failure(), LegadoStep::chapters);
            return out;
        }
        out.details = details_of(info.value());
    }
    auto toc = engine.toc(*r.source, *book);
    if (!toc.ok()) {
        out.outcome = legado_outcome(toc.failure(), LegadoStep::chapters);
        return out;
    }
    auto session = std::make_shared<LegadoBookSession>();
    session->source_url = r.source->fields.url;
    session->book = book;
    session->chapters = std::move(toc.value());
    out.chapters.reserve(session->chapters.size());
    for (std::size_t i = 0; i < session->chapters.size(); ++i) {
        const legado::Chapter& c = session->chapters[i];
        // try_emplace keeps the first index for a link that appears twice, so a read of that link
        // always gets its first occurrence.
        session->by_link.try_emplace(c.link, i);
        out.chapters.push_back({.number = static_cast<int>(i) + 1,
                                .name = one_line_text(c.name),
                                .link = c.link,
                                .volume = c.volume,
                                .vip = c.vip});
    }
    if (!out.details) {
        BookDetails d;
        d.title = book->name;
        d.author = book->author;
        d.cover_url = book->cover_url;
        d.description = book->intro;
        d.latest_chapter = book->last_chapter;
        d.kind = book->kind;
        d.word_count = book->word_count;
        d.toc_url = book->toc_url;
        out.details = std::move(d);
    }
    out.book_title = book->name;
    out.status = ChapterListStatus::ok;
    // The runtime drops any earlier session of the same book before keeping this one.
    r.runtime->remember_session(std::move(session));
    return out;
}

ChapterRead legado_read(const BookSource& s, const ChapterEntry& chapter,
                        std::chrono::milliseconds timeout) {
    ChapterRead out;
    Resolved r = resolve(s);
    if (!r.source) {
        out.result.outcome = r.outcome;
        return out;
    }
    std::shared_ptr<const LegadoBookSession> session;
    std::size_t index = 0;
    // Reuses the newest session of this source that has a chapter with this link, so the engine
    // gets the book and the whole chapter list with the chapter's index.
    if (auto found = r.runtime->find_chapter(r.source->fields.url, chapter.link)) {
        session = std::move(found->first);
        index = found->second;
    } else {
        // No listing in this process: the chapter alone, its link both raw URL and base.
        auto lone = std::make_shared<LegadoBookSession>();
        lone->source_url = r.source->fields.url;
        lone->book = std::make_shared<legado::Book>();
        lone->book->url = chapter.link;
        legado::Chapter c;
        // The lone session's only chapter sits at index 0, which `index` already holds.
        c.number = 1;
        c.name = chapter.name;
        c.link = chapter.link;
        c.raw_url = chapter.link;
        c.base_url = chapter.link;
        c.volume = chapter.volume;
        lone->chapters.push_back(std::move(c));
        session = std::move(lone);
    }
    std::optional<DeadlineScope> scope;
    // A zero or negative timeout sets no deadline of its own for this read.
    if (timeout.count() > 0) {
        scope.emplace(Clock::now() + timeout);
    }
    // Clearing before the content call keeps an answer from an earlier request from being reported
    // as this chapter's status and retry delay.
    clear_last_answer();
    auto text = r.runtime->engine().content(*r.source, *session->book, session->chapters, index);
    const LastAnswer answer = last_answer();
    out.http_status = answer.status;
    out.retry_after = answer.retry_after;
    if (!text.ok()) {
        out.result.outcome = legado_outcome(text.failure(), LegadoStep::text);
        // A refusal read as a page without content is still a refusal, for the download's pace.
        const int st = answer.status;
        // For example, a read that the engine reports as empty content while the last answer was
        // 429 is returned as blocked with status 429.
        if (out.result.outcome.kind == OutcomeKind::layout_changed &&
            (st == 403 || st == 429 || st == 503)) {
            out.result.outcome.kind = OutcomeKind::blocked;
            out.result.outcome.http_status = st;
        }
        return out;
    }
    // The site's text is stored with CR LF line ends.
    out.result.text = crlf_lines(text.value().text);
    return out;
}

} // namespace tovani
