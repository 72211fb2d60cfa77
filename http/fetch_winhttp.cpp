/*
 * A second fetcher with the classic numbered status texts, built on the same per-thread CurlCall
 * and never using the cookie store. Each setup step that fails writes its own status text and
 * returns an empty string. `report_out` is preset to bad_url and overwritten once `perform` has
 * run. After the transfer, the raw headers are scanned for Set-Cookie and Location lines. The body
 * is then decoded from the charset its meta tag declares in the first 1024 bytes, or GBK, and zero
 * bytes are removed from the result.
 */
#include "http/fetch.h"

#include "http/curl_call_p.h"
#include "http/headers.h"
#include "regex/regex_object.h"
#include "text/encoding.h"
#include "text/text_helpers.h"

#include <algorithm>
#include <memory>
#include <string>

namespace tovani {

namespace {

// Status texts, one per failure point of the request.
constexpr std::string_view url_error = "701 解析URL地址失败!";
constexpr std::string_view session_error = "702 创建WinHttp会话失败!";
constexpr std::string_view request_error = "704 创建WinHttp请求失败!";
constexpr std::string_view timeout_error = "705 设置超时时间失败!";
constexpr std::string_view credentials_error = "707 设置代理凭证失败!";
constexpr std::string_view redirect_error = "709 重定向设置失败!";
constexpr std::string_view headers_error = "710 设置协议头失败!";
constexpr std::string_view send_error = "711 发送请求失败!";
constexpr std::string_view response_error = "712 服务器未响应!";
constexpr std::string_view read_error = "713 读取数据失败!";

// Capture group 1 is the charset name after "charset=", which may be preceded by one non-word
// character such as a quote.
constexpr std::string_view charset_pattern = "<meta.+?charset=[^\\w]?([-\\w]+)";
constexpr std::size_t charset_window = 1024;
constexpr long default_timeout_ms = 30000;

struct DefaultLine {
    std::string_view looked_for;
    std::string_view line;
};
// Each line is added only when its `looked_for` text is missing from the block (letter case
// ignored); the Content-Type entry is skipped for every method but POST.
constexpr DefaultLine default_lines[] = {
    {"User-Agent: ", "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
                     "Trident/5.0)\r\n"},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n"},
    {"Accept-Encoding: ", "Accept-Encoding: identity\r\n"},
    {"Accept-Language: ", "Accept-Language: zh-cn\r\n"},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded\r\n"}, // POST only
    {"Cache-Control: ", "Cache-Control: no-cache\r\n"},
};

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The URL as libcurl will request it, or "" when it is not an http or https URL with a host.
std::string cracked_url(const std::string& url) {
    // The URL is escaped before parsing, and the returned text is libcurl's own rebuilt form of
    // it, which is what CURLOPT_URL gets.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, detail::escape_url(url).c_str(), 0) != CURLUE_OK)
        return {};
    char* part = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK)
        return {};
    // `part` is reused for each query; wrapping it in CurlText copies the text and then frees
    // libcurl's allocation.
    const std::string scheme = CurlText(part).get();
    if (scheme != "http" && scheme != "https")
        return {};
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK)
        return {};
    if (std::string_view(CurlText(part).get()).empty())
        return {};
    if (curl_url_get(parsed.get(), CURLUPART_URL, &part, 0) != CURLUE_OK)
        return {};
    return CurlText(part).get();
}

std::string request_headers(const FetchPageWinhttpArgs& args) {
    // The given block gets a trailing CR LF so that each default line appended after it starts a
    // line of its own.
    std::string block = args.headers.empty() ? std::string() : args.headers + "\r\n";
    if (args.add_default_headers) {
        for (const DefaultLine& d : default_lines) {
            if (d.looked_for == "Content-Type:" && args.method != 1)
                continue;
            if (!contains_text(block, d.looked_for, true))
                block += d.line;
        }
    }
    if (args.normalise)
        block = normalise_headers(block);
    // Only the exact "Connection: keep-alive" line is removed; other Connection values are sent as
    // given.
    if (contains_text(block, "Connection") && header_value(block, "Connection") == "keep-alive")
        block = replace_text(block, "Connection: keep-alive\r\n", "");
    // The given cookies are added only when the block has no Cookie line yet; "a=1" becomes
    // "\r\nCookie: a=1\r\n".
    if (!contains_text(block, "Cookie:", true) && !args.cookies.empty()) {
        block += contains_text(args.cookies, "Cookie:", true) ? "\r\n" : "\r\nCookie: ";
        block += args.cookies + "\r\n";
    }
    return block;
}

// Status line text from its tenth character to the line end: "200 OK" of "HTTP/1.1 200 OK".
std::string status_text(const std::string& headers) {
    // For "HTTP/1.1 200 OK\r\n" the text from index 9 up to CR LF is "200 OK"; headers shorter
    // than 9 bytes give "".
    if (headers.size() < 9)
        return {};
    const std::size_t end = headers.find("\r\n", 9);
    return headers.substr(9, end == std::string::npos ? std::string::npos : end - 9);
}

} // namespace

