/*
 * Wraps OpenCC behind ScriptConverter. The constructor opens an instance only for t2s or s2t, ok()
 * tells whether that open worked, and convert() passes text through the instance under the mutex.
 * Whenever there is nothing to convert, convert() hands back a copy of the input. The two name
 * functions map the enum to and from the short names the command line takes.
 */
#include "books/script_convert.h"

#include <opencc/opencc.h>

#include <mutex>

#include "text/encoding.h"

namespace tovani {

struct ScriptConverter::Impl {
    // -1 marks "no instance". It is the starting value and also what opencc_open returns on
    // failure, so both the destructor and ok() compare against it rather than against null.
    opencc_t handle = reinterpret_cast<opencc_t>(-1);
    std::mutex mutex; // one OpenCC instance is not documented as safe for concurrent use

    ~Impl() {
        if (handle != reinterpret_cast<opencc_t>(-1)) {
            opencc_close(handle);
        }
    }
};

const char* conversion_name(ScriptConversion conversion) {
    switch (conversion) {
    case ScriptConversion::t2s:
        return "t2s";
    case ScriptConversion::s2t:
        return "s2t";
    case ScriptConversion::none:
        break;
    }
    return "";
}

ScriptConversion conversion_named(std::string_view name) {
    return name == "t2s"   ? ScriptConversion::t2s
           : name == "s2t" ? ScriptConversion::s2t
                           : ScriptConversion::none;
}

ScriptConverter::ScriptConverter(ScriptConversion conversion) : conversion_(conversion) {
    if (conversion == ScriptConversion::none) {
        return;
    }
    impl_ = std::make_unique<Impl>();
    // OpenCC finds its shipped configurations (t2s.json, s2t.json) by name.
    impl_->handle = opencc_open(conversion == ScriptConversion::t2s ? "t2s.json" : "s2t.json");
}

ScriptConverter::~ScriptConverter() = default;

bool ScriptConverter::ok() const {
    return conversion_ == ScriptConversion::none ||
           (impl_ && impl_->handle != reinterpret_cast<opencc_t>(-1));
}

std::string ScriptConverter::convert(std::string_view text) const {
    // For none, a failed open or empty text, a copy of the input comes back without taking the
    // lock, so callers need not check ok() before converting.
    if (conversion_ == ScriptConversion::none || !ok() || text.empty()) {
        return std::string(text);
    }
    std::lock_guard lock(impl_->mutex);
    char* converted = opencc_convert_utf8(impl_->handle, text.data(), text.size());
    if (converted == nullptr) {
        return std::string(text); // text OpenCC cannot take stays as it was
    }
    std::string out(converted);
    opencc_convert_utf8_free(converted);
    return out;
}

} // namespace tovani
