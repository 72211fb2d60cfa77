/*
 * Imports book sources from JSON text, from a URL of such text, or from a subscription object
 * listing sourceUrls, and exports sources back to JSON. Input is trimmed and size-checked; a URL
 * is fetched and imported again one level deeper. A top-level array is cut into element texts so
 * each element is parsed alone; anything else is parsed whole. Each entry is coerced field by
 * field into a BookSource, with type trouble recorded as non-blocking problems, and the Collector
 * keeps one source per bookSourceUrl. Export starts from each source's original JSON and rewrites
 * only the fields whose current value differs from what that JSON reads as.
 */
#include "legado/import.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <utility>

#include "legado/json_lenient.h"
#include "legado/source_check.h"
#include "legado/source_fields.h"
#include "legado/text_util.h"
#include "legado/transport.h"
#include "legado/user_agent.h"

namespace tovani::legado {

using Json = nlohmann::ordered_json;

namespace {

std::string compact(const Json& value) {
    // Single-line output with non-ASCII left as is; invalid UTF-8 is replaced instead of making
    // dump throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A string field takes text, numbers and booleans (stringified) and objects or arrays (their
// JSON text); null leaves the default.
std::optional<std::string> coerce_text(const Json& value) {
    // Any other type, such as a number, boolean, object or array, falls to the default case and
    // becomes its compact JSON text, so {"a":1} is stored as that text.
    switch (value.type()) {
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::null:
    case Json::value_t::discarded:
        return std::nullopt;
    default:
        return compact(value);
    }
}

// Writes into a BookSource through member pointers; the overload is picked by the member's type. A
// value of the wrong type keeps the default and adds a non-blocking bad_field problem.
struct Coercer {
    std::vector<Problem>& problems;

    void wrong_type(const std::string& key, const Json& value, const char* wanted) {
        problems.push_back(Problem{.kind = ProblemKind::bad_field,
                                   .field = key,
                                   .detail = std::string("wanted ") + wanted + ", found " +
                                             value.type_name() + "; the default is kept",
                                   .blocking = false});
    }

    // Never reports a problem: every non-null value can be turned into text.
    void set(std::string BookSource::*member, BookSource& out, const std::string&,
             const Json& value) {
        if (auto text = coerce_text(value)) {
            out.*member = std::move(*text);
        }
    }

    // Int fields take numbers only (an integral floating value is a number too).
    void set(int BookSource::*member, BookSource& out, const std::string& key, const Json& value) {
        if (value.is_null()) {
            return;
        }
        if (value.is_number_integer()) {
            out.*member = value.get<int>();
        } else if (value.is_number_float() && value.get<double>() == static_cast<int>(value)) {
            out.*member = static_cast<int>(value.get<double>());
        } else {
            wrong_type(key, value, "a number");
        }
    }

    // Long fields also take numeric strings.
    void set(std::int64_t BookSource::*member, BookSource& out, const std::string& key,
             const Json& value) {
        if (value.is_null()) {
            return;
        }
        if (value.is_number_integer()) {
            out.*member = value.get<std::int64_t>();
        } else if (value.is_number_float()) {
            // Unlike int fields, a fractional float is truncated rather than refused, so 12.9
            // becomes 12.
            out.*member = static_cast<std::int64_t>(value.get<double>());
        } else if (auto n = value.is_string()
                                ? parse_int64(trim(value.get_ref<const std::string&>()))
                                : std::nullopt) {
            out.*member = *n;
        } else {
            wrong_type(key, value, "a number");
        }
    }

    // Booleans take true or "true" (and false or any other text as false).
    void set(bool BookSource::*member, BookSource& out, const std::string& key, const Json& value) {
        if (value.is_null()) {
            return;
        }
        if (value.is_boolean()) {
            out.*member = value.get<bool>();
        } else if (value.is_string()) {
            // Compared after trimming and lowering, so "True " is true, while "yes" or "1"
            // silently become false with no problem recorded.
            out.*member = ascii_lower(trim(value.get_ref<const std::string&>())) == "true";
        } else {
            wrong_type(key, value, "a boolean");
        }
    }
};

// A rule section is an object, or (old exports) a string holding its JSON; any other type, or
// an empty array, means the section is absent.
template <class Section>
void read_section(const Json& object, const char* key,
                  std::span<const SectionField<Section>> fields, Section& out,
                  std::vector<Problem>& problems) {
    // A missing section key leaves every field of the section at its default and records nothing.
    auto it = object.find(key);
    if (it == object.end()) {
        return;
    }
    const Json* section = &*it;
    Json parsed;
    // A blank string counts as absent. Any other string is parsed leniently, and text that fails
    // to parse records one problem and skips the whole section.
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        if (trim(text).empty()) {
            return;
        }
        auto result = parse_json_lenient(text);
        if (!result.ok()) {
            problems.push_back(Problem{.kind = ProblemKind::bad_field,
                                       .field = key,
                                       .detail = "text that is not JSON: " + result.error});
            return;
        }
        parsed = std::move(result.value);
        section = &parsed;
    }
    // An array, number or other non-object, whether given directly or parsed from a string, is
    // ignored without a problem.
    if (!section->is_object()) {
        return;
    }
    for (const auto& field : fields) {
        auto f = section->find(field.key);
        if (f != section->end()) {
            // Every section field is a string, so there are no type problems here: null keeps the
            // default and any other value becomes text.
            if (auto text = coerce_text(*f)) {
                out.*(field.member) = std::move(*text);
            }
        }
    }
}

// Only keys listed in top_fields() are read, and unknown keys are ignored. std::visit hands the
// variant's member pointer to the matching Coercer::set overload. ruleSearch and ruleExplore share
// one field table.
BookSource read_fields(const Json& object, std::vector<Problem>& problems) {
    BookSource source;
    Coercer coercer{problems};
    for (const auto& field : top_fields()) {
        auto it = object.find(field.key);
        if (it != object.end()) {
            std::visit([&](auto member) { coercer.set(member, source, field.key, *it); },
                       field.member);
        }
    }
    read_section(object, "ruleSearch", search_fields(), source.search, problems);
    read_section(object, "ruleExplore", search_fields(), source.explore, problems);
    read_section(object, "ruleBookInfo", book_info_fields(), source.info, problems);
    read_section(object, "ruleToc", toc_fields(), source.toc, problems);
    read_section(object, "ruleContent", content_fields(), source.content, problems);
    return source;
}

// position maps each bookSourceUrl to its index in result.sources. A later entry with the same URL
// replaces the earlier one in place and keeps that first position; for example, entries A, B, A2
// give sources [A2, B] with replaced = 1.
struct Collector {
    const ImportOptions& options;
    ImportResult result;
    std::map<std::string, std::size_t, std::less<>> position;

