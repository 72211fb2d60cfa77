#include "sources/chapter_text.h"

#include "sources/legado_operations.h"
#include "sources/page_text.h"
#include "text/encoding.h"
#include "text/html_entities.h"
#include "text/text_helpers.h"

namespace tovani {
namespace {

// A search in text (or UTF-8 bytes), or in a GBK page's own bytes at whole characters.
using Find = std::size_t (*)(std::string_view haystack, std::string_view needle, std::size_t from);

std::size_t find_in_text(std::string_view text, std::string_view needle, std::size_t from) {
    return find_text(text, needle, from);
}

// The block between the markers, or nullopt when either marker is missing.
std::optional<std::string_view> content_block(const TextRule& rule, std::string_view text,
                                              Find find) {
    const std::size_t start = find(text, rule.start, 0);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t from = start + rule.start.size();
    const std::size_t end = find(text, rule.end, from);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(from, end - from);
}

// The block with the rule's replacements made, in order, without re-scanning replaced text.
std::string cleaned(const TextRule& rule, std::string text, Find find) {
    for (const auto& [from, to] : rule.replace) {
        std::string out;
        std::size_t done = 0;
        for (std::size_t hit; (hit = find(text, from, done)) != std::string::npos;
             done = hit + from.size()) {
            if (done == 0) {
                out.reserve(text.size() + text.size() / 4); // made once, not doubled as it grows
            }
            out.append(text, done, hit - done);
            out.append(to);
        }
        if (done > 0) {
            out.append(text, done);
            text = std::move(out);
        }
    }
    return text;
}

} // namespace

std::optional<std::string> try_extract_chapter_text(const TextRule& rule, std::string_view body) {
    if (rule.cut_before_decoding) {
        // The markers find only whole characters of the page's own bytes: the chapter is cut
        // out and cleaned first and only it is decoded, with the same result as decoding the
        // whole page at a fraction of the cost.
        if (rule.gbk_bytes) {
            // References are ASCII: decoded in the page's bytes, into GB18030, before its one
            // decoding into text.
            const auto block = content_block(rule, body, find_in_gbk_bytes);
            if (!block) {
                return std::nullopt;
            }
            return page_text(
                decode_html_entities_gb18030(cleaned(rule, std::string(*block), find_in_gbk_bytes)),
                rule.charset);
        }
        const auto block = content_block(rule, body, find_in_text);
        if (!block) {
            return std::nullopt;
        }
        return decode_html_entities(
            page_text(cleaned(rule, std::string(*block), find_in_text), rule.charset));
    }
    std::string page = page_text(body, rule.charset);
    const auto block = content_block(rule, page, find_in_text);
    if (!block) {
        return std::nullopt;
    }
    // The decoded page goes before the replacements make their copies: a chapter of tens of
    // megabytes is then held at most three times at once, with the page's own bytes.
    std::string text(*block);
    std::string().swap(page);
    return decode_html_entities(cleaned(rule, std::move(text), find_in_text));
}

std::string extract_chapter_text(const TextRule& rule, std::string_view body) {
    return try_extract_chapter_text(rule, body).value_or(std::string());
}

ChapterTextResult chapter_text_of(const BookSource& source, const FetchedPage& page) {
    if (source.legado) {
        return {{OutcomeKind::not_runnable, 0,
                 "a Legado source reads its chapters itself (read_chapter), not from one page"},
                {}};
    }
    if (Outcome o = fetch_outcome(page); !o.ok()) {
        return {std::move(o), {}};
    }
    if (auto text = try_extract_chapter_text(source.rule.text, page.body)) {
        return {{}, std::move(*text)};
    }
    return {page_does_not_fit(source.rule, page_text(page.body, source.rule.text.charset),
                              "页面上没有章节正文的标记"),
            {}};
}

ChapterRead read_chapter(const BookSource& source, const ChapterEntry& chapter,
                         const Fetchers& fetchers, std::chrono::milliseconds timeout) {
    if (source.legado) {
        return legado_read(source, chapter, timeout);
    }
    if (!source.usable()) {
        return {{{OutcomeKind::unreachable, 0, source.host_error}, {}}, 0, std::nullopt, {}};
    }
    const FetchedPage page = fetchers.page(chapter.link, page_call(source, timeout));
    return {chapter_text_of(source, page), page.status, page.retry_after, page.memory};
}

ChapterTextResult fetch_chapter_text(const BookSource& source, std::string_view link,
                                     const Fetchers& fetchers) {
    if (source.legado) {
        return legado_read(source, {.number = 1, .name = {}, .link = std::string(link)},
                           source.rule.politeness.page_timeout)
            .result;
    }
    if (!source.usable()) {
        return {{OutcomeKind::unreachable, 0, source.host_error}, {}};
    }
    return chapter_text_of(source, fetchers.page(std::string(link), page_call(source)));
}

} // namespace tovani
