#include "html/java_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tovani::html {

// The code is freed once, when the last JavaRegex holding this object is destroyed.
struct JavaRegex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Java's `\uXXXX` is PCRE's `\x{XXXX}`; escapes are copied pairwise so `\\u` stays literal.
std::string translate(std::string_view java) {
    std::string out;
    out.reserve(java.size());
    for (std::size_t i = 0; i < java.size(); ++i) {
        if (java[i] == '\\' && i + 1 < java.size()) {
            if (java[i + 1] == 'u' && i + 5 < java.size() && is_hex(java[i + 2]) &&
                is_hex(java[i + 3]) && is_hex(java[i + 4]) && is_hex(java[i + 5])) {
                out += "\\x{";
                out.append(java.substr(i + 2, 4));
                out += "}";
                i += 5;
                continue;
            }
            out.push_back(java[i]);
            out.push_back(java[i + 1]);
            ++i;
            continue;
        }
        out.push_back(java[i]);
    }
    return out;
}

} // namespace

std::optional<JavaRegex> JavaRegex::compile(std::string_view pattern, std::string& error,
                                            bool ignore_case) {
    std::string translated = translate(pattern);
    int code = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_MATCH_INVALID_UTF lets subjects that are not valid UTF-8 be searched instead of
    // failing the match.
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (ignore_case)
        options |= PCRE2_CASELESS;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                         translated.size(), options, &code, &offset, nullptr);
    if (!compiled) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(code, buffer, sizeof buffer);
        error = reinterpret_cast<const char*>(buffer);
        return std::nullopt;
    }
    // The JIT result is not checked: pcre2_match runs the JIT code when it exists and the
    // interpreter otherwise.
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    auto holder = std::make_shared<Code>();
    holder->code = compiled;
    return JavaRegex(std::move(holder));
}

bool JavaRegex::find(std::string_view subject) const {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         0, 0, md, nullptr);
    pcre2_match_data_free(md);
    // A negative rc is either no match or a match error, and both give false. A return of 0 would
    // still mean a match.
    return rc >= 0;
}

} // namespace tovani::html
