#pragma once
// Symmetric ciphers as Java's Cipher.getInstance(transformation) and Hutool's
// createSymmetricCrypto name and run them: AES, DES and DESede (3DES) in ECB, CBC, CTR, CFB,
// CFB8, OFB and (AES) GCM, with NoPadding, PKCS5Padding (= PKCS7Padding), ZeroPadding and
// ISO10126Padding.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto_result.h"

namespace tovani::crypto {

enum class CipherAlgorithm { aes, des, desede };
enum class CipherMode { ecb, cbc, ctr, cfb, cfb8, ofb, gcm };
enum class CipherPadding { none, pkcs5, zero, iso10126 };

/// A parsed transformation: "ALG" alone means ALG/ECB/PKCS5Padding, as in Java; otherwise
/// "ALG/MODE/PADDING", names in any letter case ("DESede" also as "TripleDES" or "3DES",
/// "CFB" is CFB128 for AES and CFB64 for DES, "PKCS7Padding" is PKCS5Padding).
struct CipherTransformation {
    CipherAlgorithm algorithm = CipherAlgorithm::aes;
    CipherMode mode = CipherMode::ecb;
    CipherPadding padding = CipherPadding::pkcs5;

    bool operator==(const CipherTransformation&) const = default;
};

struct CipherTransformationParse {
    std::optional<CipherTransformation> transformation{};
    std::optional<CryptoError> error{};
};

CipherTransformationParse parse_cipher_transformation(std::string_view text);

struct SymmetricCipherCreate;

/// A cipher with its key and IV, ready to encrypt and decrypt any number of times.
///
/// Keys: AES takes 16, 24 or 32 bytes (AES-128/192/256); DES takes 8 or more and uses the
/// first 8; DESede takes 24 or more and uses the first 24, or 16 as two-key 3DES (K1 K2 K1).
/// IVs: ECB ignores the IV; CBC, CTR, CFB, CFB8 and OFB need exactly one block (16 bytes for
/// AES, 8 for DES); GCM takes any non-empty IV and appends a 16-byte tag to what it encrypts.
/// Padding: PKCS5 adds 1 to a block of bytes and checks them on decryption; ZeroPadding adds
/// zeros up to a whole block (none when the length is one already) and decryption removes
/// trailing zeros; ISO10126 adds random bytes and a count; NoPadding in ECB and CBC needs whole
/// blocks. Padding is to the algorithm's block size in every mode but GCM, which takes none.
class SymmetricCipher {
public:
    static SymmetricCipherCreate create(std::string_view transformation, const Bytes& key,
                                        const Bytes& iv = Bytes());

    const CipherTransformation& transformation() const { return transformation_; }
    /// 16 for AES, 8 for DES and DESede.
    std::size_t block_size() const;

    BytesResult encrypt(const Bytes& plain) const;
    BytesResult decrypt(const Bytes& encrypted) const;

private:
    BytesResult run(bool encrypting, const std::string& data) const;

    CipherTransformation transformation_{};
    std::string key_{}; // as the engine takes it: DES and two-key DESede widened to 24 bytes
    std::string iv_{};
};

struct SymmetricCipherCreate {
    std::optional<SymmetricCipher> cipher{};
    std::optional<CryptoError> error{};

    bool ok() const { return cipher.has_value(); }
};

/// Legado's aesBase64DecodeToString(data, key, transformation, iv): `data` is Base64 (read
/// leniently), `key` and `iv` are texts whose UTF-8 bytes are the key and IV, and the
/// decrypted bytes are read as UTF-8 (malformed sequences become U+FFFD).
TextResult aes_base64_decode_to_string(std::string_view data, std::string_view key,
                                       std::string_view transformation, std::string_view iv);

} // namespace tovani::crypto