std::string fetch_page_winhttp(const std::string& url, const FetchPageWinhttpArgs& args) {
    RegexObject charset_sniff;
    auto fail = [&](std::string_view text) {
        if (args.status_out)
            *args.status_out = std::string(text);
        return std::string();
    };

    // The preset report covers every early return before `perform`, all of which leave it as a
    // bad_url failure.
    if (args.report_out)
        *args.report_out = {FetchFailure::bad_url, 0, "the request could not be made", {}};
    detail::Transfer transfer;
    transfer.follow_redirects = !args.no_redirect;
    FetchLimits limits = fetch_limits();
    limits.verify_tls = args.verify_tls.value_or(limits.verify_tls);
    // This fetcher never uses the process cookie store: it sends only the cookies it is given.
    // The handle comes first because it also sets libcurl up for the URL parser.
    detail::CurlCall call(detail::CookieStore::bypass, transfer, limits);
    const std::string target = cracked_url(url);
    if (target.empty())
        return fail(url_error);
    if (!call.valid())
        return fail(session_error);
    CURL* handle = call.handle();

    const std::string proxy = detail::proxy_url(args.proxy, false);
    if (curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str()) != CURLE_OK)
        return fail(session_error);

    // One overall limit for the whole call; the connect limit never exceeds it.
    const long timeout_ms = args.timeout_s > 0 ? args.timeout_s * 1000L : default_timeout_ms;
    const long connect_ms = std::min<long>(
        timeout_ms, static_cast<long>(std::chrono::milliseconds(limits.connect_timeout).count()));
    if (curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) != CURLE_OK)
        return fail(timeout_error);

    const std::string& body = args.post_bytes.empty() ? args.post_text : args.post_bytes;
    if (curl_easy_setopt(handle, CURLOPT_URL, target.c_str()) != CURLE_OK ||
        !call.set_method(args.method, body))
        return fail(request_error);

    // Basic credentials are set only when both user and password are non-empty; the same holds for
    // the proxy pair below.
    if (!args.user.empty() && !args.password.empty()) {
        if (curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) !=
                CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_USERNAME, args.user.c_str()) != CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_PASSWORD, args.password.c_str()) != CURLE_OK)
            return fail(credentials_error);
    }
    if (!args.proxy_user.empty() && !args.proxy_password.empty()) {
        if (curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) !=
                CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, args.proxy_user.c_str()) != CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, args.proxy_password.c_str()) !=
                CURLE_OK)
            return fail(credentials_error);
    }
    if (curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, args.no_redirect ? 0L : 1L) != CURLE_OK)
        return fail(redirect_error);
    if (!call.set_headers(request_headers(args)))
        return fail(headers_error);

    const CURLcode result = call.perform();
    if (args.report_out)
        *args.report_out = call.report(result);
    bool read_failed = false;
    // An oversized body ends in the read error. Headers of the final response with a broken body
    // go on with what arrived. Otherwise the failure is a send error when no status and no
    // pre-transfer time were recorded, and a response error when either was.
    if (result != CURLE_OK) {
        if (transfer.body_too_large)
            return fail(read_error);
        if (transfer.final_response) {
            read_failed = true; // the headers arrived, the body did not: go on with what came
        } else {
            curl_off_t sent_after = 0;
            curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &sent_after);
            const bool never_sent = transfer.status == 0 && sent_after == 0;
            return fail(never_sent ? send_error : response_error);
        }
    }

    const std::string& headers = transfer.headers;
    if (args.response_headers_out)
        *args.response_headers_out = headers;
    // A failed read keeps its status text, so a cut page never reads as "200 OK".
    if (args.status_out)
        *args.status_out = read_failed ? std::string(read_error) : status_text(headers);

    // Each Set-Cookie value is appended followed by "; ", and the trailing separator is cut below.
    // A later Location line overwrites an earlier one, and its value starts after the 10-character
    // prefix.
    for (const std::string& line : split_text(headers, "\r\n")) {
        if (args.cookies_out && text_before(line, ": ") == "Set-Cookie") {
            const std::string cookie = collect_set_cookies(line);
            if (!cookie.empty())
                *args.cookies_out += cookie + "; ";
        }
        if (args.location_out && line.size() >= 10 &&
            to_lower_text(std::string_view(line).substr(0, 10)) == "location: ")
            *args.location_out = line.substr(10);
    }
    if (args.cookies_out) {
        std::string& cookies = *args.cookies_out;
        if (cookies.ends_with("; "))
            cookies.resize(cookies.size() - 2);
        // Merging combines the sent cookies with those the response set, and only runs when
        // cookies were sent.
        if (args.merge && !args.cookies.empty())
            cookies = merge_cookies(args.cookies, cookies);
    }

    // `body_out` receives the undecoded bytes, copied before the body is moved into `text`.
    if (args.body_out)
        *args.body_out = transfer.body;
    std::string text = std::move(transfer.body);

    std::string declared;
    // A zero byte neither hides the declaration nor ends the page: it is dropped from the text.
    if (charset_sniff.create(charset_pattern, std::string_view(text).substr(0, charset_window)))
        declared = charset_sniff.submatch_text(1, 1);
    // Without a known declaration the page is taken for GBK, as sites of this fetcher's age are.
    std::string decoded =
        decode_text(text, is_known_charset(declared) && !declared.empty() ? declared : "gbk");
    std::erase(decoded, '\0');
    return decoded;
}

} // namespace tovani
