/*
 * Checks that to_num_chapter rewrites the numeral between 第 and a chapter unit (章, 卷, 回, 节, 话) as
 * Arabic digits anywhere in a title. Titles with no unit after the numeral, an unknown unit such
 * as 次, or digits already in place come back unchanged. Fullwidth digits become ASCII digits.
 * chinese_numeral_value parses a whole numeral string and yields no value when any character is
 * not a numeral.
 */
#include "crypto/chapter_numbers.h"

#include <gtest/gtest.h>

namespace tovani::crypto {
namespace {

TEST(ChapterNumbers, ChineseNumeralsBecomeDigits) {
    const struct {
        const char* title;
        const char* expected;
    } cases[] = {
        {"第十二章", "第12章"},
        {"第十二章 风起", "第12章 风起"},
        {"第十章", "第10章"},
        {"第二十章", "第20章"},
        {"第一百零五章", "第105章"},
        {"第一百一十章", "第110章"},
        {"第两千三百章", "第2300章"},
        {"第一千零一章", "第1001章"},
        {"第一万零三章", "第10003章"},
        {"第十万章", "第100000章"},
        {"第二〇二三章", "第2023章"},
        {"第一二章", "第12章"},
        {"第零章 序", "第0章 序"},
        {"第１２章", "第12章"},
        {"第壹佰贰拾叁章", "第123章"},
        {"第三卷 第五回", "第3卷 第5回"},
        {"第八节", "第8节"},
        {"第九十九话", "第99话"},
        {"第12章", "第12章"},
        {"第十二", "第十二"},         // no unit after the number
        {"第一次见面", "第一次见面"}, // 次 is no chapter unit
        {"序章", "序章"},
        {"", ""},
        {"卷一 第三十一章 下山", "卷一 第31章 下山"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_num_chapter(c.title), c.expected) << c.title;
}

TEST(ChapterNumbers, NumeralValues) {
    // 万 scales what was built before it, so 一亿二千万 is 1×100000000 plus 2000×10000, which is
    // 120000000.
    EXPECT_EQ(chinese_numeral_value("一亿二千万"), 120000000u);
    EXPECT_EQ(chinese_numeral_value("三千零五十"), 3050u);
    // One stray character after the numeral empties the result instead of giving the value of the
    // numeral prefix.
    EXPECT_FALSE(chinese_numeral_value("十a").has_value());
    EXPECT_FALSE(chinese_numeral_value("").has_value());
}

} // namespace
} // namespace tovani::crypto
