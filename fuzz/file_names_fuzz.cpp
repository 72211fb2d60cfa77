// safe_file_name on any bytes: the name never holds "/" or a zero byte, is never "", "." or
// "..", holds no control character, fits file_name_limit bytes (room for a temporary suffix
// within 255), is well-formed UTF-8, keeps its extension and is its own safe name.
// Input: one byte picks the extension, the rest is the name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "store/file_names.h"
#include "text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovani;
    if (size < 1) {
        return 0;
    }
    constexpr std::array<std::string_view, 4> extensions = {"", ".txt", ".ini", ".epub"};
    const std::string_view extension = extensions[data[0] % extensions.size()];
    const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string safe = safe_file_name(name, extension);
    FUZZ_CHECK(!safe.empty() && safe != "." && safe != "..");
    FUZZ_CHECK(safe.find('\0') == std::string::npos);
    FUZZ_CHECK(safe.find('/') == std::string::npos);
    FUZZ_CHECK(safe.size() <= file_name_limit);
    for (const unsigned char b : safe)
        FUZZ_CHECK(b >= 0x20 && b != 0x7F); // line breaks and escapes never reach a file name
    FUZZ_CHECK(fuzz::is_valid_utf8(safe));
    FUZZ_CHECK(safe.ends_with(extension));
    FUZZ_CHECK(safe_file_name(safe) == safe);
    return 0;
}
