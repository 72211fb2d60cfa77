#pragma once
// Dates as Java's SimpleDateFormat writes them, for timeFormat and timeFormatUTC of the script
// API.

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/crypto_result.h"

namespace tovani::crypto {

/// The language of month, weekday, AM/PM and era names.
enum class DateLanguage {
    chinese, ///< 1月 / 一月, 周一 / 星期一, 上午 / 下午, 公元 — Legado's usual locale
    english, ///< Jan / January, Mon / Monday, AM / PM, AD
};

struct JavaDateOptions {
    std::int64_t utc_offset_ms = 0; ///< the time zone's offset from UTC at that moment
    std::string zone_name{};        ///< what `z` prints; empty prints "GMT+08:00" style
    DateLanguage language = DateLanguage::chinese;
};

/// `epoch_ms` (milliseconds since 1970-01-01T00:00Z) written with a SimpleDateFormat
/// pattern: G y Y M L w W D d F E u a H k K h m s S z Z X as Java defines them (a count of 2
/// `y` cuts the year to two digits, 3 or more `M` or 4 or more `E` write names, numbers are
/// zero-padded to the count, `Z` is +0800, `X`/`XX`/`XXX` are +08, +0800, +08:00 or "Z"),
/// 'quoted text' and '' for a quote. Weeks start on Sunday and week 1 holds January 1st. The
/// calendar is the proleptic Gregorian one. Any other ASCII letter is a bad_pattern error
/// ("Illegal pattern character"), as Java reports.
TextResult format_java_date(std::int64_t epoch_ms, std::string_view pattern,
                            const JavaDateOptions& options = {});

/// timeFormat(ms): "yyyy/MM/dd HH:mm" in this computer's time zone.
std::string time_format(std::int64_t epoch_ms);

/// timeFormatUTC(ms, pattern, offsetMs): the pattern in the zone `offset_ms` east of UTC,
/// whose name (for `z`) is "UTC", as Legado's SimpleTimeZone(offset, "UTC") is named.
TextResult time_format_utc(std::int64_t epoch_ms, std::string_view pattern, std::int64_t offset_ms);

/// This computer's offset from UTC at `epoch_ms`, in milliseconds, and its zone abbreviation.
struct LocalZone {
    std::int64_t offset_ms = 0;
    std::string name{};
};
LocalZone local_zone_at(std::int64_t epoch_ms);

} // namespace tovani::crypto
