#pragma once
// java.t2s and java.s2t: traditional and simplified Chinese characters, through OpenCC.

#include <optional>
#include <string>
#include <string_view>

namespace tovani::script {

enum class ChineseScript { simplified, traditional };

/// `text` written in `target`'s characters; nullopt when OpenCC's data cannot be loaded.
/// Thread-safe; the conversion tables are loaded on first use and kept.
std::optional<std::string> convert_chinese_script(std::string_view text, ChineseScript target);

} // namespace tovani::script
