#pragma once
// Building the exact request of a URL rule: headers in Legado's order, cookies merged, the
// query or body encoded as §2.3 of the format describes (see url_encode.h).

#include <chrono>
#include <string>
#include <string_view>

#include "legado/transport.h"
#include "legado/url_options.h"

namespace tovani::legado {

/// A header object given as JSON text (the source's `header`, a login header).
struct HeaderParse {
    HeaderList headers{};
    bool had_proxy = false; ///< a "proxy" entry was dropped: we do not proxy
    std::string error{};    ///< the text is not a JSON object
};
HeaderParse parse_header_json(std::string_view text);

struct RequestParts {
    std::string url{}; ///< resolved, not encoded; a "#" may stand in the query
    const UrlOptions* options = nullptr;
    HeaderList source_headers{};   ///< the source's `header`, evaluated
    HeaderList login_headers{};    ///< stored by source.putLoginHeader
    std::string stored_cookies{};  ///< the cookie store's "a=1; b=2" for this request
    std::string_view user_agent{}; ///< used when no header names one; default when empty
    std::chrono::milliseconds time_limit{60000};
};

/// The request: source headers, then User-Agent when none, then login headers, then option
/// headers (a later header replaces an earlier one of the same name); the stored cookies
/// merged into Cookie (an explicit cookie wins per name); GET with its query encoded in the
/// option charset, or POST with its body (form, JSON, or raw with an explicit Content-Type).
Request build_request(const RequestParts& parts);

} // namespace tovani::legado
