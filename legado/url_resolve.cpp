/*
 * Resolves a rule's URL value against a base URL the way java.net.URL's context constructor does,
 * and extracts origin and host from URL text. resolve_url returns absolute http(s) and data:
 * values, javascript values and the common absolute-path case directly. Otherwise it parses the
 * base with parse_absolute, reads the value's scheme and fragment itself, and lets parse_into
 * merge query, authority and path into a JavaUrl inherited from the base. JavaUrl keeps absent
 * parts as nullopt and text() reassembles them, so an absent query or fragment stays distinct from
 * an empty one. Only the base text before its first comma is used.
 */
#include "legado/url_resolve.h"

#include <cctype>
#include <optional>

#include "legado/text_util.h"

namespace tovani::legado {

namespace {

// The parts java.net.URL keeps; an absent part is nullopt, as Java's null.
struct JavaUrl {
    std::string protocol{};
    std::optional<std::string> authority{};
    std::optional<std::string> path{};
    std::optional<std::string> query{};
    std::optional<std::string> ref{};

    // Authority is written only when present and non-empty; a null query or fragment writes
    // nothing, an empty one writes a bare "?" or "#".
    std::string text() const {
        std::string out = protocol + ":";
        if (authority && !authority->empty()) {
            out += "//" + *authority;
        }
        out += path.value_or("");
        if (query) {
            out += "?" + *query;
        }
        if (ref) {
            out += "#" + *ref;
        }
        return out;
    }
};

// Scheme syntax: a letter, then letters, digits, '.', '+' or '-'.
bool valid_protocol(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (char c : s.substr(1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '+' && c != '-') {
            return false;
        }
    }
    return true;
}

// Only these five schemes make a usable base or a new absolute value; others leave the value as
// written.
bool known_protocol(std::string_view s) {
    return s == "http" || s == "https" || s == "ftp" || s == "file" || s == "jar";
}

// URLStreamHandler.parseURL: `u` holds what is inherited; spec[start, limit) is parsed into it.
void parse_into(JavaUrl& u, std::string spec, std::size_t start, std::size_t limit) {
    bool is_rel_path = false;
    bool query_only = false;
    if (start < limit) {
        // The '?' is searched from the start of the whole spec, and `query_only` holds when it
        // sits exactly at `start`.
        const auto query_start = spec.find('?');
        query_only = query_start == start;
        // The query ends at `limit`, before any fragment; the spec is cut at the '?' so the steps
        // below never see it.
        if (query_start != std::string::npos && query_start < limit) {
            u.query = spec.substr(query_start + 1, limit - query_start - 1);
            if (limit > query_start) {
                limit = query_start;
            }
            spec.resize(query_start);
        }
    }
    // Four leading slashes are not read as an authority.
    const bool unc = start + 4 <= limit && spec.compare(start, 4, "////") == 0;
    if (!unc && start + 2 <= limit && spec.compare(start, 2, "//") == 0) {
        start += 2;
        auto i = spec.find('/', start);
        // The authority ends at the first '/' within the limit, else at '?', else at the limit.
        if (i == std::string::npos || i > limit) {
            i = spec.find('?', start);
            if (i == std::string::npos || i > limit) {
                i = limit;
            }
        }
        u.authority = spec.substr(start, i - start);
        start = i;
        if (!u.authority->empty()) {
            // A non-empty authority clears the inherited path, so "//host" does not keep the
            // base's path.
            u.path = "";
        }
    }
    if (start < limit) {
        if (spec[start] == '/') {
            u.path = spec.substr(start, limit - start);
        } else if (u.path && !u.path->empty()) {
            is_rel_path = true;
            const auto ind = u.path->rfind('/');
            std::string separator;
            // A base path with no '/' but with an authority gets one inserted.
            if (ind == std::string::npos && u.authority) {
                separator = "/";
            }
            const std::string kept =
                ind == std::string::npos ? std::string() : u.path->substr(0, ind + 1);
            u.path = kept + separator + spec.substr(start, limit - start);
        } else {
            const std::string separator = u.authority ? "/" : "";
            u.path = separator + spec.substr(start, limit - start);
        }
    } else if (query_only && u.path) {
        auto ind = u.path->rfind('/');
        if (ind == std::string::npos) {
            ind = 0;
        }
        u.path = u.path->substr(0, ind) + "/";
    }
    if (!u.path) {
        u.path = "";
    }
    // Dot segments are cleaned only in merged relative paths.
    if (is_rel_path) {
        std::string& path = *u.path;
        // Erasing two characters of "/./" leaves its final '/'.
        for (auto i = path.find("/./"); i != std::string::npos; i = path.find("/./")) {
            path.erase(i, 2);
        }
        std::size_t i = 0;
        while ((i = path.find("/../", i)) != std::string::npos) {
            std::size_t previous = std::string::npos;
            if (i > 0) {
                previous = path.rfind('/', i - 1);
            }
            // Cuts from the previous '/' through "/..": "/a/b/../c" has i = 4, previous = 2, and
            // becomes "/a" + "/c" = "/a/c"; the scan restarts from 0 after each cut.
            if (i > 0 && previous != std::string::npos && path.find("/../", previous) != 0) {
                path = path.substr(0, previous) + path.substr(i + 3);
                i = 0;
            } else {
                i += 3;
            }
        }
        // A trailing "/..": "/a/b/.." gives at = 4, previous = 2, and resizes to "/a/".
        while (path.ends_with("/..")) {
            const auto at = path.find("/..");
            const auto previous = at == 0 ? std::string::npos : path.rfind('/', at - 1);
            if (previous == std::string::npos) {
                break;
            }
            path.resize(previous + 1);
        }
        // A leading "./" goes unless the path is exactly "./"; a trailing "/." becomes "/".
        if (path.starts_with("./") && path.size() > 2) {
            path.erase(0, 2);
        }
        if (path.ends_with("/.")) {
            path.pop_back();
        }
    }
}

// new URL(spec) without a context; nullopt when Java would throw.
std::optional<JavaUrl> parse_absolute(std::string_view text) {
    // Trimmed, and a leading "url:" in any case is skipped.
    std::string spec(trim(text));
    std::size_t start = 0;
    std::size_t limit = spec.size();
    if (istarts_with(spec, "url:")) {
        start = 4;
    }
    std::string protocol; // empty: none
    // The scheme search stops at the first '/' or '#', so a colon after them does not make a
    // scheme.
    for (std::size_t i = start; i < limit && spec[i] != '/' && spec[i] != '#'; ++i) {
        if (spec[i] == ':') {
            std::string s = ascii_lower(std::string_view(spec).substr(start, i - start));
            if (valid_protocol(s)) {
                protocol = s;
                start = i + 1;
            }
            break;
        }
    }
    // With no scheme or an unknown one the base is unusable and resolution proceeds without a
    // context.
    if (!known_protocol(protocol)) {
        return std::nullopt;
    }
    JavaUrl u{.protocol = protocol};
    if (const auto hash = spec.find('#', start); hash != std::string::npos) {
        u.ref = spec.substr(hash + 1);
        limit = hash;
    }
    parse_into(u, spec, start, limit);
    return u;
}

} // namespace

std::string resolve_url(std::string_view base, std::string_view value) {
    const std::string_view v = trim(value);
    // OR-ing 0x20 lower-cases an ASCII letter, a cheap filter before the case-insensitive prefix
    // tests.
    const char first = v.empty() ? '\0' : static_cast<char>(v[0] | 0x20);
    if ((first == 'h' && (istarts_with(v, "http://") || istarts_with(v, "https://"))) ||
        (first == 'd' && istarts_with(v, "data:"))) {
        // Absolute http(s) and data: values are returned trimmed and otherwise untouched.
        return std::string(v);
    }
    if (first == 'j' && istarts_with(v, "javascript")) {
        // A javascript value resolves to an empty string.
        return {};
    }
    std::string_view base_text = base;
    if (const auto comma = base_text.find(','); comma != std::string_view::npos) {
        base_text = base_text.substr(0, comma);
    }
    // The common case, an absolute path on an http(s) base, is the base's origin and the path
    // as written (java.net.URL keeps path, query and fragment of such a value as they are).
    if (v.size() > 1 && v[0] == '/' && v[1] != '/' && !istarts_with(v, "url:") &&
        (istarts_with(base_text, "http://") || istarts_with(base_text, "https://"))) {
        const auto authority = base_text.find("://") + 3;
        const auto end = base_text.find_first_of("/?#", authority);
        std::string out = ascii_lower(base_text.substr(0, authority - 3));
        out += "://";
        // With no path after the authority `end` is npos and the rest of the base is taken.
        out += base_text.substr(authority, end == std::string_view::npos ? end : end - authority);
        out += v;
        return out;
    }
    std::optional<JavaUrl> context = parse_absolute(base_text);

    std::string spec(v);
    std::size_t start = 0;
    std::size_t limit = spec.size();
    if (istarts_with(spec, "url:")) {
        start = 4;
    }
    // A value starting with '#' is a fragment reference and skips the scheme search.
    const bool is_ref = start < limit && spec[start] == '#';
    std::string new_protocol; // empty: none
    for (std::size_t i = start; !is_ref && i < limit && spec[i] != '/'; ++i) {
        if (spec[i] == ':') {
            std::string s = ascii_lower(std::string_view(spec).substr(start, i - start));
            if (valid_protocol(s)) {
                new_protocol = s;
                start = i + 1;
            }
            break;
        }
    }
    JavaUrl u;
    bool is_relative = false;
    if (context && (new_protocol.empty() || new_protocol == context->protocol)) {
        // A scheme equal to the base's on a hierarchical base is a relative reference.
        if (context->path && context->path->starts_with("/")) {
            new_protocol.clear();
        }
        if (new_protocol.empty()) {
            u = *context;
            u.query.reset();
            u.ref.reset();
            is_relative = true;
        }
    }
    if (!is_relative) {
        if (!known_protocol(new_protocol)) {
            // A relative value without a usable base, or a value with an unknown scheme, is
            // returned trimmed as written.
            return std::string(v);
        }
        u = JavaUrl{.protocol = new_protocol};
    }
    if (const auto hash = spec.find('#', start); hash != std::string::npos) {
        u.ref = spec.substr(hash + 1, limit - hash - 1);
        limit = hash;
    }
    if (is_relative && start == limit) {
        u.query = context->query;
        if (!u.ref) {
            u.ref = context->ref;
        }
    }
    parse_into(u, spec, start, limit);
    return u.text();
}

std::string url_origin(std::string_view url) {
    // Scheme and authority exactly as written; empty text when there is no "://".
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, authority_end));
}

std::string url_host_name(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    std::string_view authority = url.substr(scheme_end + 3);
    // The authority also ends at ',', so URL options after the URL never enter the host.
    authority = authority.substr(0, authority.find_first_of("/?#,"));
    // User information is dropped through the last '@'.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // A bracketed IPv6 literal keeps its brackets and loses the port after ']'.
    if (authority.starts_with("[")) {
        return ascii_lower(authority.substr(0, authority.find(']') + 1));
    }
    // Otherwise the port is cut at the first ':' and the host lower-cased.
    return ascii_lower(authority.substr(0, authority.find(':')));
}

} // namespace tovani::legado