    void add_entry(const Json& entry, std::size_t index) {
        // The reason is recorded with the entry's index and the import goes on with the next
        // entry.
        if (!entry.is_object()) {
            result.skipped.push_back(
                {index, entry.is_null() ? "null entry (a stray comma)"
                                        : std::string("not an object but ") + entry.type_name()});
            return;
        }
        std::vector<Problem> problems;
        BookSource fields = read_fields(entry, problems);
        if (trim(fields.url).empty()) {
            result.skipped.push_back({index, "no bookSourceUrl"});
            return;
        }
        // The entry's compact JSON text is kept as original_json; export_sources later compares
        // against it.
        auto source = build_source_with(std::move(fields), compact(entry), std::move(problems));
        auto [it, inserted] = position.try_emplace(source->fields.url, result.sources.size());
        if (inserted) {
            result.sources.push_back(std::move(source));
        } else {
            result.sources[it->second] = std::move(source);
            ++result.replaced;
        }
    }

    std::shared_ptr<const Source> build_source_with(BookSource fields, std::string original,
                                                    std::vector<Problem> problems) {
        auto source = std::make_shared<Source>();
        source->fields = std::move(fields);
        source->original_json = std::move(original);
        finish_source(*source, std::move(problems), options.scripts_available);
        return source;
    }

