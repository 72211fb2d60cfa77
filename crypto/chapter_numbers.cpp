/*
 * Rewrites chapter numbers in titles. to_num_chapter splits the text into code points, finds each
 * 第 followed by numeral characters and a chapter unit, and hands the numeral to value_of, which
 * chinese_numeral_value also calls directly. value_of reads either plain digit sequences or digits
 * combined with 十 百 千 万 亿, using digit_value and unit_power to classify each character.
 */
#include "crypto/chapter_numbers.h"

#include <vector>

#include "text/encoding.h"

namespace tovani::crypto {
namespace {

// The value of a digit character (Chinese, financial or full-width), or -1.
int digit_value(char32_t c) {
    switch (c) {
    case U'零':
    case U'〇':
        return 0;
    case U'一':
    case U'壹':
        return 1;
    case U'二':
    case U'两':
    case U'兩':
    case U'贰':
    case U'貳':
        return 2;
    case U'三':
    case U'叁':
    case U'參':
        return 3;
    case U'四':
    case U'肆':
        return 4;
    case U'五':
    case U'伍':
        return 5;
    case U'六':
    case U'陆':
    case U'陸':
        return 6;
    case U'七':
    case U'柒':
        return 7;
    case U'八':
    case U'捌':
        return 8;
    case U'九':
    case U'玖':
        return 9;
    default:
        // Full-width digits are consecutive code points, so the offset from ０ is the value: ３
        // gives 3.
        if (c >= U'０' && c <= U'９')
            return static_cast<int>(c - U'０');
        return -1;
    }
}

// The power of ten of a unit character (十 1, 百 2, 千 3, 万 4, 亿 8), or 0.
int unit_power(char32_t c) {
    switch (c) {
    case U'十':
    case U'拾':
        return 1;
    case U'百':
    case U'佰':
        return 2;
    case U'千':
    case U'仟':
        return 3;
    case U'万':
    case U'萬':
        return 4;
    case U'亿':
    case U'億':
        return 8;
    default:
        return 0;
    }
}

bool is_chapter_unit(char32_t c) {
    switch (c) {
    case U'章':
    case U'节':
    case U'回':
    case U'卷':
    case U'集':
    case U'部':
    case U'篇':
    case U'话':
        return true;
    default:
        return false;
    }
}

// Steps through the text by the byte count read_utf8_char returns for each character.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += read_utf8_char(text, i, cp);
        out.push_back(cp);
    }
    return out;
}

std::optional<unsigned long long> value_of(const std::vector<char32_t>& numeral) {
    if (numeral.empty())
        return std::nullopt;
    // A first pass rejects any character that is neither a digit nor a unit and notes whether
    // units occur.
    bool units = false;
    for (char32_t c : numeral) {
        if (unit_power(c) > 0)
            units = true;
        else if (digit_value(c) < 0)
            return std::nullopt;
    }
    unsigned long long value = 0;
    if (!units) {
        // Without units the numeral is read digit by digit; at most 18 digits keeps the value
        // inside unsigned long long: 二〇二三 gives 2023.
        if (numeral.size() > 18)
            return std::nullopt;
        for (char32_t c : numeral)
            value = value * 10 + static_cast<unsigned>(digit_value(c));
        return value;
    }
    // In 两千三百, 千 adds 2 × 1000 to section, 百 adds 3 × 100, giving 2300; in 一万零三, 万 moves (0 + 1) ×
    // 10000 into total, 三 is left waiting, and the end adds it for 10003.
    unsigned long long total = 0;   // whole 亿 and 万 sections
    unsigned long long section = 0; // below 万
    unsigned long long digit = 0;   // the digit waiting for its unit
    for (char32_t c : numeral) {
        const int power = unit_power(c);
        if (power == 0) {
            digit = static_cast<unsigned>(digit_value(c));
        } else if (power <= 3) {
            unsigned long long scale = 1;
            for (int k = 0; k < power; ++k)
                scale *= 10;
            // A unit with no digit before it counts once: 十二 is 12.
            section += (digit == 0 ? 1 : digit) * scale;
            digit = 0;
        } else if (power == 4) {
            total += (section + digit) * 10'000;
            section = digit = 0;
        } else {
            // 亿 scales everything read so far, total included, by 10^8.
            total = (total + section + digit) * 100'000'000;
            section = digit = 0;
        }
        // Gives nullopt once total passes 10^18.
        if (total > 1'000'000'000'000'000ULL)
            return std::nullopt;
    }
    return total + section + digit;
}

} // namespace

std::optional<unsigned long long> chinese_numeral_value(std::string_view numeral) {
    return value_of(code_points(numeral));
}

std::string to_num_chapter(std::string_view title) {
    const std::vector<char32_t> text = code_points(title);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == U'第') {
            std::size_t end = i + 1;
            // Takes the longest run of digit and unit characters after 第; ASCII digits are not
            // among them, so 第12章 is copied unchanged.
            while (end < text.size() && (digit_value(text[end]) >= 0 || unit_power(text[end]) > 0))
                ++end;
            // The run must be non-empty and followed directly by a chapter unit; otherwise, or
            // when value_of rejects it, only 第 is copied and scanning resumes at the next
            // character.
            if (end > i + 1 && end < text.size() && is_chapter_unit(text[end])) {
                const std::vector<char32_t> numeral(text.begin() + static_cast<long>(i) + 1,
                                                    text.begin() + static_cast<long>(end));
                if (const auto value = value_of(numeral)) {
                    append_utf8(out, U'第');
                    out += std::to_string(*value);
                    append_utf8(out, text[end]);
                    i = end + 1;
                    continue;
                }
            }
        }
        append_utf8(out, text[i]);
        ++i;
    }
    return out;
}

} // namespace tovani::crypto
