/*
 * Checks format_java_date against SimpleDateFormat pattern letters at a fixed UTC offset. Names
 * are Chinese by default and English on request. The tests cover zone letters, calendar edges
 * before 1970 and year 1, week-years, and pattern errors reported as bad_pattern. The script
 * helpers are tested last. time_format and local_zone_at read the process time zone, so that test
 * pins TZ and then restores it.
 */
#include "crypto/java_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tovani::crypto {
namespace {

// Sets or clears TZ and calls tzset so the C library reads the zone again. Passing null clears TZ
// on POSIX and sets it empty on Windows.
void set_zone(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

// 2023-11-14T22:13:20.123Z, a Tuesday; 06:13:20.123 on Wednesday the 15th at UTC+8.
constexpr std::int64_t moment = 1700000000123;
constexpr std::int64_t east8 = 8 * 3600 * 1000;

struct FormatCase {
    const char* pattern;
    const char* text;
};

// The cases show letter-count rules. y and yyy give the full year, yy gives two digits, and yyyyy
// pads to five. SSSS pads milliseconds to 0123. hh, K and k give 06, 6 and 6 at 06:13. F is 3
// because the 15th falls in the month's third run of seven days.
TEST(JavaDate, PatternLettersAsSimpleDateFormatWritesThem) {
    const FormatCase cases[] = {
        {"yyyy/MM/dd HH:mm", "2023/11/15 06:13"},
        {"yyyy-MM-dd HH:mm:ss.SSS", "2023-11-15 06:13:20.123"},
        {"yy-M-d H:m:s.S", "23-11-15 6:13:20.123"},
        {"y yyy yyyyy", "2023 2023 02023"},
        {"MMM MMMM", "11月 十一月"},
        {"E EEE EEEE", "周三 周三 星期三"},
        {"a hh:mm K k", "上午 06:13 6 6"},
        {"G", "公元"},
        {"D w W F u", "319 46 3 3 3"},
        {"Z X XX XXX z", "+0800 +08 +0800 +08:00 GMT+08:00"},
        {"'at' HH 'o''clock' ''", "at 06 o'clock '"},
        {"yyyy年MM月dd日", "2023年11月15日"},
        {"HH:mm:ss,SSSS", "06:13:20,0123"},
    };
    for (const auto& c : cases) {
        const TextResult text = format_java_date(moment, c.pattern, {.utc_offset_ms = east8});
        ASSERT_TRUE(text.ok()) << c.pattern << ": " << text.error->message;
        EXPECT_EQ(text.text, c.text) << c.pattern;
    }
}

TEST(JavaDate, EnglishNamesAndOtherZones) {
    const JavaDateOptions english{.utc_offset_ms = -(5 * 3600 + 30 * 60) * 1000,
                                  .zone_name = {},
                                  .language = DateLanguage::english};
    const FormatCase cases[] = {
        {"EEE, d MMM yyyy HH:mm", "Tue, 14 Nov 2023 16:43"},
        {"EEEE MMMM a h G", "Tuesday November PM 4 AD"},
        {"Z XXX z", "-0530 -05:30 GMT-05:30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_java_date(moment, c.pattern, english).text, c.text) << c.pattern;
    // At offset zero, X writes "Z" instead of +00.
    EXPECT_EQ(format_java_date(moment, "HH:mm X", {.utc_offset_ms = 0}).text, "22:13 Z");
}

TEST(JavaDate, CalendarEdges) {
    const struct {
        std::int64_t ms;
        const char* pattern;
        const char* text;
    } cases[] = {
        {0, "yyyy-MM-dd HH:mm:ss EEE", "1970-01-01 00:00:00 周四"},
        {-1, "yyyy-MM-dd HH:mm:ss.SSS", "1969-12-31 23:59:59.999"},
        // 2021-12-31 (a Friday) is in week 1 of week-year 2022: that week holds 2022-01-01.
        {1640908800000, "yyyy-MM-dd Y w", "2021-12-31 2022 1"},
        {1640995200000, "yyyy-MM-dd Y w", "2022-01-01 2022 1"},
        {951782400000, "yyyy-MM-dd D", "2000-02-29 60"},
        {-62135596800000, "G yyyy-MM-dd", "公元 0001-01-01"},
        {-62135596800001, "G yyyy-MM-dd", "公元前 0001-12-31"},
        {1700000000000, "hh a k", "10 下午 22"},
        {1699920000000, "hh:mm a k K", "12:00 上午 24 0"},
    };
    // With no options, output is UTC: millisecond 0 formats as midnight. -1 shows that negative
    // times round down to the previous second. The year-1 cases show there is no year zero: the
    // day before 0001-01-01 is 0001-12-31 公元前. At midnight, hh gives 12, k gives 24 and K gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(format_java_date(c.ms, c.pattern).text, c.text) << c.pattern << " " << c.ms;
}

TEST(JavaDate, IllegalPatternsAreErrors) {
    for (const char* pattern : {"yyyy-MM-dd T HH", "XXXX", "q"}) {
        const TextResult text = format_java_date(moment, pattern);
        ASSERT_FALSE(text.ok()) << pattern;
        EXPECT_EQ(text.error->kind, CryptoErrorKind::bad_pattern) << pattern;
    }
    EXPECT_EQ(format_java_date(moment, "T").error->message, "Illegal pattern character 'T'");
}

TEST(JavaDate, ScriptFunctions) {
    // The third argument is the offset. z still prints "UTC" even at +8.
    const TextResult utc = time_format_utc(moment, "yyyy-MM-dd HH:mm z", east8);
    ASSERT_TRUE(utc.ok());
    EXPECT_EQ(utc.text, "2023-11-15 06:13 UTC"); // Legado names its zone "UTC" at any offset

    // timeFormat reads this computer's zone: pin it for the test.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    // POSIX TZ signs are reversed, so "UTC-8" means eight hours east of UTC, matching east8.
    set_zone("UTC-8");
    EXPECT_EQ(time_format(moment), "2023/11/15 06:13");
    EXPECT_EQ(local_zone_at(moment).offset_ms, east8);
    // No ASSERT comes between the change and this line, so the old zone is always restored.
    set_zone(old ? saved.c_str() : nullptr);
}

} // namespace
} // namespace tovani::crypto