    // Each entry's tree is freed once its source is built, so a large file never holds its
    // whole tree and all its sources at once.
    void add_array(Json& array) {
        // Each element is released after use, so memory falls as the array is walked.
        for (std::size_t i = 0; i < array.size(); ++i) {
            add_entry(array[i], i);
            array[i] = nullptr;
        }
    }
};

// The elements of a top-level JSON array as texts, cut without building the whole tree (so a
// 50 MB file is parsed one source at a time); nullopt when the text is no array this simple
// scan can follow, and the whole text is then parsed at once.
std::optional<std::vector<std::string_view>> split_array(std::string_view text) {
    // The scan tracks only quotes, comments and bracket depth, which is enough to find each
    // element's boundaries without interpreting its contents.
    std::size_t i = 0;
    auto skip_space_and_comments = [&] {
        while (i < text.size()) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i;
            } else if (text.substr(i, 2) == "//" || c == '#') {
                const auto end = text.find('\n', i);
                i = end == std::string_view::npos ? text.size() : end + 1;
            } else if (text.substr(i, 2) == "/*") {
                const auto end = text.find("*/", i + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                i = end + 2;
            } else {
                break;
            }
        }
        return true;
    };
    // The text must open with '[' after any leading comments; otherwise the whole-text parse is
    // used.
    if (!skip_space_and_comments() || i >= text.size() || text[i] != '[') {
        return std::nullopt;
    }
    ++i;
    std::vector<std::string_view> elements;
    std::size_t start = i;
    int depth = 0;
    // depth counts open braces and brackets inside the current element. Only at depth 0 does a ','
    // or ';' end an element, and a ']' at depth 0 closes the array.
    while (i < text.size()) {
        const char c = text[i];
        // Single- or double-quoted text is skipped as a unit, and a backslash skips the next
        // character. This keeps commas or brackets inside strings from counting; an unclosed quote
        // gives nullopt.
        if (c == '"' || c == '\'') {
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            if (i >= text.size()) {
                return std::nullopt;
            }
            ++i;
        } else if ((c == '/' && (text.substr(i, 2) == "//" || text.substr(i, 2) == "/*")) ||
                   c == '#') {
            if (!skip_space_and_comments()) {
                return std::nullopt;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
            ++i;
        } else if (c == '}' || (c == ']' && depth > 0)) {
            // A closing brace with no open one drives depth below zero, and the scan gives up.
            if (--depth < 0) {
                return std::nullopt;
            }
            ++i;
        } else if (c == ']') {
            // Only whitespace and comments may follow the closing bracket. A trailing comma leaves
            // an empty last element, which import_json then skips as a stray comma.
            elements.push_back(trim(text.substr(start, i - start)));
            ++i;
            if (!skip_space_and_comments() || i != text.size()) {
                return std::nullopt;
            }
            // "[]" yields one empty element; clearing it gives an empty list rather than one
            // skipped entry.
            if (elements.size() == 1 && elements.front().empty()) {
                elements.clear(); // []
            }
            return elements;
        } else if ((c == ',' || c == ';') && depth == 0) {
            elements.push_back(trim(text.substr(start, i - start)));
            start = ++i;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

struct Fetched {
    std::string body;
    std::string error;
};

// An empty error means success. A "#requestWithoutUA" marker is cut off together with everything
// after it, and the request is then sent without a User-Agent; any status outside 200–299 is an
// error.
Fetched fetch_text(Transport& transport, std::string url) {
    bool with_ua = true;
    if (auto hash = url.find("#requestWithoutUA"); hash != std::string::npos) {
        url.erase(hash);
        with_ua = false;
    }
    Request request{.url = url};
    if (with_ua) {
        request.headers.emplace_back("User-Agent", default_user_agent());
    }
    TransportResult result = transport.send(request);
    if (!result.ok()) {
        return {{},
                url + ": " + transport_failure_name(result.failure().kind) + " (" +
                    result.failure().detail + ")"};
    }
    const Response& response = result.response();
    if (response.status < 200 || response.status > 299) {
        return {{}, url + ": HTTP " + std::to_string(response.status)};
    }
    return {response.body, {}};
}

bool looks_like_url(std::string_view text) {
    // Only the first 8 characters are lowered for the scheme test. Any space, newline, '{' or '['
    // anywhere rules the text out, so JSON that merely contains a URL is not taken as one.
    const std::string lower = ascii_lower(text.substr(0, 8));
    return (lower.starts_with("http://") || lower.starts_with("https://")) &&
           text.find_first_of(" \t\r\n{[") == std::string_view::npos;
}

void import_json(Collector& collector, std::string_view text, int depth);

// Each address is fetched and imported into its own Collector at depth + 1, so a fetched body
// cannot itself be a URL or a subscription. A failing address is skipped by its index in
// sourceUrls and the rest go on. Skipped indices copied from an inner import refer to positions in
// that fetched document.
void import_subscription(Collector& collector, const Json& urls, int depth) {
    Transport* transport = collector.options.transport;
    if (!transport) {
        collector.result.error = "a subscription (sourceUrls) needs the network, which this "
                                 "import was not given";
        return;
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (!urls[i].is_string()) {
            collector.result.skipped.push_back({i, "sourceUrls entry is not text"});
            continue;
        }
        Fetched fetched = fetch_text(*transport, urls[i].get<std::string>());
        if (!fetched.error.empty()) {
            collector.result.skipped.push_back({i, "subscription " + fetched.error});
            continue;
        }
        Collector inner{collector.options, {}, {}};
        import_json(inner, fetched.body, depth + 1);
        if (!inner.result.ok()) {
            collector.result.skipped.push_back(
                {i, "subscription " + urls[i].get<std::string>() + ": " + inner.result.error});
            continue;
        }
        for (auto& skipped : inner.result.skipped) {
            collector.result.skipped.push_back(std::move(skipped));
        }
        for (auto& source : inner.result.sources) {
            // Inner sources are merged by URL with the same replace-in-place rule, so a source
            // repeated across subscriptions keeps its first position and the later copy wins.
            auto [it, inserted] =
                collector.position.try_emplace(source->fields.url, collector.result.sources.size());
            if (inserted) {
                collector.result.sources.push_back(std::move(source));
            } else {
                collector.result.sources[it->second] = std::move(source);
                ++collector.result.replaced;
            }
        }
        collector.result.replaced += inner.result.replaced;
    }
}

void import_json(Collector& collector, std::string_view text, int depth) {
    text = trim(strip_bom(text));
    // The size is checked after removing the BOM and outer whitespace. The limit is shown in MiB
    // by shifting right 20 bits, so 52428800 bytes reads "50 MiB".
    if (text.size() > collector.options.max_bytes) {
        collector.result.error = "the input is larger than " +
                                 std::to_string(collector.options.max_bytes >> 20) + " MiB";
        return;
    }
    if (looks_like_url(text)) {
        // Only the top-level input may be a URL, and only when a transport was given; the fetched
        // body is then imported at depth 1.
        if (depth > 0 || !collector.options.transport) {
            collector.result.error = "a URL of a collection needs the network, which this import "
                                     "was not given";
            return;
        }
        Fetched fetched = fetch_text(*collector.options.transport, std::string(text));
        if (!fetched.error.empty()) {
            collector.result.error = fetched.error;
            return;
        }
        import_json(collector, fetched.body, depth + 1);
        return;
    }
    if (auto elements = split_array(text)) {
        // One source's tree at a time; an element that does not parse is skipped alone.
        for (std::size_t i = 0; i < elements->size(); ++i) {
            const std::string_view element = (*elements)[i];
            if (element.empty()) {
                collector.result.skipped.push_back({i, "null entry (a stray comma)"});
                continue;
            }
            // Each element is parsed on its own, so one malformed source is skipped by index
            // without failing the rest.
            auto parsed = parse_json_lenient(element);
            if (!parsed.ok()) {
                collector.result.skipped.push_back({i, "not JSON: " + parsed.error});
                continue;
            }
            collector.add_entry(parsed.value, i);
        }
        return;
    }
    // Reached when split_array gave nullopt, for example for a single object or an unterminated
    // comment.
    auto parsed = parse_json_lenient(text);
    if (!parsed.ok()) {
        collector.result.error = "not JSON: " + parsed.error;
        return;
    }
    Json& root = parsed.value;
    if (root.is_array()) {
        collector.add_array(root);
    } else if (root.is_object() && root.contains("sourceUrls") && !root.contains("bookSourceUrl")) {
        if (depth > 0 || !root["sourceUrls"].is_array()) {
            collector.result.error = "sourceUrls is not a list of addresses";
            return;
        }
        import_subscription(collector, root["sourceUrls"], depth);
    } else if (root.is_object() && root.contains("bookSourceUrl")) {
        collector.add_entry(root, 0);
    } else {
        collector.result.error =
            std::string("not a book source collection: the JSON is ") +
            (root.is_object() ? "an object without bookSourceUrl" : root.type_name());
    }
}

// The JSON form of a field's current value, typed as the key's kind.
template <class T> Json field_json(const T& value) {
    return Json(value);
}

// Leaves the section alone unless some field differs. A section stored as a string is replaced by
// its parsed object, or by an empty object if it does not parse, and then only the changed keys
// are written, so its other keys survive.
void write_section_edits(Json& object, const char* key, const auto& fields, const auto& now,
                         const auto& before) {
    bool changed = false;
    for (const auto& field : fields) {
        if (now.*(field.member) != before.*(field.member)) {
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    Json& section = object[key];
    if (section.is_string()) {
        auto parsed = parse_json_lenient(section.get<std::string>());
        section =
            parsed.ok() && parsed.value.is_object() ? std::move(parsed.value) : Json::object();
    } else if (!section.is_object()) {
        section = Json::object();
    }
    for (const auto& field : fields) {
        if (now.*(field.member) != before.*(field.member)) {
            section[field.key] = now.*(field.member);
        }
    }
}

} // namespace

// Any top-level error discards every source gathered so far, so a result holds either an error or
// sources; the skipped list is kept either way.
ImportResult import_collection(std::string_view input, const ImportOptions& options) {
    Collector collector{options, {}, {}};
    import_json(collector, input, 0);
    if (!collector.result.ok()) {
        collector.result.sources.clear();
    }
    return std::move(collector.result);
}

// Problems are re-derived by reading the original JSON into a throwaway BookSource. The given
// fields then replace everything that reading produced.
std::shared_ptr<const Source> build_source(BookSource fields, std::string original_json,
                                           const ImportOptions& options) {
    auto source = std::make_shared<Source>();
    std::vector<Problem> problems;
    if (!original_json.empty()) {
        // Type problems of the original object still hold for the fields it gave.
        if (auto parsed = parse_json_lenient(original_json);
            parsed.ok() && parsed.value.is_object()) {
            read_fields(parsed.value, problems);
        }
    }
    source->fields = std::move(fields);
    source->original_json = std::move(original_json);
    finish_source(*source, std::move(problems), options.scripts_available);
    return source;
}

// A field is written only when its current value differs from what the original JSON reads as. An
// untouched field therefore keeps its original JSON form; a header given as an object stays an
// object even though it was read as text. With no usable original JSON, the comparison is against
// defaults, so only non-default fields appear.
std::string export_sources(std::span<const std::shared_ptr<const Source>> sources) {
    Json array = Json::array();
    for (const auto& source : sources) {
        Json object = Json::object();
        BookSource before;
        if (auto parsed = parse_json_lenient(source->original_json);
            parsed.ok() && parsed.value.is_object()) {
            object = std::move(parsed.value);
            std::vector<Problem> ignored;
            before = read_fields(object, ignored);
        }
        const BookSource& now = source->fields;
        for (const auto& field : top_fields()) {
            std::visit(
                [&](auto member) {
                    if (now.*member != before.*member) {
                        object[field.key] = field_json(now.*member);
                    }
                },
                field.member);
        }
        write_section_edits(object, "ruleSearch", search_fields(), now.search, before.search);
        write_section_edits(object, "ruleExplore", search_fields(), now.explore, before.explore);
        write_section_edits(object, "ruleBookInfo", book_info_fields(), now.info, before.info);
        write_section_edits(object, "ruleToc", toc_fields(), now.toc, before.toc);
        write_section_edits(object, "ruleContent", content_fields(), now.content, before.content);
        array.push_back(std::move(object));
    }
    // Pretty-printed with a two-space indent; non-ASCII is written as is and invalid UTF-8 is
    // replaced.
    return array.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace tovani::legado
