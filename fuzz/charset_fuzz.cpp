// Charset conversion both ways between any two of the charsets a page may declare, the stateful
// ISO-2022 ones included: never reads past the input, and whatever it is given the UTF-8 it
// returns is well-formed, the GBK it returns reads back, and GB18030 loses nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "text/encoding.h"

namespace {

constexpr std::array<std::string_view, 22> charsets = {"",
                                                       "UTF-8",
                                                       "GBK",
                                                       "gb2312",
                                                       "GB18030",
                                                       "BIG5",
                                                       "BIG5-HKSCS",
                                                       "ISO-2022-CN-EXT",
                                                       "ISO-2022-CN",
                                                       "ISO-2022-JP",
                                                       "ISO-2022-JP-3",
                                                       "ISO-2022-KR",
                                                       "UTF-7",
                                                       "UTF-16",
                                                       "UTF-16LE",
                                                       "UTF-32",
                                                       "SHIFT_JIS",
                                                       "EUC-JP",
                                                       "EUC-KR",
                                                       "ISO-8859-1",
                                                       "windows-1252",
                                                       "no-such-charset"};

// As the charset converted to: an empty name there means GBK.
bool names_utf8(std::string_view to_charset) {
    return to_charset == "UTF-8";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovani;
    if (size < 3) {
        return 0;
    }
    const std::string_view from = charsets[data[0] % charsets.size()];
    const std::string_view to = charsets[data[1] % charsets.size()];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);

    // Both directions, with the offset the search reader uses for its page parts.
    for (const auto& [a, b] : {std::pair{from, to}, std::pair{to, from}}) {
        const std::string whole = convert_charset(bytes, a, b);
        if (names_utf8(b)) {
            FUZZ_CHECK(fuzz::is_valid_utf8(whole));
        }
        const std::size_t offset = data[2] % (whole.size() + 1);
        const std::string tail = convert_charset(bytes, a, b, offset);
        FUZZ_CHECK(tail == std::string_view(whole).substr(offset));
    }

    // Into UTF-8 from anything: well-formed. Into GBK and back: still well-formed.
    FUZZ_CHECK(fuzz::is_valid_utf8(convert_charset(bytes, from, "UTF-8")));
    const std::string gbk_text = convert_charset(bytes, from, "GBK");
    FUZZ_CHECK(fuzz::is_valid_utf8(convert_charset(gbk_text, "GBK", "UTF-8")));

    // Pages become text once: always well-formed, and the text is written out without loss in
    // GB18030 and UTF-8, with a count of what GBK lost.
    const std::string text = decode_text(bytes, from);
    FUZZ_CHECK(fuzz::is_valid_utf8(text));
    FUZZ_CHECK(is_valid_utf8(text));
    // The 2022 edition of GB18030 (the C library's) gave standard characters the bytes a few
    // private-use code points had, and those code points have none now: only they may be
    // counted as replaced.
    std::size_t private_use = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const bool ee = b == 0xEE; // U+E000 to U+EFFF
        const bool ef = b == 0xEF && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) < 0xA4; // U+F000 to U+F8FF
        private_use += ee || ef ? 1 : 0;
    }
    const EncodedText gb18030 = encode_text(text, TextEncoding::gb18030);
    FUZZ_CHECK(gb18030.replaced <= private_use);
    if (gb18030.replaced == 0) {
        FUZZ_CHECK(decode_text(gb18030.bytes.view(), "gb18030") == text);
        // The GBK book writes U+00A0 as a plain space (GB18030 keeps it): other text is the
        // same bytes exactly when nothing was replaced.
        if (text.find("\xC2\xA0") == std::string::npos) {
            const EncodedText gbk = encode_text(text, TextEncoding::gbk);
            FUZZ_CHECK((gbk.replaced == 0) == (gbk.bytes == gb18030.bytes));
        }
    }
    const EncodedText from_file = gbk_from_gb18030(gb18030.bytes.view());
    FUZZ_CHECK(from_file.bytes.size() <= gb18030.bytes.size());
    FUZZ_CHECK(encode_text(text, TextEncoding::utf8).bytes.view() == text);
    FUZZ_CHECK(valid_utf8(bytes).size() >= bytes.size() || !is_valid_utf8(bytes));
    url_encode(bytes, data[2] & 1);
    return 0;
}
