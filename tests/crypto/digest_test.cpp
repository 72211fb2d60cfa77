/*
 * Checks digest_hex and digest_base64 under Java algorithm names, and HMAC under Java Mac names.
 * It also covers the MD5 helpers exposed to scripts and a port of Java's String.hashCode. The name
 * cases show that matching ignores case, that "SHA" means SHA-1, and that a dash may be dropped.
 * Unknown names must come back as unknown_algorithm errors, never as empty text.
 */
#include "crypto/digest.h"

#include <gtest/gtest.h>

namespace tovani::crypto {
namespace {

TEST(Digest, JavaAlgorithmNames) {
    // Expected values from Python's hashlib over the UTF-8 bytes of "中文abc".
    const struct {
        const char* algorithm;
        const char* hex;
    } cases[] = {
        {"MD5", "28251344f0303f110929e0bae4d2bd03"},
        {"md5", "28251344f0303f110929e0bae4d2bd03"},
        {"SHA", "b0168f4a008851a740690247c3be00745f49cb7e"},
        {"SHA-1", "b0168f4a008851a740690247c3be00745f49cb7e"},
        {"SHA-224", "7f7485fe184f3fc3ddcfdbab610c3c69e2bfdbafbc120afac436ed77"},
        {"SHA-256", "0f3f66d4223ba850a775f6fac666ed7265eba9c88c9867c03679a1c28125b89f"},
        {"SHA256", "0f3f66d4223ba850a775f6fac666ed7265eba9c88c9867c03679a1c28125b89f"},
        {"SHA-384", "11a1eaf8ae8c052c82688fd4fcf2a9b14901a3f7757ef3f7c2430300e0ec94bc9239e8a8b8"
                    "015d1d2027fafbd2164518"},
        {"SHA-512", "45b60d85e4a5ddb7fa674f4b94cf7652327ba2809bc804727caa4638888c08eb2cd67f0085"
                    "bfdbd1388ed39585cb7b42591e942492d3cad092054a480cdf6991"},
        {"SHA-512/224", "2c9a8b2d2e2802e3ccb4f06fc2c0d08f1a0dedee95b5a0ea6a391995"},
        {"SHA-512/256", "191742a77ce9c86a7412ac51a4f8ad4a8527c433e30bbd55da1c2d6684ac4897"},
        {"SHA3-256", "d542b7a59a7f9d996c74226c8e5b9228966b8547775ab4037ce4ea2616af0957"},
        {"SM3", "a09fff25a87951b4f48548cd93a668cbaaab67d1752bcf6d19c867fc76e0ed0a"},
    };
    for (const auto& c : cases) {
        const TextResult hex = digest_hex(utf8_bytes("中文abc"), c.algorithm);
        ASSERT_TRUE(hex.ok()) << c.algorithm << ": " << hex.error->message;
        EXPECT_EQ(hex.text, c.hex) << c.algorithm;
    }
    // This is the same 16-byte MD5 digest as the first case, written as 24 Base64 characters.
    EXPECT_EQ(digest_base64(utf8_bytes("中文abc"), "MD5").text, "KCUTRPAwPxEJKeC65NK9Aw==");
    const TextResult unknown = digest_hex(utf8_bytes("x"), "SHA-999");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error->kind, CryptoErrorKind::unknown_algorithm);
}

TEST(Digest, HmacJavaNames) {
    // RFC 2104 style examples, values from Python's hmac.
    const Bytes message = utf8_bytes("The quick brown fox jumps over the lazy dog");
    const Bytes key = utf8_bytes("key");
    const struct {
        const char* algorithm;
        const char* hex;
    } cases[] = {
        {"HmacMD5", "80070713463e7749b90c2dc24911e275"},
        {"HmacSHA1", "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9"},
        {"HmacSHA256", "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"},
        {"HMACSHA256", "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"},
        {"HmacSHA512", "b42af09057bac1e2d41708e48a902e09b5ff7f12ab428a4fe86653c73dd248fb82f948a549"
                       "f7b791a5b41915ee4d1ec3935357e4e2317250d0372afa2ebeeb3a"},
    };
    for (const auto& c : cases) {
        const TextResult hex = hmac_hex(message, c.algorithm, key);
        ASSERT_TRUE(hex.ok()) << c.algorithm;
        EXPECT_EQ(hex.text, c.hex) << c.algorithm;
    }
    EXPECT_EQ(hmac_base64(message, "HmacSHA256", key).text,
              "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=");
    // HMAC names need both the Hmac prefix and a known digest. A plain digest name and a bare
    // "Hmac" are refused.
    for (const char* name : {"SHA256", "HmacNope", "Hmac"})
        EXPECT_EQ(hmac_hex(message, name, key).error->kind, CryptoErrorKind::unknown_algorithm)
            << name;
    EXPECT_TRUE(hmac_hex(message, "HmacSHA1", Bytes()).ok()); // an empty key is a key
}

TEST(Digest, ScriptHelpers) {
    EXPECT_EQ(md5_encode("hello"), "5d41402abc4b2a76b9719d911017c592");
    // md5_encode16 returns hex digits 8 through 23 of the full digest:
    // 5d41402a|bc4b2a76b9719d91|1017c592.
    EXPECT_EQ(md5_encode16("hello"), "bc4b2a76b9719d91");
    EXPECT_EQ(md5_encode("中文abc"), "28251344f0303f110929e0bae4d2bd03");
}

// java_string_hash computes h = 31*h + unit over the UTF-16 units and wraps in 32 bits. For "Aa"
// that is 65*31+97 = 2112, and for "BB" it is 66*31+66 = 2112.
TEST(Digest, JavaStringHashCode) {
    EXPECT_EQ(java_string_hash(""), 0);
    EXPECT_EQ(java_string_hash("hello"), 99162322);
    EXPECT_EQ(java_string_hash("Aa"), java_string_hash("BB")); // Java's best-known collision
    EXPECT_EQ(java_string_hash("Aa"), 2112);
    // The sum wraps past the 32-bit range and lands on the lowest int.
    EXPECT_EQ(java_string_hash("polygenelubricants"), -2147483648); // Integer.MIN_VALUE
    // Characters beyond the BMP count as their two UTF-16 units.
    EXPECT_EQ(java_string_hash("😀"), 0xD83D * 31 + 0xDE00);
}

} // namespace
} // namespace tovani::crypto
