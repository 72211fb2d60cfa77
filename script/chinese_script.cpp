#include "script/chinese_script.h"

#include <opencc/opencc.h>

#include <mutex>

namespace tovani::script {

namespace {

const opencc_t failed = reinterpret_cast<opencc_t>(-1);

struct Converter {
    std::once_flag opened;
    opencc_t handle = failed;
    std::mutex mutex; // one OpenCC handle is not documented as safe for concurrent use
};

Converter& converter(ChineseScript target) {
    // Kept until the process ends: scripts may convert from any thread at any time.
    static Converter to_simplified;
    static Converter to_traditional;
    Converter& c = target == ChineseScript::simplified ? to_simplified : to_traditional;
    std::call_once(c.opened, [&] {
        c.handle = opencc_open(target == ChineseScript::simplified ? "t2s.json" : "s2t.json");
    });
    return c;
}

} // namespace

std::optional<std::string> convert_chinese_script(std::string_view text, ChineseScript target) {
    Converter& c = converter(target);
    if (c.handle == failed) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::string();
    }
    std::lock_guard lock(c.mutex);
    char* converted = opencc_convert_utf8(c.handle, text.data(), text.size());
    if (converted == nullptr) {
        return std::string(text);
    }
    std::string out(converted);
    opencc_convert_utf8_free(converted);
    return out;
}

} // namespace tovani::script
