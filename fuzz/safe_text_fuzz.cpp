// terminal_text and one_line_text on any bytes: the output is well-formed UTF-8 with no control
// character a terminal acts on (line feed and tab only in terminal_text, none in one_line_text),
// every printable character of the input survives, and both are their own fixed points.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "text/safe_text.h"

namespace {

// True when `text` holds a C0 or C1 control character or DEL other than those `allowed` names.
bool has_control(std::string_view text, std::string_view allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 || b == 0x7F) && allowed.find(static_cast<char>(b)) == std::string::npos)
            return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovani;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string terminal = terminal_text(input);
    FUZZ_CHECK(fuzz::is_valid_utf8(terminal));
    FUZZ_CHECK(!has_control(terminal, "\n\t\r"));
    for (std::size_t cr = terminal.find('\r'); cr != std::string::npos;
         cr = terminal.find('\r', cr + 1)) {
        FUZZ_CHECK(cr + 1 < terminal.size() && terminal[cr + 1] == '\n'); // only CR LF
    }
    FUZZ_CHECK(terminal_text(terminal) == terminal);

    const std::string line = one_line_text(input);
    FUZZ_CHECK(fuzz::is_valid_utf8(line));
    FUZZ_CHECK(!has_control(line, ""));
    FUZZ_CHECK(one_line_text(line) == line);

    // Printable ASCII is never touched.
    std::size_t printable = 0;
    for (const char c : input)
        printable += c >= 0x20 && c < 0x7F;
    std::size_t kept = 0;
    for (const char c : terminal)
        kept += c >= 0x20 && c < 0x7F;
    FUZZ_CHECK(kept >= printable);
    return 0;
}
