/*
 * Checks the crypto byte encodings: Base64 encoding under Android-style flag numbers, lenient
 * Base64 decoding, lowercase hex, and the hex-or-Base64 choice for cipher text. Each test runs a
 * table of cases through an encoder or decoder and compares the output with the expected text or
 * bytes. Every failed decode must report the bad_input kind.
 */
#include "crypto/byte_encodings.h"

#include <gtest/gtest.h>

#include <string>

namespace tovani::crypto {
namespace {

// Returns n bytes counting up from zero, so 57 bytes fill exactly one 76-character Base64 line (57
// × 4 / 3 = 76).
std::string bytes_upto(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += static_cast<char>(i);
    return out;
}

// The flag numbers are Android's Base64 bits: 0 wraps and pads, 1 drops padding, 2 stops wrapping,
// 4 ends lines with CRLF, 8 uses the URL-safe alphabet, so 10 is URL_SAFE plus NO_WRAP.
TEST(Base64, EncodesAsAndroidFlagsSay) {
    const struct {
        const char* what;
        std::string bytes;
        int android_flags;
        const char* text;
    } cases[] = {
        {"NO_WRAP", "hello", 2, "aGVsbG8="},
        {"NO_WRAP|NO_PADDING", "hello", 3, "aGVsbG8"},
        {"DEFAULT ends with a line break", "hello", 0, "aGVsbG8=\n"},
        {"DEFAULT|CRLF", "hello", 4, "aGVsbG8=\r\n"},
        {"URL_SAFE|NO_WRAP", "\xfb\xff\xbf", 10, "-_-_"},
        {"standard alphabet", "\xfb\xff\xbf", 2, "+/+/"},
        {"empty", "", 0, ""},
        {"76 characters a line", bytes_upto(100), 0,
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n"
         "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw==\n"},
        {"exactly one full line", bytes_upto(57), 0,
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(Bytes(c.bytes), Base64Options::from_android_flags(c.android_flags)),
                  c.text)
            << c.what;
    }
    EXPECT_EQ(base64_encode(Bytes("hello")), "aGVsbG8="); // Legado's base64Encode: one line
}

TEST(Base64, DecodesLeniently) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"aGVsbG8=", "hello"},        {"aGVsbG8", "hello"},
        {" aGVs\r\nbG8=\n", "hello"}, {"-_-_", "\xfb\xff\xbf"},
        {"+/-_", "\xfb\xff\xbf"}, // the two alphabets mixed
        {"5Lit5paH", "中文"},         {"", ""},
    };
    for (const auto& c : cases) {
        const BytesResult decoded = base64_decode(c.text);
        ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error->message;
        EXPECT_EQ(decoded.bytes.view(), std::string_view(c.bytes)) << c.text;
    }
    // Rejected cases are a foreign character, data after the padding, a length of 1 or 5 (one
    // character left over), three pad signs, and one pad sign where two are due.
    for (const char* bad : {"aGV*bG8=", "aGVsbG8=x", "a", "aGVsb", "aGVsbG8===", "YQ="}) {
        const BytesResult decoded = base64_decode(bad);
        ASSERT_FALSE(decoded.ok()) << bad;
        EXPECT_EQ(decoded.error->kind, CryptoErrorKind::bad_input) << bad;
    }
}

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    // The length 4 is passed explicitly so the leading zero byte is kept.
    EXPECT_EQ(hex_encode(Bytes(std::string("\x00\x7f\x80\xff", 4))), "007f80ff");
    const BytesResult decoded = hex_decode("007F80fF");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.bytes.view(), std::string_view("\x00\x7f\x80\xff", 4));
    for (const char* bad : {"abc", "zz", "0g"}) {
        const BytesResult failed = hex_decode(bad);
        ASSERT_FALSE(failed.ok()) << bad;
        EXPECT_EQ(failed.error->kind, CryptoErrorKind::bad_input);
    }
}

// Text made only of hex digits is taken as hex, so "abc" fails on its odd count instead of falling
// back to Base64, while "aGk=" decodes as Base64.
TEST(Hex, CipherTextIsHexWhenItCanBe) {
    EXPECT_EQ(hex_or_base64_decode("6869").bytes.view(), "hi");
    EXPECT_EQ(hex_or_base64_decode("aGk=").bytes.view(), "hi");
    EXPECT_FALSE(hex_or_base64_decode("abc").ok()); // hex digits only, but an odd count
}

} // namespace
} // namespace tovani::crypto
