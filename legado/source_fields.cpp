/*
 * Maps each JSON key of a book source to the member of BookSource, or of one rule section's
 * struct, that holds its value. Each function returns a span over a function-local static array,
 * built on the first call and alive until the program ends, so callers can keep the span and walk
 * it in key order. Top-level members may be text, int, 64-bit or boolean; every section member is
 * text.
 */
#include "legado/source_fields.h"

#include <array>

namespace tovani::legado {

// The array's declared size must equal the number of entries. With fewer initializers, std::array
// value-initializes the trailing entries, giving a null key and a null member, and a caller
// walking the span would reach them.
std::span<const TopField> top_fields() {
    // A function-local static is initialized once, on the first call, and later calls return a
    // span over that same storage.
    static const std::array<TopField, 23> fields{{
        {"bookSourceUrl", &BookSource::url},
        {"bookSourceName", &BookSource::name},
        {"bookSourceGroup", &BookSource::group},
        {"bookSourceType", &BookSource::type},
        {"bookUrlPattern", &BookSource::book_url_pattern},
        {"customOrder", &BookSource::custom_order},
        {"enabled", &BookSource::enabled},
        {"enabledExplore", &BookSource::enabled_explore},
        {"enabledCookieJar", &BookSource::enabled_cookie_jar},
        {"concurrentRate", &BookSource::concurrent_rate},
        {"header", &BookSource::header},
        {"loginUrl", &BookSource::login_url},
        {"loginUi", &BookSource::login_ui},
        {"loginCheckJs", &BookSource::login_check_js},
        {"coverDecodeJs", &BookSource::cover_decode_js},
        {"jsLib", &BookSource::js_lib},
        {"bookSourceComment", &BookSource::comment},
        {"variableComment", &BookSource::variable_comment},
        {"lastUpdateTime", &BookSource::last_update_time},
        {"respondTime", &BookSource::respond_time},
        {"weight", &BookSource::weight},
        {"exploreUrl", &BookSource::explore_url},
        {"searchUrl", &BookSource::search_url},
    }};
    return fields;
}

// Keys are looked up only within their own section, so "name" or "coverUrl" here does not clash
// with the same key in book_info_fields.
std::span<const SectionField<ListRules>> search_fields() {
    static const std::array<SectionField<ListRules>, 11> fields{{
        {"checkKeyWord", &ListRules::check_key_word},
        {"bookList", &ListRules::book_list},
        {"name", &ListRules::name},
        {"author", &ListRules::author},
        {"intro", &ListRules::intro},
        {"kind", &ListRules::kind},
        {"lastChapter", &ListRules::last_chapter},
        {"updateTime", &ListRules::update_time},
        {"bookUrl", &ListRules::book_url},
        {"coverUrl", &ListRules::cover_url},
        {"wordCount", &ListRules::word_count},
    }};
    return fields;
}

// "init" comes first, as the rule whose AllInOne form changes how the other info fields are
// compiled.
std::span<const SectionField<BookInfoRules>> book_info_fields() {
    static const std::array<SectionField<BookInfoRules>, 12> fields{{
        {"init", &BookInfoRules::init},
        {"name", &BookInfoRules::name},
        {"author", &BookInfoRules::author},
        {"intro", &BookInfoRules::intro},
        {"kind", &BookInfoRules::kind},
        {"lastChapter", &BookInfoRules::last_chapter},
        {"updateTime", &BookInfoRules::update_time},
        {"coverUrl", &BookInfoRules::cover_url},
        {"tocUrl", &BookInfoRules::toc_url},
        {"wordCount", &BookInfoRules::word_count},
        {"canReName", &BookInfoRules::can_rename},
        {"downloadUrls", &BookInfoRules::download_urls},
    }};
    return fields;
}

std::span<const SectionField<TocRules>> toc_fields() {
    static const std::array<SectionField<TocRules>, 10> fields{{
        {"preUpdateJs", &TocRules::pre_update_js},
        {"chapterList", &TocRules::chapter_list},
        {"chapterName", &TocRules::chapter_name},
        {"chapterUrl", &TocRules::chapter_url},
        {"formatJs", &TocRules::format_js},
        {"isVolume", &TocRules::is_volume},
        {"isVip", &TocRules::is_vip},
        {"isPay", &TocRules::is_pay},
        {"updateTime", &TocRules::update_time},
        {"nextTocUrl", &TocRules::next_toc_url},
    }};
    return fields;
}

// Every content key maps to a text member, so flags or styles in this section are kept as the
// strings written in the source.
std::span<const SectionField<ContentRules>> content_fields() {
    static const std::array<SectionField<ContentRules>, 9> fields{{
        {"content", &ContentRules::content},
        {"title", &ContentRules::title},
        {"nextContentUrl", &ContentRules::next_content_url},
        {"webJs", &ContentRules::web_js},
        {"sourceRegex", &ContentRules::source_regex},
        {"replaceRegex", &ContentRules::replace_regex},
        {"imageStyle", &ContentRules::image_style},
        {"imageDecode", &ContentRules::image_decode},
        {"payAction", &ContentRules::pay_action},
    }};
    return fields;
}

} // namespace tovani::legado
