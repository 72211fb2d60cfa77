/*
 * Writes a millisecond timestamp as Java's SimpleDateFormat would. format_java_date first adds the
 * zone offset, splits the local time into a day count and milliseconds of the day, and turns the
 * day count into a proleptic Gregorian date. It then walks the pattern, copying quoted text and
 * non-letters, and formats each run of one letter from those fields. Month, weekday, era and AM/PM
 * names come from the Chinese or English tables, chosen by options.language. local_zone_at asks
 * the C library for the offset and zone name; time_format and time_format_utc build options on top
 * of it.
 */
#include "crypto/java_date.h"

#include <ctime>

namespace tovani::crypto {
namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity, whereas C++ division truncates. For example, floor_div(-1,
    // 86400000) is -1, so one millisecond before local midnight of 1970-01-01 falls on 1969-12-31
    // with 86399999 ms of that day.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct CivilDate {
    std::int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// Howard Hinnant's days-from-civil and its inverse, proleptic Gregorian.
CivilDate civil_from_days(std::int64_t z) {
    // The shift makes years start on March 1 of year 0, so the leap day is the last day of a year;
    // an era is 400 years of 146097 days. Tracing day 0 gives era 4, doe 135080, yoe 369, doy 306,
    // mp 10, which yields 1970-01-01.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 belong to the next calendar year of the March-based year, hence the + (month
    // <= 2).
    return CivilDate{yoe + era * 400 + (month <= 2), month, day};
}

std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // The inverse of civil_from_days: January and February count as months of the previous
    // March-based year.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// 0 = Sunday … 6 = Saturday.
int weekday_of(std::int64_t days) {
    // A negative remainder is lifted into 0..6; for example, day -5 gives (-1) + 7 = 6, a
    // Saturday.
    const std::int64_t r = (days + 4) % 7; // 1970-01-01 was a Thursday
    return static_cast<int>(r < 0 ? r + 7 : r);
}

std::string padded(std::int64_t value, std::size_t width) {
    const bool negative = value < 0;
    std::string digits = std::to_string(negative ? -value : value);
    // The sign goes before the zeros: -5 with width 3 gives "-005". A width smaller than the
    // number of digits does not cut the digits.
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string offset_text(std::int64_t offset_ms, bool colon, bool minutes) {
    // The offset is cut to whole minutes. For example, 19800000 ms is 330 minutes, which gives
    // "+05:30" with colon, "+0530" without, and "+05" when minutes is false.
    const std::int64_t total_minutes = offset_ms / 60'000;
    const std::int64_t magnitude = total_minutes < 0 ? -total_minutes : total_minutes;
    std::string out = total_minutes < 0 ? "-" : "+";
    out += padded(magnitude / 60, 2);
    if (minutes) {
        if (colon)
            out += ':';
        out += padded(magnitude % 60, 2);
    }
    return out;
}

// Week of the year with Sunday first and week 1 holding January 1st; the week-based year.
struct WeekDate {
    std::int64_t week_year;
    int week;
};

WeekDate week_of(std::int64_t days, std::int64_t year) {
    // If the Sunday-started week of `days` is the week that holds next January 1st, the day
    // belongs to week 1 of the next year. For example, 2024-12-31 (a Tuesday) shares the week of
    // Sunday 2024-12-29 with 2025-01-01, so it is week 1 of 2025.
    const std::int64_t next_jan1 = days_from_civil(year + 1, 1, 1);
    // The Sunday that starts the week holding `days`, and the one holding next January 1st.
    const std::int64_t week_start = days - weekday_of(days);
    if (week_start == next_jan1 - weekday_of(next_jan1))
        return WeekDate{year + 1, 1};
    const std::int64_t jan1 = days_from_civil(year, 1, 1);
    // Other days count whole weeks from the Sunday on or before this year's January 1st.
    const std::int64_t first_week_start = jan1 - weekday_of(jan1);
    return WeekDate{year, static_cast<int>((week_start - first_week_start) / 7 + 1)};
}

const char* const chinese_weekdays_short[] = {"周日", "周一", "周二", "周三",
                                              "周四", "周五", "周六"};
const char* const chinese_weekdays_long[] = {"星期日", "星期一", "星期二", "星期三",
                                             "星期四", "星期五", "星期六"};
const char* const chinese_months_long[] = {"一月", "二月", "三月", "四月", "五月",   "六月",
                                           "七月", "八月", "九月", "十月", "十一月", "十二月"};
const char* const english_weekdays_short[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const english_weekdays_long[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
const char* const english_months_short[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const english_months_long[] = {"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};

} // namespace

TextResult format_java_date(std::int64_t epoch_ms, std::string_view pattern,
                            const JavaDateOptions& options) {
    // Every field below is local time, because the offset is added before the split into days.
    const std::int64_t local_ms = epoch_ms + options.utc_offset_ms;
    const std::int64_t days = floor_div(local_ms, ms_per_day);
    const std::int64_t ms_of_day = local_ms - days * ms_per_day;
    const CivilDate date = civil_from_days(days);
    const int weekday = weekday_of(days);
    // ms_of_day is within 0 to 86399999 because days was computed with floor division, so hour is
    // 0 to 23.
    const int hour = static_cast<int>(ms_of_day / 3'600'000);
    const int minute = static_cast<int>(ms_of_day / 60'000 % 60);
    const int second = static_cast<int>(ms_of_day / 1000 % 60);
    const int millisecond = static_cast<int>(ms_of_day % 1000);
    const bool chinese = options.language == DateLanguage::chinese;

    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // A doubled quote outside quoted text writes one quote. An unclosed quote takes the rest
        // of the pattern as literal text.
        if (c == '\'') {
            // 'text' is literal; '' is one quote, inside quotes too.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += pattern[i++];
            }
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Anything other than an ASCII letter is copied byte by byte, so UTF-8 in the pattern
        // passes through unchanged.
        if (!letter) {
            out += c;
            ++i;
            continue;
        }
        // count is the length of the run of one letter; for example, "yyyy" gives 4, and i moves
        // past the whole run.
        std::size_t count = 0;
        while (i + count < pattern.size() && pattern[i + count] == c)
            ++count;
        i += count;
        // Java numbers years before year 1 from 1 in the BC era: year 0 is 1 BC and year -1 is 2
        // BC.
        const std::int64_t year_of_era = date.year > 0 ? date.year : 1 - date.year;
        switch (c) {
        case 'G':
            out += chinese ? (date.year > 0 ? "公元" : "公元前") : (date.year > 0 ? "AD" : "BC");
            break;
        case 'y':
        case 'Y': {
            const std::int64_t year = c == 'y' ? year_of_era : week_of(days, date.year).week_year;
            // Two letters give the last two digits (2024 gives "24"); any other count pads, so "y"
            // gives "2024" and "yyyyy" gives "02024".
            out += count == 2 ? padded(year % 100, 2) : padded(year, count);
            break;
        }
        case 'M':
        case 'L':
            // Four or more letters write the full name, three write the short form ("3月" in
            // Chinese), and fewer write the number padded to the count.
            if (count >= 4)
                out += chinese ? chinese_months_long[date.month - 1]
                               : english_months_long[date.month - 1];
            else if (count == 3)
                out += chinese ? std::to_string(date.month) + "月"
                               : english_months_short[date.month - 1];
            else
                out += padded(date.month, count);
            break;
        case 'w':
            out += padded(week_of(days, date.year).week, count);
            break;
        case 'W': {
            // first is the day count of the month's 1st, so weeks start on Sunday. For example, in
            // a month beginning on a Wednesday (3), day 5 gives (4 + 3) / 7 + 1 = 2.
            const std::int64_t first = days - (date.day - 1);
            out += padded((date.day - 1 + weekday_of(first)) / 7 + 1, count);
            break;
        }
        case 'D':
            out += padded(days - days_from_civil(date.year, 1, 1) + 1, count);
            break;
        case 'd':
            out += padded(date.day, count);
            break;
        case 'F':
            // F is the occurrence of this weekday within the month: days 1 to 7 give 1, and day 8
            // gives 2.
            out += padded((date.day - 1) / 7 + 1, count);
            break;
        case 'E':
            if (count >= 4)
                out += chinese ? chinese_weekdays_long[weekday] : english_weekdays_long[weekday];
            else
                out += chinese ? chinese_weekdays_short[weekday] : english_weekdays_short[weekday];
            break;
        case 'u':
            // u counts Monday as 1 through Sunday as 7, so Sunday's 0 becomes 7.
            out += padded(weekday == 0 ? 7 : weekday, count);
            break;
        case 'a':
            out += chinese ? (hour < 12 ? "上午" : "下午") : (hour < 12 ? "AM" : "PM");
            break;
        case 'H':
            out += padded(hour, count);
            break;
        case 'k':
            // k runs from 1 to 24, K from 0 to 11, and h from 1 to 12.
            out += padded(hour == 0 ? 24 : hour, count);
            break;
        case 'K':
            out += padded(hour % 12, count);
            break;
        case 'h':
            out += padded(hour % 12 == 0 ? 12 : hour % 12, count);
            break;
        case 'm':
            out += padded(minute, count);
            break;
        case 's':
            out += padded(second, count);
            break;
        case 'S':
            out += padded(millisecond, count);
            break;
        case 'z':
            out += options.zone_name.empty()
                       ? "GMT" + offset_text(options.utc_offset_ms, true, true)
                       : options.zone_name;
            break;
        case 'Z':
            out += offset_text(options.utc_offset_ms, false, true);
            break;
        case 'X':
            // Four or more X letters fail. A zero offset writes "Z"; otherwise X gives +08, XX
            // gives +0800, and XXX gives +08:00.
            if (count > 3)
                return TextResult::failure(CryptoErrorKind::bad_pattern,
                                           "invalid ISO 8601 format: length=" +
                                               std::to_string(count));
            if (options.utc_offset_ms == 0)
                out += 'Z';
            else
                out += offset_text(options.utc_offset_ms, count == 3, count > 1);
            break;
        default:
            // Any other ASCII letter fails the whole call, and the text built so far is dropped.
            return TextResult::failure(CryptoErrorKind::bad_pattern,
                                       std::string("Illegal pattern character '") + c + "'");
        }
    }
    return TextResult{.text = std::move(out), .error = std::nullopt};
}

LocalZone local_zone_at(std::int64_t epoch_ms) {
    // The conversion to seconds rounds down, so a negative timestamp stays in the right second.
    const auto seconds = static_cast<std::time_t>(floor_div(epoch_ms, 1000));
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0)
        return {};
    // _mkgmtime reads the local fields as if they were UTC, so the difference from the real
    // seconds is the offset east of UTC.
    std::tm as_utc = local;
    const std::time_t shifted = _mkgmtime(&as_utc);
    char name[64] = {};
    std::strftime(name, sizeof name, "%Z", &local);
    return LocalZone{static_cast<std::int64_t>(shifted - seconds) * 1000, name};
#else
    // When the conversion fails, the empty LocalZone means offset 0 and no name, so `z` then
    // prints "GMT+00:00".
    if (!localtime_r(&seconds, &local))
        return {};
    // tm_gmtoff is in seconds east of UTC. tm_zone may be null, in which case the name is left
    // empty.
    return LocalZone{static_cast<std::int64_t>(local.tm_gmtoff) * 1000,
                     local.tm_zone ? local.tm_zone : ""};
#endif
}

std::string time_format(std::int64_t epoch_ms) {
    const LocalZone zone = local_zone_at(epoch_ms);
    return format_java_date(
               epoch_ms, "yyyy/MM/dd HH:mm",
               JavaDateOptions{.utc_offset_ms = zone.offset_ms, .zone_name = zone.name})
        .text;
}

TextResult time_format_utc(std::int64_t epoch_ms, std::string_view pattern,
                           std::int64_t offset_ms) {
    // The zone name is "UTC" for every offset, so `z` prints "UTC" even when the offset is not
    // zero.
    return format_java_date(epoch_ms, pattern,
                            JavaDateOptions{.utc_offset_ms = offset_ms, .zone_name = "UTC"});
}

} // namespace tovani::crypto
