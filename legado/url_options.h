#pragma once
// The `,{…}` options object of a URL rule: where it starts, and what it says.

#include <string>
#include <string_view>
#include <utility>

#include "legado/transport.h"

namespace tovani::legado {

struct UrlOptions {
    bool present = false;  ///< an options object was written
    std::string error{};   ///< it did not parse, strictly or leniently, and is ignored
    bool post = false;     ///< method "POST", any case
    bool has_body = false; ///< body was given
    std::string body{};    ///< a JSON object or array re-serialised to JSON text
    std::string charset{}; ///< of the query or form only
    HeaderList headers{};  ///< override the source's headers
    std::string type{};    ///< non-empty: the response is returned as lower-case hex
    int retry = 0;         ///< extra attempts while the status is not 2xx
    bool web_view = false; ///< needs a browser
    std::string web_js{};
    long web_view_delay_ms = 0;
    std::string js{};       ///< runs last, with `result` = the resolved URL
    bool has_proxy = false; ///< a proxy header was given (and dropped)
};

/// Splits "url,{options}" at the first "," (spaces allowed after it) followed by "{". The
/// second part is empty without options.
std::pair<std::string_view, std::string_view> split_url_options(std::string_view text);

/// Parses the options object text, strictly then leniently. Unknown keys are ignored.
UrlOptions parse_url_options(std::string_view text);

} // namespace tovani::legado
