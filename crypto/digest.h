#pragma once
// Message digests and HMACs under Java's algorithm names, and the hashing helpers of the
// script API (md5Encode, md5Encode16, digestHex, HMacHex, String.hashCode).

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/crypto_result.h"

namespace tovani::crypto {

/// The digest of `data` by Java's MessageDigest name, in any letter case, with or without
/// the hyphen: MD5, SHA-1 (SHA, SHA1), SHA-224, SHA-256, SHA-384, SHA-512, SHA-512/224,
/// SHA-512/256, SHA3-224, SHA3-256, SHA3-384, SHA3-512, SM3. Others are unknown_algorithm.
BytesResult digest(const Bytes& data, std::string_view algorithm);
/// The digest as lowercase hex, or as Base64 (padded, one line).
TextResult digest_hex(const Bytes& data, std::string_view algorithm);
TextResult digest_base64(const Bytes& data, std::string_view algorithm);

/// The HMAC of `data` under `key` by Java's Mac name: "Hmac" and a digest name above
/// (HmacMD5, HmacSHA1, HmacSHA256, HmacSHA512, HmacSHA3-256, …; any letter case).
BytesResult hmac(const Bytes& data, std::string_view algorithm, const Bytes& key);
TextResult hmac_hex(const Bytes& data, std::string_view algorithm, const Bytes& key);
TextResult hmac_base64(const Bytes& data, std::string_view algorithm, const Bytes& key);

/// md5Encode: the MD5 of a text's UTF-8 bytes as 32 lowercase hex digits.
std::string md5_encode(std::string_view text);
/// md5Encode16: characters 8 to 24 (16 digits) of md5_encode.
std::string md5_encode16(std::string_view text);

/// Java's String.hashCode of a text: over its UTF-16 code units, h = 31 * h + unit, in
/// 32-bit two's complement.
std::int32_t java_string_hash(std::string_view text);

} // namespace tovani::crypto
