/*
 * Tests SymmetricCipher::create with Java-style "algorithm/mode/padding" names: encryption and
 * decryption against published vectors and openssl output, round trips in every mode and padding,
 * and the error kind of each failure. Results come back as objects whose ok() tells whether a
 * value or an error is set. Each test therefore asserts ok() before it reads bytes or a cipher.
 * One cipher object is built per case and then used for both encrypt and decrypt. The last test
 * covers aes_base64_decode_to_string, which chains Base64 decoding, decryption and UTF-8 text in
 * one call.
 */
#include "crypto/cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/byte_encodings.h"

namespace tovani::crypto {
namespace {

// Turns a hex test vector into bytes. A bad digit fails the current test, but the bytes are still
// returned so the case goes on and reports its own mismatch.
Bytes hex(std::string_view digits) {
    BytesResult decoded = hex_decode(digits);
    EXPECT_TRUE(decoded.ok()) << digits;
    return std::move(decoded.bytes);
}

// NIST SP 800-38A's four plaintext blocks.
constexpr std::string_view nist_plain = "6bc1bee22e409f96e93d7e117393172a"
                                        "ae2d8a571e03ac9c9eb76fac45af8e51"
                                        "30c81c46a35ce411e5fbc1191a0a52ef"
                                        "f69f2445df4f9b17ad2b417be66c3710";

// One published vector. Key, iv, plain and encrypted are all hex, and ECB cases pass an empty iv.
// plain is a string_view so the four shared NIST blocks are written only once.
struct KnownAnswer {
    const char* what;
    const char* transformation;
    const char* key;
    const char* iv;
    std::string_view plain;
    const char* encrypted;
};

// The GCM cases show that encrypt appends a 16-byte tag. Empty plaintext gives 32 hex digits,
// which is the tag alone. A 16-byte block gives 64 hex digits: the ciphertext followed by the tag.
TEST(Cipher, KnownAnswers) {
    const KnownAnswer cases[] = {
        {"SP 800-38A F.1.1 ECB-AES128", "AES/ECB/NoPadding", "2b7e151628aed2a6abf7158809cf4f3c", "",
         nist_plain,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"SP 800-38A F.1.3 ECB-AES192", "AES/ECB/NoPadding",
         "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "", nist_plain,
         "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
         "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
        {"SP 800-38A F.2.1 CBC-AES128", "AES/CBC/NoPadding", "2b7e151628aed2a6abf7158809cf4f3c",
         "000102030405060708090a0b0c0d0e0f", nist_plain,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"SP 800-38A F.2.5 CBC-AES256", "AES/CBC/NoPadding",
         "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "000102030405060708090a0b0c0d0e0f", nist_plain,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {"SP 800-38A F.3.13 CFB128-AES128", "AES/CFB/NoPadding", "2b7e151628aed2a6abf7158809cf4f3c",
         "000102030405060708090a0b0c0d0e0f", nist_plain,
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {"SP 800-38A F.4.1 OFB-AES128", "AES/OFB/NoPadding", "2b7e151628aed2a6abf7158809cf4f3c",
         "000102030405060708090a0b0c0d0e0f", nist_plain,
         "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
         "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
        {"SP 800-38A F.5.1 CTR-AES128", "AES/CTR/NoPadding", "2b7e151628aed2a6abf7158809cf4f3c",
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", nist_plain,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"FIPS 81 ECB", "DES/ECB/NoPadding", "0123456789abcdef", "",
         "4e6f77206973207468652074696d6520666f7220616c6c20",
         "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
        {"FIPS 81 CBC", "DES/CBC/NoPadding", "0123456789abcdef", "1234567890abcdef",
         "4e6f77206973207468652074696d6520666f7220616c6c20",
         "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
        {"DES worked example", "DES/ECB/NoPadding", "133457799bbcdff1", "", "0123456789abcdef",
         "85e813540f0ab405"},
        {"SP 800-67 TDEA", "DESede/ECB/NoPadding",
         "0123456789abcdef23456789abcdef01456789abcdef0123", "",
         "54686520717566636b2062726f776e20666f78206a756d70",
         "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
        {"GCM test case 1", "AES/GCM/NoPadding", "00000000000000000000000000000000",
         "000000000000000000000000", "", "58e2fccefa7e3061367f1d57a4e7455a"},
        {"GCM test case 2", "AES/GCM/NoPadding", "00000000000000000000000000000000",
         "000000000000000000000000", "00000000000000000000000000000000",
         "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
    };
    // The same cipher object encrypts and then decrypts. Any chaining or counter state left over
    // by encrypt would break the decrypt check.
    for (const auto& c : cases) {
        const SymmetricCipherCreate cipher =
            SymmetricCipher::create(c.transformation, hex(c.key), hex(c.iv));
        ASSERT_TRUE(cipher.ok()) << c.what << ": " << cipher.error->message;
        const BytesResult encrypted = cipher.cipher->encrypt(hex(c.plain));
        ASSERT_TRUE(encrypted.ok()) << c.what << ": " << encrypted.error->message;
        // hex_encode must write lowercase digits, because the expected vectors are lowercase.
        EXPECT_EQ(hex_encode(encrypted.bytes), c.encrypted) << c.what;
        const BytesResult decrypted = cipher.cipher->decrypt(hex(c.encrypted));
        ASSERT_TRUE(decrypted.ok()) << c.what << ": " << decrypted.error->message;
        EXPECT_EQ(hex_encode(decrypted.bytes), c.plain) << c.what;
    }
}

// "hello world" is 11 bytes. The padded block modes give 16 bytes, which is 24 Base64 characters
// ending in "==". CTR with NoPadding keeps all 11 bytes, which is 16 Base64 characters ending in
// one "=".
TEST(Cipher, PaddingsAndTextKeysAsJavaSourcesUseThem) {
    // Expected values from `openssl enc` with the same keys (its padding is PKCS#7).
    const struct {
        const char* transformation;
        const char* key;
        const char* iv;
        const char* base64;
    } cases[] = {
        {"AES/CBC/PKCS5Padding", "1234567890123456", "abcdefghijklmnop",
         "KHJBtEPv43ymPh5yZK/+wg=="},
        {"AES/CBC/PKCS7Padding", "1234567890123456", "abcdefghijklmnop",
         "KHJBtEPv43ymPh5yZK/+wg=="},
        {"AES/ECB/PKCS5Padding", "1234567890123456", "", "roLzT3GBhVQw22WrUPAdsw=="},
        {"AES", "1234567890123456", "", "roLzT3GBhVQw22WrUPAdsw=="},
        {"aes/ecb/pkcs5padding", "1234567890123456", "ignored by ECB", "roLzT3GBhVQw22WrUPAdsw=="},
        {"AES/CBC/ZeroPadding", "1234567890123456", "abcdefghijklmnop", "DOzAHUIZ9XeESI9loCXYtg=="},
        {"AES/CTR/NoPadding", "1234567890123456", "abcdefghijklmnop", "lMgdN7gbK9864+A="},
        {"DES/CBC/PKCS5Padding", "12345678", "87654321", "f66U/RqLiA2NVFTdjfMMQA=="},
        {"DES/CBC/PKCS5Padding", "12345678 and the rest", "87654321", "f66U/RqLiA2NVFTdjfMMQA=="},
        {"DESede/ECB/PKCS5Padding", "0123456789abcdef", "", "VUiqmvwL9ladnV4NiatFNQ=="},
        {"DESede/CBC/PKCS5Padding", "0123456789abcdefghijklmn", "12345678",
         "fpGUzIJ6Ml25x2WFlxbMlw=="},
    };
    for (const auto& c : cases) {
        // Key and IV are the UTF-8 bytes of the texts. A DES key of "12345678 and the rest" gives
        // the same output as "12345678", so only its first 8 bytes count. A 16-byte DESede key is
        // accepted. ECB ignores the IV, even one of the wrong length. A bare "AES" and a lowercase
        // name both behave as AES/ECB/PKCS5Padding.
        const SymmetricCipherCreate cipher =
            SymmetricCipher::create(c.transformation, utf8_bytes(c.key), utf8_bytes(c.iv));
        ASSERT_TRUE(cipher.ok()) << c.transformation << ": " << cipher.error->message;
        const BytesResult encrypted = cipher.cipher->encrypt(utf8_bytes("hello world"));
        ASSERT_TRUE(encrypted.ok()) << c.transformation;
        EXPECT_EQ(base64_encode(encrypted.bytes), c.base64) << c.transformation << " " << c.key;
        const BytesResult decrypted = cipher.cipher->decrypt(encrypted.bytes);
        ASSERT_TRUE(decrypted.ok()) << c.transformation;
        EXPECT_EQ(decrypted.bytes.view(), "hello world") << c.transformation;
    }
}

TEST(Cipher, RoundTripsInEveryModeAndPadding) {
    const char* modes[] = {"ECB", "CBC", "CTR", "CFB", "CFB8", "OFB"};
    const char* paddings[] = {"PKCS5Padding", "ZeroPadding", "ISO10126Padding"};
    // The texts are empty, one byte, exactly one AES block, and multibyte UTF-8. Each is chosen to
    // hit a different padding edge.
    const std::string texts[] = {"", "a", "exactly 16 bytes", "第一章 风起云涌，少年出山。"};
    for (const char* algorithm : {"AES", "DES", "DESede"}) {
        // AES uses a 16-byte key and a 16-byte IV. DES and DESede share a 24-byte key and an
        // 8-byte IV, each matching its block size. DES reads only the first 8 bytes of that key.
        const std::string key =
            std::string(algorithm) == "AES" ? "0123456789abcdef" : "01234567ABCDEFGHabcdefgh";
        const std::string iv = std::string(algorithm) == "AES" ? "fedcba9876543210" : "76543210";
        for (const char* mode : modes) {
            for (const char* padding : paddings) {
                const std::string name = std::string(algorithm) + "/" + mode + "/" + padding;
                const SymmetricCipherCreate cipher =
                    SymmetricCipher::create(name, utf8_bytes(key), utf8_bytes(iv));
                ASSERT_TRUE(cipher.ok()) << name << ": " << cipher.error->message;
                for (const std::string& text : texts) {
                    const BytesResult encrypted = cipher.cipher->encrypt(utf8_bytes(text));
                    ASSERT_TRUE(encrypted.ok()) << name;
                    // Even CTR, CFB and OFB outputs are whole blocks here, because the named
                    // padding is applied in every mode. With NoPadding, CTR keeps the plain
                    // length, as the 11-byte case above shows.
                    EXPECT_EQ(encrypted.bytes.size() % cipher.cipher->block_size(), 0u) << name;
                    const BytesResult decrypted = cipher.cipher->decrypt(encrypted.bytes);
                    ASSERT_TRUE(decrypted.ok()) << name << ": " << decrypted.error->message;
                    EXPECT_EQ(decrypted.bytes.view(), text) << name;
                }
            }
        }
    }
}

TEST(Cipher, DesInCounterModeMatchesItsKeyStream) {
    // DES has no counter mode in OpenSSL: the key stream is the counter encrypted in ECB.
    const Bytes key = utf8_bytes("8bytekey");
    // The counter's low byte is ff, so the second block's counter carries into the next byte:
    // 00000000000000ff becomes 0000000000000100.
    const Bytes iv = hex("00000000000000ff");
    const SymmetricCipherCreate ctr = SymmetricCipher::create("DES/CTR/NoPadding", key, iv);
    const SymmetricCipherCreate ecb = SymmetricCipher::create("DES/ECB/NoPadding", key);
    ASSERT_TRUE(ctr.ok() && ecb.ok());
    // These two ECB blocks are the key stream that CTR must produce from that IV.
    const BytesResult stream = ecb.cipher->encrypt(hex("00000000000000ff"
                                                       "0000000000000100"));
    // Twelve zero bytes encrypt to the key stream itself. Twelve bytes is one and a half DES
    // blocks, so the 24-hex-digit comparison also checks the partial second block and its carried
    // counter.
    const BytesResult encrypted = ctr.cipher->encrypt(Bytes(std::string(12, '\0')));
    ASSERT_TRUE(stream.ok() && encrypted.ok());
    EXPECT_EQ(hex_encode(encrypted.bytes), hex_encode(stream.bytes).substr(0, 24));
}

TEST(Cipher, FailuresSayWhy) {
    const struct {
        const char* transformation;
        const char* key;
        const char* iv;
        CryptoErrorKind kind;
    } cases[] = {
        {"AES/CBC/PKCS5Padding", "short", "abcdefghijklmnop", CryptoErrorKind::bad_key},
        {"AES/CBC/PKCS5Padding", "1234567890123456", "short", CryptoErrorKind::bad_iv},
        {"AES/CBC/PKCS5Padding", "1234567890123456", "", CryptoErrorKind::bad_iv},
        {"DES/ECB/PKCS5Padding", "1234567", "", CryptoErrorKind::bad_key},
        {"DESede/ECB/PKCS5Padding", "0123456789abcdefghij", "", CryptoErrorKind::bad_key},
        {"AES/XTS/NoPadding", "1234567890123456", "", CryptoErrorKind::unknown_algorithm},
        {"AES/CBC/OddPadding", "1234567890123456", "", CryptoErrorKind::unknown_algorithm},
        {"Blowfish", "1234567890123456", "", CryptoErrorKind::unknown_algorithm},
        {"AES/CBC", "1234567890123456", "", CryptoErrorKind::unknown_algorithm},
        {"AES/GCM/PKCS5Padding", "1234567890123456", "", CryptoErrorKind::unknown_algorithm},
        {"AES/GCM/NoPadding", "1234567890123456", "", CryptoErrorKind::bad_iv},
    };
    // Each bad transformation must be refused at create time with the listed kind. An empty IV for
    // CBC or GCM is bad_iv rather than a default IV. A name with only two parts, or GCM with a
    // padding, is unknown_algorithm.
    for (const auto& c : cases) {
        const SymmetricCipherCreate cipher =
            SymmetricCipher::create(c.transformation, utf8_bytes(c.key), utf8_bytes(c.iv));
        ASSERT_FALSE(cipher.ok()) << c.transformation;
        EXPECT_EQ(cipher.error->kind, c.kind) << c.transformation << ": " << cipher.error->message;
    }

    const SymmetricCipherCreate cbc = SymmetricCipher::create(
        "AES/CBC/PKCS5Padding", utf8_bytes("1234567890123456"), utf8_bytes("abcdefghijklmnop"));
    ASSERT_TRUE(cbc.ok());
    // The ciphertext was made with key 1234567890123456. Under this key the last block's padding
    // bytes do not check out, so the failure is reported as bad_padding.
    const BytesResult wrong_key =
        SymmetricCipher::create("AES/CBC/PKCS5Padding", utf8_bytes("6543210987654321"),
                                utf8_bytes("abcdefghijklmnop"))
            .cipher->decrypt(base64_decode("KHJBtEPv43ymPh5yZK/+wg==").bytes);
    ASSERT_FALSE(wrong_key.ok());
    EXPECT_EQ(wrong_key.error->kind, CryptoErrorKind::bad_padding);
    // 11 bytes is not a whole AES block, so decrypt stops with bad_input before any padding check.
    EXPECT_EQ(cbc.cipher->decrypt(utf8_bytes("not sixteen")).error->kind,
              CryptoErrorKind::bad_input);
    const SymmetricCipherCreate raw =
        SymmetricCipher::create("AES/ECB/NoPadding", utf8_bytes("1234567890123456"));
    // Without padding, encrypt needs whole blocks. 11 bytes fails the same way.
    EXPECT_EQ(raw.cipher->encrypt(utf8_bytes("not a block")).error->kind,
              CryptoErrorKind::bad_input);
    const SymmetricCipherCreate gcm =
        SymmetricCipher::create("AES/GCM/NoPadding", hex("00000000000000000000000000000000"),
                                hex("000000000000000000000000"));
    // This is GCM test case 1's tag with its last digit changed from a to b. The tag check fails
    // and reports the same bad_padding kind as a padding failure.
    const BytesResult tampered = gcm.cipher->decrypt(hex("58e2fccefa7e3061367f1d57a4e7455b"));
    ASSERT_FALSE(tampered.ok());
    EXPECT_EQ(tampered.error->kind, CryptoErrorKind::bad_padding);
}

TEST(Cipher, AesBase64DecodeToString) {
    // openssl enc -aes-256-cbc of "第一章 风起云涌" with these texts' bytes as key and IV.
    const TextResult text = aes_base64_decode_to_string(
        "vN+eSZzXewORDJC66aU3yhJxYSIdDbX5lMv2yXkHbUM=", "0123456789abcdef0123456789abcdef",
        "AES/CBC/PKCS5Padding", "fedcba9876543210");
    ASSERT_TRUE(text.ok()) << text.error->message;
    EXPECT_EQ(text.text, "第一章 风起云涌");
    EXPECT_EQ(aes_base64_decode_to_string("KHJBtEPv43ymPh5yZK/+wg", "1234567890123456",
                                          "AES/CBC/PKCS5Padding", "abcdefghijklmnop")
                  .text,
              "hello world"); // unpadded Base64 is read too
    // "@@@" fails at Base64 decoding as bad_input. The 3-byte key "123" fails at cipher creation
    // as bad_key.
    EXPECT_EQ(aes_base64_decode_to_string("@@@", "1234567890123456", "AES", "").error->kind,
              CryptoErrorKind::bad_input);
    EXPECT_EQ(aes_base64_decode_to_string("KHJBtEPv43ymPh5yZK/+wg==", "123", "AES", "").error->kind,
              CryptoErrorKind::bad_key);
}

} // namespace
} // namespace tovani::crypto
