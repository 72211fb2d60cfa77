#pragma once
// toNumChapter of the script API: Chinese numerals in chapter titles written as digits.

#include <optional>
#include <string>
#include <string_view>

namespace tovani::crypto {

/// Every "第<number><unit>" in `title` with the number in digits, where the unit is one of
/// 章 节 回 卷 集 部 篇 话 and the number is written
/// - with Chinese numerals and their units: 十二 → 12, 一百零五 → 105, 两千三百 → 2300,
///   一万零三 → 10003, 十 → 10, in simplified, traditional or financial forms (壹贰叁拾佰仟萬億);
/// - digit by digit without units: 二〇二三 → 2023;
/// - or in full-width digits: １２ → 12.
/// "第十二章 风起" gives "第12章 风起"; the rest of the text, and numbers already in ASCII
/// digits, stay as they are.
std::string to_num_chapter(std::string_view title);

/// The value of a Chinese numeral (the forms above), or nullopt when `numeral` holds anything
/// else or is empty.
std::optional<unsigned long long> chinese_numeral_value(std::string_view numeral);

} // namespace tovani::crypto
