#pragma once
// The cookie store of book sources: cookies kept per registrable domain (eTLD+1 by the Public
// Suffix List; IP addresses and single-label hosts as they are), persistent ones savable to a
// file of the user's. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovani::legado {

/// The registrable domain of a URL's host ("www.x.com.cn" → "x.com.cn"), or the host itself
/// for IP addresses and hosts the list does not cover; "" without a host.
std::string cookie_domain(std::string_view url);

class CookieJar {
public:
    /// The store for `url`'s domain as a Cookie header value: "a=1; b=2" ("" when empty).
    std::string header_for(std::string_view url) const;
    /// One cookie's value, or "" when absent.
    std::string value_of(std::string_view url, std::string_view name) const;

    /// Keeps the cookies of Set-Cookie header values answered for `url`: with Expires or
    /// Max-Age they are persistent, otherwise kept for this run; an expired one is removed.
    /// `now` is seconds since the epoch.
    void store_response(std::string_view url, const std::vector<std::string_view>& set_cookies,
                        std::int64_t now);
    /// "a=1; b=2" replaces every cookie of the domain (cookie.setCookie).
    void set(std::string_view url, std::string_view cookies);
    /// "a=1; b=2" merged into the domain's cookies (cookie.replaceCookie, login headers).
    void merge(std::string_view url, std::string_view cookies);
    /// Forgets the domain's cookies (cookie.removeCookie).
    void remove(std::string_view url);

    /// Reads persistent cookies saved by save(); a missing file is an empty store. False
    /// (and `error` set) when the file cannot be read.
    bool load(const std::filesystem::path& file, std::int64_t now, std::string& error);
    /// Writes the persistent cookies (not expired at `now`) to `file`, replacing it whole.
    bool save(const std::filesystem::path& file, std::int64_t now, std::string& error) const;

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::int64_t expires = 0; ///< seconds since the epoch; 0 for a session cookie
    };
    void merge_locked(const std::string& domain, std::string_view cookies);

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Cookie>, std::less<>> domains_;
};

} // namespace tovani::legado
