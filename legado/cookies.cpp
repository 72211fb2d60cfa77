/*
 * Keeps cookies per registrable domain of a URL and serializes them to a tab-separated file.
 * cookie_domain turns every URL into the map key, so all public methods first reduce their URL to
 * a domain and then take the mutex before touching domains_. Set-Cookie headers go through
 * store_response, which handles expiry. Cookie-header text goes through set or merge, whose
 * cookies carry no expiry. load and save move the cookies that have an expiry through a file.
 */
#include "legado/cookies.h"

#include <libpsl.h>

#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "legado/text_util.h"
#include "legado/url_resolve.h"

namespace tovani::legado {

namespace {

// A leading '[' marks a bracketed IPv6 literal; otherwise only digits and dots count, so "1.2"
// also qualifies while "" does not.
bool is_ip_address(std::string_view host) {
    if (host.starts_with("[")) {
        return true;
    }
    for (char c : host) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') {
            return false;
        }
    }
    return !host.empty();
}

// "name=value" pairs of a Cookie header or of setCookie text.
std::vector<std::pair<std::string, std::string>> cookie_pairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::string_view piece : split(text, ";")) {
        piece = trim(piece);
        if (piece.empty()) {
            continue;
        }
        // The split is at the first '=', so "token=ab=cd" keeps the value "ab=cd"; a piece with no
        // '=' or with an empty name is dropped.
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string name(trim(piece.substr(0, eq)));
        if (!name.empty()) {
            pairs.emplace_back(std::move(name), std::string(trim(piece.substr(eq + 1))));
        }
    }
    return pairs;
}

// Expires dates of Set-Cookie: "Wed, 21 Oct 2025 07:28:00 GMT" (and the dashed old form).
std::int64_t parse_http_date(std::string_view text) {
    // Dashes and commas become spaces so that "Wednesday, 21-Oct-25 07:28:00 GMT" and "Wed, 21 Oct
    // 2025 07:28:00 GMT" both read as weekday, day, month, year and time. The first word is always
    // consumed as the weekday.
    std::string s(text);
    for (char& c : s) {
        if (c == '-' || c == ',') {
            c = ' ';
        }
    }
    std::istringstream in(s);
    std::string weekday, month_name, time, zone;
    int day = 0, year = 0;
    in >> weekday >> day >> month_name >> year >> time;
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = -1;
    // Matching is by prefix, so "October" maps to month 9 as "Oct" does.
    for (int i = 0; i < 12; ++i) {
        if (ascii_lower(month_name).starts_with(months[i])) {
            month = i;
        }
    }
    int hh = 0, mm = 0, ss = 0;
    // A zero result means no usable date; the caller then treats the cookie as having no expiry.
    if (month < 0 || std::sscanf(time.c_str(), "%d:%d:%d", &hh, &mm, &ss) < 2) {
        return 0;
    }
    // Two-digit years pivot at 70: 25 becomes 2025 and 95 becomes 1995.
    if (year < 100) {
        year += year < 70 ? 2000 : 1900;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC, and the zone word is not consulted.
    return static_cast<std::int64_t>(timegm(&tm));
}

} // namespace

std::string cookie_domain(std::string_view url) {
    std::string host = url_host_name(url);
    if (host.empty() || is_ip_address(host)) {
        return host;
    }
    // libpsl yields null when it cannot name a registrable domain, and the host is then used
    // unchanged as the key.
    const char* domain = psl_registrable_domain(psl_builtin(), host.c_str());
    return domain ? std::string(domain) : host;
}

std::string CookieJar::header_for(std::string_view url) const {
    const std::string domain = cookie_domain(url);
    std::lock_guard lock(mutex_);
    auto it = domains_.find(domain);
    std::string out;
    if (it == domains_.end()) {
        return out;
    }
    // Cookies are joined in the order they were stored, and their expiry is not checked here.
    for (const Cookie& c : it->second) {
        if (!out.empty()) {
            out += "; ";
        }
        out += c.name + "=" + c.value;
    }
    return out;
}

std::string CookieJar::value_of(std::string_view url, std::string_view name) const {
    const std::string domain = cookie_domain(url);
    std::lock_guard lock(mutex_);
    if (auto it = domains_.find(domain); it != domains_.end()) {
        for (const Cookie& c : it->second) {
            if (c.name == name) {
                return c.value;
            }
        }
    }
    return {};
}

