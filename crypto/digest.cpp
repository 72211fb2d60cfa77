/*
 * Looks up digests and HMACs by Java algorithm names and computes them with OpenSSL. A Java name
 * is normalized to a key, mapped to OpenSSL's name, and fetched through FetchedDigest, which frees
 * the fetched digest when it goes out of scope. Each digest or hmac call computes into a buffer of
 * EVP_MAX_MD_SIZE bytes and then shrinks it to the length OpenSSL reports. The hex and Base64
 * forms wrap those results through as_text, which passes any error on unchanged. java_string_hash
 * rebuilds UTF-16 code units from UTF-8 so it can hash them the way Java does.
 */
#include "crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>

#include "crypto/byte_encodings.h"
#include "text/encoding.h"

namespace tovani::crypto {
namespace {

// OpenSSL's name for a Java MessageDigest name; empty when unknown.
std::string openssl_digest_name(std::string_view java_name) {
    // The key drops '-', '_' and ' ' and upper-cases ASCII letters, so "sha-512/256" becomes
    // "SHA512/256", which maps to OpenSSL's "SHA512-256".
    std::string key;
    for (char c : java_name) {
        if (c == '-' || c == '_' || c == ' ')
            continue;
        key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    static const std::map<std::string, std::string, std::less<>> names = {
        {"MD5", "MD5"},
        {"SHA", "SHA1"},
        {"SHA1", "SHA1"},
        {"SHA224", "SHA224"},
        {"SHA256", "SHA256"},
        {"SHA384", "SHA384"},
        {"SHA512", "SHA512"},
        {"SHA512/224", "SHA512-224"},
        {"SHA512/256", "SHA512-256"},
        {"SHA3224", "SHA3-224"},
        {"SHA3256", "SHA3-256"},
        {"SHA3384", "SHA3-384"},
        {"SHA3512", "SHA3-512"},
        {"SM3", "SM3"},
    };
    // The map has std::less<>, so find takes the key without building another string; a miss
    // returns an empty name, and the fetch below is then skipped.
    const auto it = names.find(key);
    return it == names.end() ? std::string() : it->second;
}

// The digest OpenSSL fetches for a Java name, released when done.
struct FetchedDigest {
    EVP_MD* md = nullptr;
    // When the name is unknown, or OpenSSL's default providers cannot fetch it, md stays null;
    // callers check for that and report unknown_algorithm.
    explicit FetchedDigest(std::string_view java_name) {
        const std::string name = openssl_digest_name(java_name);
        if (!name.empty())
            md = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
    }
    ~FetchedDigest() { EVP_MD_free(md); }
    // Copying is deleted because two copies would free the same fetched digest twice.
    FetchedDigest(const FetchedDigest&) = delete;
    FetchedDigest& operator=(const FetchedDigest&) = delete;
};

// A failed result keeps its error and gets empty text; hex picks lowercase hex, otherwise Base64.
TextResult as_text(BytesResult bytes, bool hex) {
    if (!bytes.ok())
        return TextResult{.text = std::string(), .error = bytes.error};
    return TextResult{.text = hex ? hex_encode(bytes.bytes) : base64_encode(bytes.bytes),
                      .error = std::nullopt};
}

} // namespace

BytesResult digest(const Bytes& data, std::string_view algorithm) {
    const FetchedDigest fetched(algorithm);
    if (!fetched.md)
        return BytesResult::failure(CryptoErrorKind::unknown_algorithm,
                                    "unknown digest algorithm " + std::string(algorithm));
    std::string out(static_cast<std::size_t>(EVP_MAX_MD_SIZE), '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                   fetched.md, nullptr) != 1)
        return BytesResult::failure(CryptoErrorKind::failed, "digest failed");
    out.resize(length);
    return BytesResult{.bytes = Bytes(std::move(out)), .error = std::nullopt};
}

TextResult digest_hex(const Bytes& data, std::string_view algorithm) {
    return as_text(digest(data, algorithm), true);
}

TextResult digest_base64(const Bytes& data, std::string_view algorithm) {
    return as_text(digest(data, algorithm), false);
}

BytesResult hmac(const Bytes& data, std::string_view algorithm, const Bytes& key) {
    std::string_view name = algorithm;
    // Only the spellings "Hmac", "HMAC" and "hmac" are stripped, and only if a digest name
    // follows. For example, "HmacSHA3-256" leaves "SHA3-256", which maps to OpenSSL's "SHA3-256".
    // Any other input empties the name, so the fetch fails and the error quotes the full original
    // algorithm string.
    if (name.size() > 4 &&
        (name.substr(0, 4) == "Hmac" || name.substr(0, 4) == "HMAC" || name.substr(0, 4) == "hmac"))
        name.remove_prefix(4);
    else
        name = {};
    const FetchedDigest fetched(name);
    if (!fetched.md)
        return BytesResult::failure(CryptoErrorKind::unknown_algorithm,
                                    "unknown MAC algorithm " + std::string(algorithm));
    std::string out(static_cast<std::size_t>(EVP_MAX_MD_SIZE), '\0');
    unsigned int length = 0;
    // An empty key is still a key to HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char no_key = 0;
    const auto* key_bytes =
        key.empty() ? &no_key : reinterpret_cast<const unsigned char*>(key.data());
    // HMAC returns null when it fails; on success it writes the MAC and its length into out and
    // length.
    if (!HMAC(fetched.md, key_bytes, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(),
              reinterpret_cast<unsigned char*>(out.data()), &length))
        return BytesResult::failure(CryptoErrorKind::failed, "HMAC failed");
    out.resize(length);
    return BytesResult{.bytes = Bytes(std::move(out)), .error = std::nullopt};
}

TextResult hmac_hex(const Bytes& data, std::string_view algorithm, const Bytes& key) {
    return as_text(hmac(data, algorithm, key), true);
}

TextResult hmac_base64(const Bytes& data, std::string_view algorithm, const Bytes& key) {
    return as_text(hmac(data, algorithm, key), false);
}

std::string md5_encode(std::string_view text) {
    return digest_hex(utf8_bytes(text), "MD5").text;
}

std::string md5_encode16(std::string_view text) {
    // Keeps the 16 hex digits at offsets 8 to 23 of the 32-digit MD5 hex.
    return md5_encode(text).substr(8, 16);
}

std::int32_t java_string_hash(std::string_view text) {
    // The arithmetic is unsigned so 31 * h wraps modulo 2^32; the cast at the end turns that into
    // Java's two's-complement int. For example, "ab" gives 97 * 31 + 98 = 3105.
    std::uint32_t hash = 0;
    auto add = [&](std::uint32_t unit) { hash = hash * 31u + unit; };
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += read_utf8_char(text, i, cp);
        // A code point above the BMP adds its UTF-16 surrogate pair. For example, U+1F600 gives
        // 0xF600 after subtracting 0x10000, so the units are 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            add(0xD800 + ((cp - 0x10000) >> 10));
            add(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            add(cp);
        }
    }
    return static_cast<std::int32_t>(hash);
}

} // namespace tovani::crypto
