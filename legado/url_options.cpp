/*
 * Finds and reads the options object that may follow a URL rule. split_url_options only locates
 * its text; parse_url_options tries the strict JSON parser, falls back to the lenient one, then
 * maps each known key onto UrlOptions. Values go through text_of, so numbers, booleans, objects
 * and arrays become their JSON text. Headers may be an object or a string holding JSON; a "proxy"
 * entry is flagged and not kept. A failed parse or a non-object leaves every field at its default
 * except present and error.
 */
#include "legado/url_options.h"

#include "legado/json_lenient.h"
#include "legado/text_util.h"

namespace tovani::legado {

using Json = nlohmann::ordered_json;

std::pair<std::string_view, std::string_view> split_url_options(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ',') {
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() &&
               (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) {
            ++j;
        }
        if (j < text.size() && text[j] == '{') {
            return {text.substr(0, i), text.substr(j)};
        }
    }
    return {text, {}};
}

namespace {

std::string text_of(const Json& v) {
    if (v.is_string()) {
        return v.get<std::string>();
    }
    if (v.is_null()) {
        return {};
    }
    // Compact output, no indentation; invalid UTF-8 is replaced instead of throwing.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool truthy_option(const Json& v) {
    if (v.is_null()) {
        return false;
    }
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // Any non-empty string other than exactly "false" enables the option, so "0" and "False"
        // do.
        return !s.empty() && s != "false";
    }
    // Numbers, objects and arrays are true, even 0.
    return true;
}

void read_headers(const Json& value, UrlOptions& options) {
    const Json* object = &value;
    // `parsed` is local; `object` points to it only inside this call.
    Json parsed;
    if (value.is_string()) {
        auto result = parse_json_lenient(value.get<std::string>());
        if (!result.ok()) {
            return;
        }
        parsed = std::move(result.value);
        object = &parsed;
    }
    if (!object->is_object()) {
        return;
    }
    for (const auto& [name, v] : object->items()) {
        if (name == "proxy") {
            options.has_proxy = true;
            continue;
        }
        // Headers are appended in the object's key order as the ordered JSON type keeps it.
        options.headers.emplace_back(name, text_of(v));
    }
}

} // namespace

UrlOptions parse_url_options(std::string_view text) {
    UrlOptions options;
    // Blank text means no options at all: present stays false.
    if (trim(text).empty()) {
        return options;
    }
    options.present = true;
    JsonParse parsed = parse_json_strict(text);
    if (!parsed.ok()) {
        parsed = parse_json_lenient(text);
    }
    if (!parsed.ok() || !parsed.value.is_object()) {
        options.error = parsed.ok() ? "not an object" : parsed.error;
        return options;
    }
    for (const auto& [key, v] : parsed.value.items()) {
        if (key == "method") {
            // Any other method, in any case, leaves the request a GET.
            options.post = iequals(trim(text_of(v)), "POST");
        } else if (key == "body") {
            // A null body counts as no body.
            if (!v.is_null()) {
                options.has_body = true;
                options.body = text_of(v);
            }
        } else if (key == "charset") {
            options.charset = std::string(trim(text_of(v)));
        } else if (key == "headers") {
            read_headers(v, options);
        } else if (key == "type") {
            options.type = text_of(v);
        } else if (key == "retry") {
            if (v.is_number()) {
                options.retry = v.get<int>();
            } else if (auto n = parse_int64(trim(text_of(v)))) {
                options.retry = static_cast<int>(*n);
            }
        } else if (key == "webView") {
            options.web_view = truthy_option(v);
        } else if (key == "webJs") {
            options.web_js = text_of(v);
        } else if (key == "webViewDelayTime") {
            // A delay given as a string is ignored.
            if (v.is_number()) {
                options.web_view_delay_ms = v.get<long>();
            }
        } else if (key == "js") {
            options.js = text_of(v);
        }
    }
    // Clamped to 0..10: "retry": -3 gives 0, 25 gives 10.
    if (options.retry < 0) {
        options.retry = 0;
    }
    if (options.retry > 10) {
        options.retry = 10; // a bound of our own: no source needs more
    }
    return options;
}

} // namespace tovani::legado
