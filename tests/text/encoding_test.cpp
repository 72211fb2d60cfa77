/*
 * Table-driven gtest cases pin down how the converters in text/encoding.h behave: URL escaping,
 * UTF-16 conversion, reading pages from a named charset into UTF-8, writing GBK, GB18030 or UTF-8
 * with a count of lost characters, GBK-aware byte search, UTF-8 mending and the general
 * convert_charset. Most tests loop over a vector of case structs and stream a label into each
 * failure message, so a failing row is named and the others still run. Expected bytes come from
 * the literal constants at the top, never from the converter under test. Strings holding zero
 * bytes use the s suffix, since a plain literal would end at the first NUL.
 */
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tovani {
namespace {

using namespace std::string_literals;

// GBK bytes of the characters used below, written out so the tests do not lean on the converter.
const std::string gbk_zhong = "\xD6\xD0"; // 中
const std::string gbk_wen = "\xCE\xC4";   // 文
const std::string gbk_only = "\x81\x40";  // 丂: in GBK, not in GB2312
// UTF-8 forms of the three GBK characters above, in the same order, so each gbk_ constant pairs
// with the utf8_ constant of the same suffix.
const std::string utf8_zhong = "\xE4\xB8\xAD";
const std::string utf8_wen = "\xE6\x96\x87";
const std::string utf8_gbk_only = "\xE4\xB8\x82";
const std::string utf8_emoji = "\xF0\x9F\x98\x80"; // U+1F600, not in GBK
// U+FFFD in UTF-8: what the decoding functions put where input cannot be read. GBK output uses '?'
// instead, as the later tests show.
const std::string utf8_replacement = "\xEF\xBF\xBD";

struct UrlCase {
    std::string bytes;
    bool keep_unreserved;
    std::string expected;
};

// With keep_unreserved false even letters are escaped, so "a b" gives "%61+%62". '~' and '!' are
// escaped while '*' is kept. Non-ASCII bytes are escaped byte by byte whatever their charset, so
// UTF-8 and GBK forms of 中 give different escapes.
TEST(UrlEncode, EscapesByFlags) {
    const std::vector<UrlCase> cases = {
        {"a b", true, "a+b"},
        {"a b", false, "%61+%62"},
        {"~!*", true, "%7E%21*"},
        {"'()*-._", true, "'()*-._"},
        {"Az09", false, "%41%7A%30%39"},
        {"/?&=%+", true, "%2F%3F%26%3D%25%2B"},
        {utf8_zhong, true, "%E4%B8%AD"},
        {gbk_zhong, true, "%D6%D0"},
        {utf8_zhong + " x", true, "%E4%B8%AD+x"},
        {"", true, ""},
        {"a\0b"s, true, "a%00b"}, // bytes are bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_encode(c.bytes, c.keep_unreserved), c.expected)
            << "bytes " << c.bytes << " keep " << c.keep_unreserved;
}

// to_utf16 yields little-endian bytes plus one zero unit: "A" becomes 41 00 00 00. Empty input
// gets no terminator, and an embedded NUL ends the input.
TEST(Utf16, ConvertsWithTerminatingUnit) {
    EXPECT_EQ(to_utf16("A"), "A\0\0\0"s);
    EXPECT_EQ(to_utf16(""), "");
    EXPECT_EQ(to_utf16(utf8_zhong + "A"), "\x2D\x4E"
                                          "A\0\0\0"s);
    EXPECT_EQ(to_utf16("A\0B"s), "A\0\0\0"s);
    // U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800 + (0xF600 >> 10) = 0xD83D and the
    // low unit is 0xDC00 + (0xF600 & 0x3FF) = 0xDE00, each written low byte first.
    EXPECT_EQ(to_utf16(utf8_emoji), "\x3D\xD8\x00\xDE\0\0"s);
    EXPECT_EQ(code_page_to_utf16(gbk_zhong, code_page_gbk), "\x2D\x4E\0\0"s);
    EXPECT_EQ(code_page_to_utf16("abc", 1252), "") << "unknown code page";
}

// utf16_to_text reads little-endian units up to the first zero unit. So "A\0B\0\0\0C\0" stops
// before C, and input starting with a zero unit gives "".
TEST(Utf16, ConvertsBackStoppingAtZeroUnit) {
    EXPECT_EQ(utf16_to_text(to_utf16(utf8_zhong + utf8_wen + "x")), utf8_zhong + utf8_wen + "x");
    EXPECT_EQ(utf16_to_text("A\0B\0\0\0C\0"s), "AB");
    EXPECT_EQ(utf16_to_text(""), "");
    EXPECT_EQ(utf16_to_text("\0\0A\0"s), "");
    EXPECT_EQ(utf16_to_text("\x3D\xD8\x00\xDE"s), utf8_emoji);
    EXPECT_EQ(utf16_to_text("\x00\xD8"
                            "A\0"s),
              utf8_replacement + "A")
        << "a lone surrogate is replaced";
    // The surrogate pair is one character, so it becomes one '?', not two.
    EXPECT_EQ(utf16_to_code_page("\x3D\xD8\x00\xDE"s, code_page_gbk), "?")
        << "GBK cannot hold U+1F600";
    EXPECT_EQ(utf16_to_code_page("A\0"s, 1252), "");
}

// One row for decode_text: the label printed on failure, the raw page bytes, the charset name as a
// page might give it, and the UTF-8 expected.
struct DecodeCase {
    const char* what;
    std::string bytes;
    std::string charset;
    std::string expected;
};

// Pages become text once, whatever their charset; what cannot be read is U+FFFD, never lost.
TEST(DecodeText, ReadsEveryCharsetIntoText) {
    // Charset names match in any case. An empty or unknown name is read as UTF-8. A gbk or gb2312
    // label is read with the wider GB18030 rules. Each malformed run, such as a lone 0xFF or a
    // truncated trailing sequence, gives one U+FFFD.
    const std::vector<DecodeCase> cases = {
        {"UTF-8 as it is", utf8_zhong + "a" + utf8_emoji, "utf-8", utf8_zhong + "a" + utf8_emoji},
        {"empty name is UTF-8", utf8_wen, "", utf8_wen},
        {"byte-order mark dropped", "\xEF\xBB\xBF" + utf8_wen, "UTF-8", utf8_wen},
        {"malformed UTF-8 mended", "a\xFF" + utf8_zhong + "\xE4\xB8", "utf-8",
         "a" + utf8_replacement + utf8_zhong + utf8_replacement},
        {"GBK", gbk_zhong + gbk_wen, "gbk", utf8_zhong + utf8_wen},
        {"a gbk label reads GB18030 four-byte sequences", "\x94\x39\xFC\x36" + gbk_zhong, "GBK",
         utf8_emoji + utf8_zhong},
        {"a gb2312 label keeps GBK-only characters", gbk_only, "gb2312", utf8_gbk_only},
        {"GB18030 label", "\x95\x34\xB2\x35", "gb18030", "\xF0\xA0\xAE\xB7"}, // U+20BB7
        {"invalid GBK", "a\xFF" + gbk_zhong + "\x81", "gbk",
         "a" + utf8_replacement + utf8_zhong + utf8_replacement},
        {"Big5", "\xA4\xA4\xA4\xE5", "big5", utf8_zhong + utf8_wen},
        {"iconv charset", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
        {"unknown charset read as UTF-8", utf8_zhong, "no-such-charset", utf8_zhong},
        {"zero bytes kept", "a\0b"s, "gbk", "a\0b"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_text(c.bytes, c.charset), c.expected) << c.what;
    EXPECT_TRUE(is_known_charset("GBK"));
    EXPECT_TRUE(is_known_charset("euc-jp"));
    EXPECT_FALSE(is_known_charset("no-such-charset"));
}

// One row for encode_text. replaced is how many characters the target encoding could not hold and
// turned into '?'.
struct EncodeCase {
    const char* what;
    std::string text;
    TextEncoding encoding;
    std::string expected;
    std::size_t replaced;
};

// GBK stays byte for byte what it always was; GB18030 adds four-byte sequences for the rest;
// only GBK ever replaces, and says how often.
TEST(EncodeText, WritesEachEncodingAndCountsWhatGbkLoses) {
    const std::string ext_b = "\xF0\xA0\xAE\xB7"; // U+20BB7
    // In the second row the emoji and ext_b are one '?' each, so replaced is 2. A no-break space
    // becomes a plain space and is not counted, but U+FFFD is counted because GBK has no form for
    // it.
    const std::vector<EncodeCase> cases = {
        {"GBK of GBK text", utf8_zhong + "a" + utf8_gbk_only, TextEncoding::gbk,
         gbk_zhong + "a" + gbk_only, 0},
        {"GBK replaces and counts", "a" + utf8_emoji + ext_b + "b", TextEncoding::gbk, "a??b", 2},
        {"GBK: no-break space is a space",
         "a\xC2\xA0"
         "b",
         TextEncoding::gbk, "a b", 0},
        {"GBK: U+FFFD is lost", utf8_replacement, TextEncoding::gbk, "?", 1},
        {"GB18030 of GBK text is GBK", utf8_zhong + utf8_wen, TextEncoding::gb18030,
         gbk_zhong + gbk_wen, 0},
        {"GB18030 four-byte BMP", "\xE1\xBA\x9E", TextEncoding::gb18030, "\x81\x35\xFE\x32",
         0}, // U+1E9E ẞ
        {"GB18030 supplementary", utf8_emoji + ext_b, TextEncoding::gb18030,
         "\x94\x39\xFC\x36\x95\x34\xB2\x35", 0},
        {"GB18030 no-break space kept", "\xC2\xA0", TextEncoding::gb18030, "\x81\x30\x84\x32", 0},
        {"UTF-8 as it is", utf8_emoji + ext_b, TextEncoding::utf8, utf8_emoji + ext_b, 0},
        {"GBK of ASCII, controls and NUL as they are", std::string("a\0\r\n\x7F", 5),
         TextEncoding::gbk, std::string("a\0\r\n\x7F", 5), 0},
        {"GB18030 of ASCII as it is", "<br/>", TextEncoding::gb18030, "<br/>", 0},
        {"GBK of nothing", "", TextEncoding::gbk, "", 0},
    };
    for (const auto& c : cases) {
        const EncodedText out = encode_text(c.text, c.encoding);
        EXPECT_EQ(out.bytes.view(), c.expected) << c.what;
        EXPECT_EQ(out.replaced, c.replaced) << c.what;
        // Only GB18030 holds every character, so only its output must decode back to the exact
        // input. GBK rows may have lost characters.
        if (c.encoding == TextEncoding::gb18030) {
            EXPECT_EQ(decode_text(out.bytes.view(), "gb18030"), c.text) << c.what << ": round trip";
        }
    }
}

// encode_exactly returns bytes only when every character fits the named charset. One that does
// not, or an unknown charset name, gives nullopt rather than '?' output.
TEST(EncodeText, ExactlyOrNotAtAll) {
    EXPECT_EQ(encode_exactly(utf8_zhong + " a", "GBK"), Bytes(gbk_zhong + " a"));
    EXPECT_EQ(encode_exactly(utf8_emoji, "gbk"), std::nullopt);
    EXPECT_EQ(encode_exactly(utf8_emoji, "utf-8"), Bytes(utf8_emoji));
    EXPECT_EQ(encode_exactly(utf8_zhong, "big5"), Bytes("\xA4\xA4"));
    EXPECT_EQ(encode_exactly(utf8_emoji, "big5"), std::nullopt);
    EXPECT_EQ(encode_exactly("a", "no-such-charset"), std::nullopt);
}

// The file is 中 (2 bytes), a four-byte sequence, x, 文, and another four-byte sequence. Each
// four-byte sequence becomes one '?', so the result is 中?x文? with replaced 2, while the two-byte
// characters are copied untouched.
TEST(EncodeText, Gb18030FilesBecomeGbkBooks) {
    const std::string file = gbk_zhong + "\x94\x39\xFC\x36" + "x" + gbk_wen + "\x95\x34\xB2\x35";
    const EncodedText gbk = gbk_from_gb18030(file);
    EXPECT_EQ(gbk.bytes.view(), gbk_zhong + "?x" + gbk_wen + "?");
    EXPECT_EQ(gbk.replaced, 2u);
    EXPECT_EQ(gbk_from_gb18030(gbk_zhong + "\x81").bytes.view(), gbk_zhong + "\x81")
        << "a lone lead byte at the end is copied as the GBK file had it";
}

// Names match in any case and "utf8" needs no hyphen. encoding_name of each value must read back
// to the same value through encoding_named.
TEST(EncodeText, NamesOfEncodings) {
    EXPECT_EQ(encoding_named("GBK"), TextEncoding::gbk);
    EXPECT_EQ(encoding_named("gb18030"), TextEncoding::gb18030);
    EXPECT_EQ(encoding_named("utf8"), TextEncoding::utf8);
    EXPECT_EQ(encoding_named("latin1"), std::nullopt);
    for (TextEncoding e : {TextEncoding::gbk, TextEncoding::gb18030, TextEncoding::utf8})
        EXPECT_EQ(encoding_named(encoding_name(e)), e);
}

// A plain byte search may cut a page before decoding only where it cannot hit half a character.
TEST(FindsWholeCharacters, ByCharsetAndNeedle) {
    EXPECT_TRUE(finds_whole_characters("<div id=\"content\">", "gbk"));
    EXPECT_TRUE(finds_whole_characters("&nbsp;", "GB2312"));
    EXPECT_TRUE(finds_whole_characters("div>", "gbk"));
    // A needle with non-ASCII bytes in a GBK-family page could line up with half a character, so
    // the answer is false. For UTF-8 it stays true.
    EXPECT_FALSE(finds_whole_characters("<p>" + utf8_zhong, "gbk"));
    EXPECT_TRUE(finds_whole_characters("div>" + utf8_zhong, "utf-8"));
    EXPECT_FALSE(finds_whole_characters("", "utf-8"));
    // Big5 gives false even for an ASCII needle, and an empty needle gives false for every
    // charset.
    EXPECT_FALSE(finds_whole_characters("<p>", "big5"));
    EXPECT_TRUE(is_gbk_family("GB2312"));
    EXPECT_TRUE(is_gbk_family("gb18030"));
    EXPECT_FALSE(is_gbk_family("utf-8"));
}

// In GBK bytes an ASCII byte may be the second byte of a two-byte character: no match there.
TEST(FindInGbkBytes, MatchesOnlyWholeCharacters) {
    // The page is trail_d at 0-1, "iv>" at 2-4, 中 at 5-6, "div>" at 7-10, 昞 at 11-12, '\' at 13
    // and 'x' at 14.
    const std::string trail_backslash = "\x95\x5C"; // 昞
    const std::string trail_d = "\x81\x64";         // a character whose second byte is "d"
    const std::string page = trail_d + "iv>" + gbk_zhong + "div>" + trail_backslash + "\\x";
    // Bytes 1-4 spell "div>" too, but byte 1 is the second half of trail_d, so the first whole
    // match is at 7.
    EXPECT_EQ(find_in_gbk_bytes(page, "div>", 0), 7u);
    // Byte 12 is 0x5C, '\', but it ends 昞, so the backslash counted is the one at 13.
    EXPECT_EQ(find_in_gbk_bytes(page, "\\", 0), 13u);
    EXPECT_EQ(find_in_gbk_bytes(page, "x", 12), 14u);
    EXPECT_EQ(find_in_gbk_bytes(page, "q", 0), std::string::npos);
    // A long run of two-byte characters before the match is walked eight bytes at a time.
    std::string long_page;
    for (int i = 0; i < 100; ++i)
        long_page += trail_d;
    // 100 copies of the two-byte trail_d fill bytes 0-199, each ending in 'd'. The only
    // whole-character 'd' is the appended one at 200.
    EXPECT_EQ(find_in_gbk_bytes(long_page + "d", "d", 0), 200u);
    // A lead byte without a second byte is a character of its own, as the decoder reads it.
    EXPECT_EQ(find_in_gbk_bytes("\x81<div", "<div", 0), 1u);
    // 0xFF cannot start a two-byte character (leads run 0x81 to 0xFE, as in the round-trip test
    // below), so it stands alone and "div" matches at 1.
    EXPECT_EQ(find_in_gbk_bytes("\xFF"
                                "div",
                                "div", 0),
              1u);
    // Bytes 1 and 3 are '0' (0x30) inside the four-byte sequence at 0-3, so the first whole '0' is
    // at 4.
    EXPECT_EQ(find_in_gbk_bytes("\x81\x30\x81\x30"
                                "0",
                                "0", 0),
              4u)
        << "four-byte sequence";
}

// Together the tests show that valid_utf8 returns its input unchanged exactly when is_valid_utf8
// accepts it. Overlong forms, surrogates, code points past U+10FFFF, lead bytes from 0xF5 up,
// stray continuation bytes and truncated sequences are all rejected.
TEST(ValidUtf8, MendsOnlyWhatIsBroken) {
    EXPECT_TRUE(is_valid_utf8(utf8_zhong + utf8_emoji + utf8_replacement));
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"abcdefghijklmnop" + utf8_zhong, true},
        {"\x7F\xC2\x80\xDF\xBF", true},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true}, // U+FFFF and U+10FFFF
        {"\xC0\xAF", false},                    // overlong
        {"\xE0\x80\xAF", false},                // overlong
        {"\xF0\x80\x80\xAF", false},            // overlong
        {"\xED\xA0\x80", false},                // a surrogate
        {"\xF4\x90\x80\x80", false},            // beyond U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"abcdefgh\xE4\xB8", false}, // cut short at the end
        {"\xE4\xB8x", false},
        {"\x80", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << text;
        EXPECT_EQ(valid_utf8(text) == text, valid) << text;
    }
    // The overlong C0 AF is mended one byte at a time here, giving two U+FFFD.
    EXPECT_EQ(valid_utf8("a\xC0\xAF"
                         "b"),
              "a" + utf8_replacement + utf8_replacement + "b");
}

struct ConvertCase {
    const char* what;
    std::string input;
    std::string from;
    std::string to;
    std::string expected;
};

// An empty from means UTF-8 and an empty to means GBK. Names match in any case, and "unicode" is
// read as UTF-16LE. A GBK-only character kept under a gb2312 label shows that gb2312 input is read
// as GBK.
TEST(ConvertCharset, ConvertsBetweenCharsets) {
    const std::vector<ConvertCase> cases = {
        {"defaults: UTF-8 to GBK", "<b>" + utf8_zhong + utf8_wen + "</b>", "", "",
         "<b>" + gbk_zhong + gbk_wen + "</b>"},
        {"GBK in, GBK out: unchanged", gbk_zhong + "x" + gbk_only + gbk_wen, "GBK", "",
         gbk_zhong + "x" + gbk_only + gbk_wen},
        {"names in any case", utf8_zhong, "Utf-8", "gBk", gbk_zhong},
        {"page labelled gb2312 keeps a GBK-only character", gbk_only + gbk_zhong, "gb2312", "UTF-8",
         utf8_gbk_only + utf8_zhong},
        {"GB2312 label, GBK out", gbk_only, "GB2312", "GBK", gbk_only},
        {"gb18030 four-byte character", "\x94\x39\xFC\x36", "GB18030", "utf-8", utf8_emoji},
        {"big5", "\xA4\xA4\xA4\xE5", "big5", "", gbk_zhong + gbk_wen},
        {"BIG5 to UTF-8", "\xA4\xA4", "BIG5", "utf-8", utf8_zhong},
        {"iconv charset in", "caf\xE9", "ISO-8859-1", "utf-8", "caf\xC3\xA9"},
        {"iconv charset out", utf8_zhong + "a", "", "iso-8859-1", "?a"},
        {"gb18030 out", utf8_emoji, "", "gb18030", "\x94\x39\xFC\x36"},
        {"UTF-16LE out", "A" + utf8_zhong, "utf-8", "utf-16le", "A\0\x2D\x4E"s},
        {"UTF-16LE in", "A\0\x2D\x4E"s, "unicode", "GBK", "A" + gbk_zhong},
        {"UTF-8 byte-order mark dropped",
         "\xEF\xBB\xBF"
         "ab",
         "", "", "ab"},
        {"zero bytes are data", "a\0b"s, "", "", "a\0b"s},
        {"empty input", "", "", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert_charset(c.input, c.from, c.to), c.expected) << c.what;
}

// With GBK out, unreadable input becomes '?'. The surrogate ED A0 80 gives three, one per byte,
// and the overlong C0 AF gives two, while a sequence cut short by 'x' gives one. For GBK in, 0x81
// before '\n' becomes one replacement and the line feed is kept, not taken as its second byte.
TEST(ConvertCharset, ReplacesWhatCannotBeConvertedAndKeepsTheRest) {
    const std::vector<ConvertCase> cases = {
        {"invalid UTF-8 byte",
         "a\xFF"
         "b" +
             utf8_zhong,
         "", "", "a?b" + gbk_zhong},
        {"truncated UTF-8 sequence",
         "\xE4\xB8"
         "x" +
             utf8_zhong,
         "", "", "?x" + gbk_zhong},
        {"UTF-8 surrogate", "\xED\xA0\x80z", "", "", "???z"},
        {"overlong UTF-8", "\xC0\xAFz", "", "", "??z"},
        {"character GBK lacks", "a" + utf8_emoji + "b", "", "", "a?b"},
        {"truncated at the end", "ab\xE4\xB8", "", "", "ab?"},
        {"GBK lead byte before a line feed", "\x81\nab" + gbk_zhong, "gbk", "utf-8",
         utf8_replacement + "\nab" + utf8_zhong},
        {"GBK 0xFF",
         "a\xFF"
         "b",
         "gbk", "utf-8", "a" + utf8_replacement + "b"},
        {"lone GBK lead byte at the end", "ab\xD6", "gbk", "utf-8", "ab" + utf8_replacement},
        {"undecodable bytes in an iconv charset", "\xA4\xA4\xFF\xA4\xE5", "big5", "utf-8",
         utf8_zhong + utf8_replacement + utf8_wen},
        {"iconv charset truncated at the end", "\xA4\xA4\xA4", "big5", "utf-8",
         utf8_zhong + utf8_replacement},
        {"invalid GBK passes through as ?", "a\x81\nb", "GBK", "GBK", "a?\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert_charset(c.input, c.from, c.to), c.expected) << c.what;
}

// Stateful charsets: glibc's decoders can take a shift byte and then report an invalid sequence
// with no input left. Nothing may be read past the input then (ASan watches), and the text
// around the bad part is kept.
TEST(ConvertCharset, StatefulCharsetsNeverStepPastTheInput) {
    const std::vector<ConvertCase> cases = {
        {"lone shift-out", "\x0e", "ISO-2022-CN-EXT", "GBK", "?"},
        {"shift-out after text", "ab\x0e", "ISO-2022-CN-EXT", "GBK", "ab?"},
        {"designation cut short", "a\x1b$", "ISO-2022-CN-EXT", "GBK", "a?"},
        {"a lone shift is no character", "\x0e", "ISO-2022-KR", "UTF-8", ""},
        {"escape cut short in ISO-2022-JP", "x\x1b(", "ISO-2022-JP", "UTF-8",
         "x" + utf8_replacement},
    };
    for (const auto& c : cases) {
        const std::string out = convert_charset(c.input, c.from, c.to);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(ConvertCharset, StartOffsetAndUnknownCharsets) {
    // 中 is bytes 0-2, so offset 2 starts on its last byte, and the expected output is just "ab",
    // with no '?' for that byte. Offsets at or past the end give "".
    EXPECT_EQ(convert_charset(utf8_zhong + "ab", "", "", 2), "ab");
    EXPECT_EQ(convert_charset("abc", "", "", 0), "abc");
    EXPECT_EQ(convert_charset("abc", "", "", 3), "");
    EXPECT_EQ(convert_charset("abc", "", "", 99), "");
    // An unknown charset on either side yields "", not a guess.
    EXPECT_EQ(convert_charset("abc", "no-such-charset"), "");
    EXPECT_EQ(convert_charset("abc", "", "no-such-charset"), "");
}

// Every GBK two-byte character survives GBK -> GBK and GBK -> UTF-8 -> GBK. The one exception is
// A2 E3, the euro sign, which comes back as its CP936 single-byte form 0x80.
TEST(ConvertCharset, EveryGbkCharacterRoundTrips) {
    // 126 lead bytes times 190 second bytes (0x40 to 0xFE without 0x7F) gives 23,940 codes. ASSERT
    // ends the test at the first failing code, and its hex lead and second byte are printed.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            const std::string code = {static_cast<char>(lead), static_cast<char>(trail)};
            const std::string expected = code == "\xA2\xE3" ? "\x80" : code;
            const std::string utf8 = convert_charset(code, "GBK", "UTF-8");
            // A code GBK cannot decode would come back as U+FFFD, so this catches gaps in the
            // decoding table before the round trips are checked.
            ASSERT_NE(utf8, utf8_replacement) << std::hex << lead << ' ' << trail;
            ASSERT_EQ(convert_charset(code, "GBK", "GBK"), expected)
                << std::hex << lead << ' ' << trail;
            ASSERT_EQ(convert_charset(utf8, "UTF-8", "GBK"), expected)
                << std::hex << lead << ' ' << trail;
        }
    }
}

// The conversion tables are built on first use; workers converting at once must all see them whole.
TEST(ConvertCharset, ConcurrentFirstUseGivesTheSameResult) {
    // 200 lines of "<p>中文丂</p>\n" in UTF-8, and the same lines in GBK as expected, since default
    // arguments convert UTF-8 to GBK.
    std::string page;
    for (int i = 0; i < 200; ++i)
        page += "<p>" + utf8_zhong + utf8_wen + utf8_gbk_only + "</p>\n";
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += "<p>" + gbk_zhong + gbk_wen + gbk_only + "</p>\n";

    std::vector<std::string> results(8);
    std::vector<std::thread> workers;
    // Each worker writes only its own slot in results and only reads page, so the threads share
    // nothing they write, and the results are compared only after every join.
    for (auto& r : results)
        workers.emplace_back([&r, &page] { r = convert_charset(page); });
    for (auto& w : workers)
        w.join();
    for (const auto& r : results)
        EXPECT_EQ(r, expected);
}

} // namespace
} // namespace tovani
