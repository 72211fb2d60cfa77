/*
 * Implements the header lookups and the name functions declared with the transport types. Header
 * names match only when their lengths are equal and each byte is equal after std::tolower, so only
 * letter case is ignored. Values come back as views into the HeaderList and stay valid while that
 * list is not changed or destroyed. find_header stops at the first match; find_headers collects
 * every match in list order.
 */
#include "legado/transport.h"

#include <algorithm>
#include <cctype>

namespace tovani::legado {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) {
            return std::string_view(v);
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> find_headers(const HeaderList& headers, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) {
            values.emplace_back(v);
        }
    }
    return values;
}

const char* method_name(HttpMethod method) {
    switch (method) {
    case HttpMethod::get:
        return "GET";
    case HttpMethod::post:
        return "POST";
    case HttpMethod::head:
        return "HEAD";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // "GET" is then returned.
    return "GET";
}

const char* transport_failure_name(TransportFailureKind kind) {
    switch (kind) {
    case TransportFailureKind::bad_url:
        return "bad URL";
    case TransportFailureKind::unreachable:
        return "unreachable";
    case TransportFailureKind::timed_out:
        return "timed out";
    case TransportFailureKind::too_large:
        return "too large";
    case TransportFailureKind::redirect_loop:
        return "redirect loop";
    case TransportFailureKind::cancelled:
        return "cancelled";
    }
    // Same fallback for a value outside the listed kinds.
    return "failed";
}

} // namespace tovani::legado
