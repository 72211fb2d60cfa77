#pragma once
// Making a URL of a rule absolute the way Legado does: java.net.URL's resolution, quirks
// included. Example table: tests/legado/url_test.cpp.

#include <string>
#include <string_view>

namespace tovani::legado {

/// Resolves `value` against `base`. `value` is trimmed; http(s):// (any case) and data: values
/// are kept as they are; values starting with "javascript" become ""; anything else follows
/// java.net.URL(URL, String) against `base` cut at its first ",". Its quirks are kept: a
/// query-only reference drops the base's last path segment ("https://h/a/b.html" + "?p=2" is
/// "https://h/a/?p=2"), a fragment is kept in the text, and a ",{…}" suffix of `value`
/// survives. A value java.net.URL refuses (an unknown scheme) is returned unchanged.
std::string resolve_url(std::string_view base, std::string_view value);

/// The scheme and authority of `url` ("https://h:8080"), or "" when it has none.
std::string url_origin(std::string_view url);

/// The host of `url`, lower case, without port or user information; "" when none.
std::string url_host_name(std::string_view url);

} // namespace tovani::legado