void CookieJar::store_response(std::string_view url,
                               const std::vector<std::string_view>& set_cookies, std::int64_t now) {
    const std::string domain = cookie_domain(url);
    if (domain.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    // The lock is held across all headers, so a reader sees either none or all of one response's
    // cookies.
    auto& cookies = domains_[domain];
    for (std::string_view header : set_cookies) {
        const auto parts = split(header, ";");
        const std::string_view first = trim(parts[0]);
        const auto eq = first.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        Cookie cookie{.name = std::string(trim(first.substr(0, eq))),
                      .value = std::string(trim(first.substr(eq + 1)))};
        if (cookie.name.empty()) {
            continue;
        }
        bool expired = false;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string_view attribute = trim(parts[i]);
            const auto aeq = attribute.find('=');
            const std::string key = ascii_lower(trim(attribute.substr(0, aeq)));
            const std::string_view value = aeq == std::string_view::npos
                                               ? std::string_view()
                                               : trim(attribute.substr(aeq + 1));
            // Max-Age overrides Expires whatever their order: an earlier Expires is overwritten,
            // and a later one is skipped because expires is already non-zero. Max-Age=0 yields
            // expires == now and marks the cookie expired.
            if (key == "max-age") {
                if (auto seconds = parse_int64(value)) {
                    expired = *seconds <= 0;
                    cookie.expires = now + *seconds;
                }
            } else if (key == "expires" && cookie.expires == 0) {
                cookie.expires = parse_http_date(value);
                expired = cookie.expires != 0 && cookie.expires <= now;
            }
        }
        // An existing cookie of the same name is removed first. A new value therefore moves to the
        // end of the list, and an expired one simply deletes the old entry.
        std::erase_if(cookies, [&](const Cookie& c) { return c.name == cookie.name; });
        if (!expired) {
            cookies.push_back(std::move(cookie));
        }
    }
}

// Callers hold mutex_. Every stored cookie with a matching name gets the new value and keeps its
// expiry, while an unknown name is added as a session cookie with expires 0.
void CookieJar::merge_locked(const std::string& domain, std::string_view text) {
    auto& cookies = domains_[domain];
    for (auto& [name, value] : cookie_pairs(text)) {
        bool found = false;
        for (Cookie& c : cookies) {
            if (c.name == name) {
                c.value = value;
                found = true;
            }
        }
        if (!found) {
            cookies.push_back(Cookie{.name = name, .value = value});
        }
    }
}

void CookieJar::set(std::string_view url, std::string_view cookies) {
    const std::string domain = cookie_domain(url);
    std::lock_guard lock(mutex_);
    // The entry is emptied rather than erased, so a domain given an empty text keeps an empty
    // list.
    domains_[domain].clear();
    merge_locked(domain, cookies);
}

void CookieJar::merge(std::string_view url, std::string_view cookies) {
    const std::string domain = cookie_domain(url);
    std::lock_guard lock(mutex_);
    merge_locked(domain, cookies);
}

void CookieJar::remove(std::string_view url) {
    const std::string domain = cookie_domain(url);
    std::lock_guard lock(mutex_);
    domains_.erase(domain);
}

// One line per cookie: domain, name, value and expiry, tab-separated (values hold no tabs).
bool CookieJar::load(const std::filesystem::path& file, std::int64_t now, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return true;
    }
    // The existing store is not cleared: loaded cookies are merged into it, and a loaded cookie
    // replaces a stored one of the same name.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    std::lock_guard lock(mutex_);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = split(line, "\t");
        // A line with anything other than four fields, a non-numeric expiry, or an expiry at or
        // before `now` is skipped silently.
        if (fields.size() != 4) {
            continue;
        }
        const auto expires = parse_int64(fields[3]);
        if (!expires || *expires <= now) {
            continue;
        }
        auto& cookies = domains_[std::string(fields[0])];
        std::erase_if(cookies, [&](const Cookie& c) { return c.name == fields[1]; });
        cookies.push_back(Cookie{
            .name = std::string(fields[1]), .value = std::string(fields[2]), .expires = *expires});
    }
    return true;
}

bool CookieJar::save(const std::filesystem::path& file, std::int64_t now,
                     std::string& error) const {
    std::filesystem::path temporary = file;
    temporary += ".part";
    {
        // The inner block closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + temporary.string();
            return false;
        }
        std::lock_guard lock(mutex_);
        for (const auto& [domain, cookies] : domains_) {
            for (const Cookie& c : cookies) {
                // Session cookies (expires 0) and expired cookies are not written. A name or value
                // holding a tab or newline is also skipped, since it would break the one-line,
                // four-field format that load expects.
                if (c.expires > now && c.value.find_first_of("\t\n") == std::string::npos &&
                    c.name.find_first_of("\t\n") == std::string::npos) {
                    out << domain << '\t' << c.name << '\t' << c.value << '\t' << c.expires << '\n';
                }
            }
        }
        if (!out.flush()) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        error = "cannot replace " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace tovani::legado
