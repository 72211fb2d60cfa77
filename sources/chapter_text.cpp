#include "sources/chapter_text.h"

#include "sources/page_text.h"
#include "text/encoding.h"
#include "text/html_entities.h"
#include "text/text_helpers.h"

namespace tovani {
namespace {

// The block between the markers, or nullopt when either marker is missing.
std::optional<std::string_view> content_block(const TextRule& rule, std::string_view text) {
    const std::size_t start = find_text(text, rule.start, 0);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t from = start + rule.start.size();
    const std::size_t end = find_text(text, rule.end, from);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(from, end - from);
}

std::string cleaned(const TextRule& rule, std::string_view block) {
    std::string text(block);
    for (const auto& [from, to] : rule.replace) {
        text = replace_text(text, from, to);
    }
    return text;
}

} // namespace

std::optional<std::string> try_extract_chapter_text(const TextRule& rule, std::string_view body) {
    if (rule.cut_before_decoding) {
        // The markers find only whole characters of the page's own bytes: the chapter is cut
        // out and cleaned first and only it is decoded, with the same result as decoding the
        // whole page at a fraction of the cost.
        const auto block = content_block(rule, body);
        if (!block) {
            return std::nullopt;
        }
        return decode_html_entities(page_text(cleaned(rule, *block), rule.charset));
    }
    const std::string page = page_text(body, rule.charset);
    const auto block = content_block(rule, page);
    if (!block) {
        return std::nullopt;
    }
    return decode_html_entities(cleaned(rule, *block));
}

std::string extract_chapter_text(const TextRule& rule, std::string_view body) {
    return try_extract_chapter_text(rule, body).value_or(std::string());
}

ChapterTextResult chapter_text_of(const BookSource& source, const FetchedPage& page) {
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

ChapterTextResult fetch_chapter_text(const BookSource& source, std::string_view link,
                                     const Fetchers& fetchers) {
    if (!source.usable()) {
        return {{OutcomeKind::unreachable, 0, source.host_error}, {}};
    }
    return chapter_text_of(source,
                           fetchers.page(std::string(link), source.rule.politeness.page_timeout));
}

} // namespace tovani
