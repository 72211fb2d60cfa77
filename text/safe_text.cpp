#include "text/safe_text.h"

#include "text/encoding.h"

namespace tovani {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_control(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

bool is_line_break(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == '\v' || cp == '\f' || cp == 0x85 || cp == 0x2028 ||
           cp == 0x2029;
}

// Copies `text` character by character, `choose` deciding what each one becomes.
template <typename Choose> std::string rewritten(std::string_view text, Choose choose) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0; // start of the characters kept as they are
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) { // printable ASCII, the common case
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = read_utf8_char(text, i, cp);
        // U+FFFD from a malformed sequence is told apart from a real one by its bytes.
        const bool malformed =
            cp == replacement && text.substr(i, length) != std::string_view("\xEF\xBF\xBD");
        const char32_t becomes = malformed ? replacement : choose(text, i, length, cp);
        if (becomes != cp || malformed) {
            out.append(text, run, i - run);
            if (becomes != 0)
                append_utf8(out, becomes);
            run = i + length;
        }
        i += length;
    }
    out.append(text, run, std::string_view::npos);
    return out;
}

} // namespace

std::string terminal_text(std::string_view text) {
    return rewritten(
        text,
        [](std::string_view all, std::size_t at, std::size_t length, char32_t cp) -> char32_t {
            if (cp == '\n' || cp == '\t')
                return cp;
            if (cp == '\r' && at + length < all.size() && all[at + length] == '\n')
                return cp; // CR LF: a line break
            return is_control(cp) ? replacement : cp;
        });
}

std::string one_line_text(std::string_view text) {
    return rewritten(
        text,
        [](std::string_view all, std::size_t at, std::size_t length, char32_t cp) -> char32_t {
            if (cp == '\r' && at + length < all.size() && all[at + length] == '\n')
                return 0; // CR LF is one break, one space
            if (is_line_break(cp) || cp == '\t')
                return ' ';
            return is_control(cp) ? replacement : cp;
        });
}

std::string chapter_name_or_number(int number, std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const std::size_t length = read_utf8_char(name, i, cp);
        if (cp != ' ' && cp != '\t' && cp != 0x3000 && !is_line_break(cp))
            return std::string(name);
        i += length;
    }
    return "第" + std::to_string(number) + "章";
}

} // namespace tovani
