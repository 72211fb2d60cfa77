/*
 * Builds the outgoing HTTP request for a URL rule from parts the caller has already evaluated.
 * Headers are layered in order: source headers, a User-Agent if the source names none, login
 * headers, then option headers. Every Cookie header is then pulled out and merged with the stored
 * cookies into one header. The URL is split at its first "?", and its path and query are encoded.
 * A POST body gets a Content-Type chosen from an explicit header or from the body's shape.
 * parse_header_json turns header JSON text into the list build_request consumes, and the helpers
 * keep no state between calls.
 */
#include "legado/request.h"

#include "legado/json_lenient.h"
#include "legado/text_util.h"
#include "legado/url_encode.h"
#include "legado/user_agent.h"

namespace tovani::legado {

using Json = nlohmann::ordered_json;

namespace {

// Names are case-sensitive keys: a header replaces only one of exactly the same name.
void put_header(HeaderList& headers, const std::string& name, const std::string& value) {
    // Linear scan by exact name: the first entry spelled the same is overwritten and the scan
    // stops, so a list already holding two such entries keeps the second. A name differing only in
    // case, such as "accept" against "Accept", is appended as a new entry.
    for (auto& [n, v] : headers) {
        if (n == name) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

// Stored cookies go in first without winning, then explicit ones with winning, so an explicit
// value replaces a stored one in place. Names new in the explicit text are appended after the
// stored ones. Example: stored "a=1; b=2" and explicit "b=3; c=4" give "a=1; b=3; c=4". Pieces
// with no "=" are dropped, and within the stored text the first value of a repeated name is kept.
std::string merge_cookies(std::string_view stored, std::string_view explicit_cookies) {
    std::vector<std::pair<std::string, std::string>> cookies;
    auto add = [&](std::string_view text, bool wins) {
        for (std::string_view piece : split(text, ";")) {
            piece = trim(piece);
            const auto eq = piece.find('=');
            if (piece.empty() || eq == std::string_view::npos) {
                continue;
            }
            std::string name(trim(piece.substr(0, eq)));
            std::string value(trim(piece.substr(eq + 1)));
            bool found = false;
            // add never stores a name twice, so at most one entry matches here.
            for (auto& [n, v] : cookies) {
                if (n == name) {
                    if (wins) {
                        v = value;
                    }
                    found = true;
                }
            }
            if (!found) {
                cookies.emplace_back(std::move(name), std::move(value));
            }
        }
    };
    add(stored, false);
    add(explicit_cookies, true);
    std::string out;
    for (const auto& [n, v] : cookies) {
        out += (out.empty() ? "" : "; ") + n + "=" + v;
    }
    return out;
}

// Only the first and last non-blank characters are checked, with no parsing: "{x}" counts as JSON,
// while "[1,2" and "{x]" do not.
bool looks_like_json(std::string_view body) {
    body = trim(body);
    return (body.starts_with("{") && body.ends_with("}")) ||
           (body.starts_with("[") && body.ends_with("]"));
}

bool looks_like_xml(std::string_view body) {
    body = trim(body);
    return body.starts_with("<") && body.ends_with(">");
}

} // namespace

// Strict parsing is tried first and the lenient parser only when it fails. Blank text yields an
// empty header list with no error.
HeaderParse parse_header_json(std::string_view text) {
    HeaderParse out;
    if (trim(text).empty()) {
        return out;
    }
    JsonParse parsed = parse_json_strict(text);
    if (!parsed.ok()) {
        parsed = parse_json_lenient(text);
    }
    if (!parsed.ok() || !parsed.value.is_object()) {
        // A text that parses but is not an object, such as "[1]", gets its own message, so it is
        // not confused with a parse failure.
        out.error = parsed.ok() ? "not a JSON object" : parsed.error;
        return out;
    }
    for (const auto& [name, value] : parsed.value.items()) {
        // The name is lowercased before comparing, so "Proxy" and "PROXY" are dropped too. Null
        // values are skipped, and other non-string values are written as compact JSON: {"X":1}
        // gives X: "1", with invalid UTF-8 replaced instead of throwing.
        if (ascii_lower(name) == "proxy") {
            out.had_proxy = true;
            continue;
        }
        if (value.is_null()) {
            continue;
        }
        out.headers.emplace_back(
            name, value.is_string() ? value.get<std::string>()
                                    : value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return out;
}

Request build_request(const RequestParts& parts) {
    // A null options pointer reads as default options: GET, no option headers and no body.
    static const UrlOptions no_options;
    const UrlOptions& options = parts.options ? *parts.options : no_options;

    Request request;
    request.time_limit = parts.time_limit;
    HeaderList headers = parts.source_headers;
    // A User-Agent from the source is kept. Login and option headers can still replace it through
    // put_header, but only when spelled exactly "User-Agent".
    if (!find_header(headers, "User-Agent")) {
        headers.emplace_back("User-Agent", parts.user_agent.empty()
                                               ? std::string(default_user_agent())
                                               : std::string(parts.user_agent));
    }
    for (const auto& [n, v] : parts.login_headers) {
        put_header(headers, n, v);
    }
    for (const auto& [n, v] : options.headers) {
        put_header(headers, n, v);
    }
    // Cookies: the store's, with an explicit Cookie header winning per name.
    std::string explicit_cookies;
    // Every Cookie header, whatever its letter case, is removed and joined in list order. Because
    // the explicit side wins name by name in that order, a later header overrides an earlier one.
    // Example: a source "a=1" and an option "a=2" end as a=2.
    for (auto it = headers.begin(); it != headers.end();) {
        if (iequals(it->first, "Cookie")) {
            explicit_cookies += (explicit_cookies.empty() ? "" : "; ") + it->second;
            it = headers.erase(it);
        } else {
            ++it;
        }
    }
    // When nothing remains after merging, no Cookie header is sent. Otherwise it is appended after
    // all other headers.
    if (std::string cookie = merge_cookies(parts.stored_cookies, explicit_cookies);
        !cookie.empty()) {
        headers.emplace_back("Cookie", std::move(cookie));
    }

    std::string_view url = parts.url;
    const auto question = url.find('?');
    std::string base(url.substr(0, question));
    std::string query(question == std::string_view::npos ? std::string_view()
                                                         : url.substr(question + 1));
    if (question == std::string_view::npos) {
        if (const auto hash = base.find('#'); hash != std::string::npos) {
            base.resize(hash); // a fragment is never sent
        }
    }
    request.url = encode_path(base);
    if (question != std::string_view::npos) {
        // For POST the query is encoded with no charset, because the option charset is applied to
        // the form body instead.
        request.url +=
            "?" + encode_query(query, options.post ? std::string_view() : options.charset);
    }

    if (options.post) {
        request.method = HttpMethod::post;
        const std::string& body = options.body;
        // An explicit Content-Type from any header layer means the body is sent untouched. A blank
        // body falls through to the form branch and is form-encoded.
        if (find_header(headers, "Content-Type")) {
            request.body = body;
        } else if (!trim(body).empty() && (looks_like_json(body) || looks_like_xml(body))) {
            // An XML-looking body is posted as JSON too (Legado's quirk).
            headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
            request.body = body;
        } else {
            headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
            request.body = encode_form(body, options.charset);
        }
    }
    request.headers = std::move(headers);
    return request;
}

} // namespace tovani::legado
