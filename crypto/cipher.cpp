/*
 * Implements the symmetric ciphers declared alongside it on top of OpenSSL's EVP interface.
 * parse_cipher_transformation turns a Java-style name into algorithm, mode and padding;
 * SymmetricCipher::create then checks the key and IV and stores the key in the form the engine
 * takes. encrypt adds padding in code and decrypt removes it, both around run, which picks GCM
 * with its tag, des_ctr for DES counter mode, or a single evp pass. aes_base64_decode_to_string
 * chains Base64 decoding, create and decrypt, stopping at the first error.
 */
#include "crypto/cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "crypto/byte_encodings.h"
#include "text/encoding.h"

namespace tovani::crypto {
namespace {

// GCM tags are produced and expected at 16 bytes; run appends and splits them at this size.
constexpr std::size_t gcm_tag_size = 16;

// Only ASCII letters change case, which is all the transformation names need.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Strips only spaces and tabs around each piece of a transformation.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

CryptoError error(CryptoErrorKind kind, std::string message) {
    return CryptoError{kind, std::move(message)};
}

// Whether the mode works on whole blocks only (so NoPadding needs whole blocks).
bool needs_whole_blocks(CipherMode mode) {
    return mode == CipherMode::ecb || mode == CipherMode::cbc;
}

const char* mode_name(CipherMode mode) {
    switch (mode) {
    case CipherMode::ecb:
        return "ECB";
    case CipherMode::cbc:
        return "CBC";
    case CipherMode::ctr:
        return "CTR";
    case CipherMode::cfb:
        return "CFB";
    case CipherMode::cfb8:
        return "CFB8";
    case CipherMode::ofb:
        return "OFB";
    case CipherMode::gcm:
        return "GCM";
    }
    return "";
}

// Owns a fetched cipher and a context and frees both on scope exit; copying is deleted so neither
// is freed twice. Either pointer may be null when fetching or allocation fails, which evp checks
// before use.
struct CipherContext {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    explicit CipherContext(const std::string& name)
        : cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr)) {}
    ~CipherContext() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
};

// OpenSSL's cipher for an algorithm, mode and key; empty when OpenSSL has none (DES in CTR).
// Single DES runs as DES-EDE3 with its key three times, which gives the same result.
std::string openssl_name(CipherAlgorithm algorithm, CipherMode mode, std::size_t key_size) {
    // key_size is the stored key's length, so AES keys of 16, 24 and 32 bytes give AES-128, -192
    // and -256, while both DES algorithms arrive here with 24-byte keys.
    if (algorithm == CipherAlgorithm::aes) {
        const std::string bits = std::to_string(key_size * 8);
        switch (mode) {
        case CipherMode::ecb:
            return "AES-" + bits + "-ECB";
        case CipherMode::cbc:
            return "AES-" + bits + "-CBC";
        case CipherMode::ctr:
            return "AES-" + bits + "-CTR";
        case CipherMode::cfb:
            return "AES-" + bits + "-CFB";
        case CipherMode::cfb8:
            return "AES-" + bits + "-CFB8";
        case CipherMode::ofb:
            return "AES-" + bits + "-OFB";
        case CipherMode::gcm:
            return "AES-" + bits + "-GCM";
        }
    }
    // DES and DESede share these names because create widens both to a 24-byte DES-EDE3 key; GCM
    // is never parsed for them and run sends their CTR to des_ctr.
    switch (mode) {
    case CipherMode::ecb:
        return "DES-EDE3-ECB";
    case CipherMode::cbc:
        return "DES-EDE3-CBC";
    case CipherMode::cfb:
        return "DES-EDE3-CFB";
    case CipherMode::cfb8:
        return "DES-EDE3-CFB8";
    case CipherMode::ofb:
        return "DES-EDE3-OFB";
    default:
        return {};
    }
}

// One pass of OpenSSL's cipher over `data`, padding off (padding is applied around it).
BytesResult evp(const std::string& name, bool encrypting, const std::string& key,
                const std::string& iv, const std::string& data, std::string* tag = nullptr) {
    CipherContext c(name);
    if (!c.cipher || !c.ctx)
        return BytesResult::failure(CryptoErrorKind::failed, "OpenSSL has no cipher " + name);
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
    // ECB keeps an empty IV, which is passed to OpenSSL as null.
    const auto* iv_bytes = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
    const int enc = encrypting ? 1 : 0;
    // For GCM the IV length must be set before the IV is given, so the cipher is started once with
    // the length parameter and then again with key and IV.
    if (tag != nullptr) {
        std::size_t iv_length = iv.size();
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &iv_length),
            OSSL_PARAM_construct_end()};
        if (EVP_CipherInit_ex2(c.ctx, c.cipher, nullptr, nullptr, enc, params) != 1 ||
            EVP_CipherInit_ex2(c.ctx, nullptr, key_bytes, iv_bytes, enc, nullptr) != 1)
            return BytesResult::failure(CryptoErrorKind::failed, "cannot start " + name);
    } else if (EVP_CipherInit_ex2(c.ctx, c.cipher, key_bytes, iv_bytes, enc, nullptr) != 1) {
        return BytesResult::failure(CryptoErrorKind::failed, "cannot start " + name);
    }
    // OpenSSL's own padding is off so that encrypt and decrypt pad and unpad the same way in every
    // mode.
    EVP_CIPHER_CTX_set_padding(c.ctx, 0);
    // The extra 32 bytes are headroom; the string is cut to the bytes actually written once the
    // final step is done.
    std::string out(data.size() + 32, '\0');
    int written = 0, final_written = 0;
    // Empty data skips the update call and goes straight to the final step.
    if (!data.empty() &&
        EVP_CipherUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1)
        return BytesResult::failure(CryptoErrorKind::failed, name + " failed");
    // On GCM decryption the expected tag has to be set before the final step, which is where it is
    // checked.
    if (tag != nullptr && !encrypting) {
        if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag->size()),
                                tag->data()) != 1)
            return BytesResult::failure(CryptoErrorKind::failed, "cannot set the GCM tag");
    }
    if (EVP_CipherFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + written,
                           &final_written) != 1) {
        // A failing final step in GCM decryption is reported as a tag mismatch with kind
        // bad_padding.
        if (tag != nullptr && !encrypting)
            return BytesResult::failure(CryptoErrorKind::bad_padding, "Tag mismatch");
        return BytesResult::failure(CryptoErrorKind::failed, name + " failed");
    }
    out.resize(static_cast<std::size_t>(written + final_written));
    // The tag of an encryption can only be read after the final step.
    if (tag != nullptr && encrypting) {
        tag->assign(gcm_tag_size, '\0');
        if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(gcm_tag_size),
                                tag->data()) != 1)
            return BytesResult::failure(CryptoErrorKind::failed, "cannot read the GCM tag");
    }
    return BytesResult{.bytes = Bytes(std::move(out)), .error = std::nullopt};
}

// CTR for DES and DESede, which OpenSSL lacks: the counter block (big-endian, whole block)
// encrypted in ECB gives the key stream.
BytesResult des_ctr(const std::string& key, const std::string& iv, const std::string& data) {
    // Builds one counter block per started eight bytes of data, beginning with the IV: 20 bytes
    // need three counters.
    std::string counters;
    std::string counter = iv;
    for (std::size_t done = 0; done < data.size(); done += 8) {
        counters += counter;
        // Increments the counter as one big-endian number, carrying leftwards while a byte wraps
        // to zero: ...00 FF becomes ...01 00.
        for (std::size_t k = counter.size(); k-- > 0;) {
            if (++reinterpret_cast<unsigned char&>(counter[k]) != 0)
                break;
        }
    }
    // Encrypting all counters at once in ECB yields the key stream; a partial last block uses only
    // the stream's leading bytes, and the same XOR serves encryption and decryption.
    BytesResult stream = evp("DES-EDE3-ECB", true, key, std::string(), counters);
    if (!stream.ok())
        return stream;
    std::string out = data;
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<char>(out[k] ^ stream.bytes.view()[k]);
    return BytesResult{.bytes = Bytes(std::move(out)), .error = std::nullopt};
}

} // namespace

CipherTransformationParse parse_cipher_transformation(std::string_view text) {
    CipherTransformationParse result;
    // Splits on every '/', trimming and uppercasing each piece: "aes/cbc/PKCS5Padding" gives AES,
    // CBC, PKCS5PADDING. The last piece uses npos as its end, which substr clamps to the text.
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = text.find('/', from);
        pieces.push_back(upper(trimmed(text.substr(from, slash - from))));
        if (slash == std::string_view::npos)
            break;
        from = slash + 1;
    }
    // Only one piece (keeping the defaults ECB and PKCS5) or three are accepted; an empty text is
    // one empty piece and fails as an unknown algorithm.
    if (pieces.size() != 1 && pieces.size() != 3) {
        result.error = error(CryptoErrorKind::unknown_algorithm,
                             "Invalid transformation format: " + std::string(text));
        return result;
    }
    CipherTransformation t;
    const std::string& algorithm = pieces[0];
    if (algorithm == "AES")
        t.algorithm = CipherAlgorithm::aes;
    else if (algorithm == "DES")
        t.algorithm = CipherAlgorithm::des;
    else if (algorithm == "DESEDE" || algorithm == "TRIPLEDES" || algorithm == "3DES")
        t.algorithm = CipherAlgorithm::desede;
    else {
        result.error = error(CryptoErrorKind::unknown_algorithm,
                             "Cannot find any provider supporting " + std::string(text));
        return result;
    }
    if (pieces.size() == 3) {
        const std::string& mode = pieces[1];
        const bool aes = t.algorithm == CipherAlgorithm::aes;
        // CFB128 and OFB128 are accepted only for AES, CFB64 and OFB64 only for DES and DESede,
        // matching each algorithm's block size; GCM only for AES.
        if (mode == "ECB")
            t.mode = CipherMode::ecb;
        else if (mode == "CBC")
            t.mode = CipherMode::cbc;
        else if (mode == "CTR")
            t.mode = CipherMode::ctr;
        else if (mode == "CFB" || (aes && mode == "CFB128") || (!aes && mode == "CFB64"))
            t.mode = CipherMode::cfb;
        else if (mode == "CFB8")
            t.mode = CipherMode::cfb8;
        else if (mode == "OFB" || (aes && mode == "OFB128") || (!aes && mode == "OFB64"))
            t.mode = CipherMode::ofb;
        else if (mode == "GCM" && aes)
            t.mode = CipherMode::gcm;
        else {
            result.error = error(CryptoErrorKind::unknown_algorithm,
                                 "Cipher mode " + mode + " is not supported");
            return result;
        }
        const std::string& padding = pieces[2];
        if (padding == "NOPADDING")
            t.padding = CipherPadding::none;
        else if (padding == "PKCS5PADDING" || padding == "PKCS7PADDING")
            t.padding = CipherPadding::pkcs5;
        else if (padding == "ZEROPADDING")
            t.padding = CipherPadding::zero;
        else if (padding == "ISO10126PADDING")
            t.padding = CipherPadding::iso10126;
        else {
            result.error = error(CryptoErrorKind::unknown_algorithm,
                                 "Padding " + padding + " is not supported");
            return result;
        }
        // GCM carries no padding, so any other padding is rejected; encrypt and decrypt skip
        // padding for GCM on this basis.
        if (t.mode == CipherMode::gcm && t.padding != CipherPadding::none) {
            result.error =
                error(CryptoErrorKind::unknown_algorithm, "GCM mode must be used with NoPadding");
            return result;
        }
    }
    result.transformation = t;
    return result;
}

SymmetricCipherCreate SymmetricCipher::create(std::string_view transformation, const Bytes& key,
                                              const Bytes& iv) {
    SymmetricCipherCreate result;
    const CipherTransformationParse parsed = parse_cipher_transformation(transformation);
    if (!parsed.transformation) {
        result.error = parsed.error;
        return result;
    }
    SymmetricCipher cipher;
    cipher.transformation_ = *parsed.transformation;
    const CipherTransformation& t = cipher.transformation_;
    const std::string_view k = key.view();
    // The stored key is what evp hands OpenSSL: AES as given; DES as its first eight bytes three
    // times, since encrypt, decrypt, encrypt with one key equals single DES; DESede with 16 bytes
    // as K1 K2 K1, with 24 or more as the first 24. DESede keys of 17 to 23 bytes are rejected.
    switch (t.algorithm) {
    case CipherAlgorithm::aes:
        if (k.size() != 16 && k.size() != 24 && k.size() != 32) {
            result.error = error(CryptoErrorKind::bad_key,
                                 "Invalid AES key length: " + std::to_string(k.size()) +
                                     " bytes (16, 24 or 32 expected)");
            return result;
        }
        cipher.key_ = std::string(k);
        break;
    case CipherAlgorithm::des:
        if (k.size() < 8) {
            result.error =
                error(CryptoErrorKind::bad_key,
                      "Wrong DES key size: " + std::to_string(k.size()) + " bytes (8 expected)");
            return result;
        }
        cipher.key_ =
            std::string(k.substr(0, 8)) + std::string(k.substr(0, 8)) + std::string(k.substr(0, 8));
        break;
    case CipherAlgorithm::desede:
        if (k.size() == 16) {
            cipher.key_ = std::string(k) + std::string(k.substr(0, 8));
        } else if (k.size() >= 24) {
            cipher.key_ = std::string(k.substr(0, 24));
        } else {
            result.error = error(CryptoErrorKind::bad_key,
                                 "Wrong DESede key size: " + std::to_string(k.size()) +
                                     " bytes (16 or 24 expected)");
            return result;
        }
        break;
    }
    // GCM takes any non-empty IV; ECB stores none, so iv_ stays empty; every other mode needs
    // exactly one block.
    if (t.mode == CipherMode::gcm) {
        if (iv.empty()) {
            result.error = error(CryptoErrorKind::bad_iv, "GCM needs an IV");
            return result;
        }
        cipher.iv_ = std::string(iv.view());
    } else if (t.mode != CipherMode::ecb) {
        const std::size_t block = cipher.block_size();
        if (iv.size() != block) {
            result.error = error(CryptoErrorKind::bad_iv,
                                 std::string("Wrong IV length: ") + mode_name(t.mode) +
                                     " must have an IV of " + std::to_string(block) +
                                     " bytes, not " + std::to_string(iv.size()));
            return result;
        }
        cipher.iv_ = std::string(iv.view());
    }
    result.cipher = std::move(cipher);
    return result;
}

std::size_t SymmetricCipher::block_size() const {
    return transformation_.algorithm == CipherAlgorithm::aes ? 16 : 8;
}

BytesResult SymmetricCipher::run(bool encrypting, const std::string& data) const {
    const CipherTransformation& t = transformation_;
    if (t.mode == CipherMode::gcm) {
        if (encrypting) {
            std::string tag;
            BytesResult out =
                evp(openssl_name(t.algorithm, t.mode, key_.size()), true, key_, iv_, data, &tag);
            if (out.ok())
                out.bytes.storage() += tag;
            return out;
        }
        // The last 16 bytes are the tag and the rest the cipher text; exactly 16 bytes decrypt to
        // an empty plaintext.
        if (data.size() < gcm_tag_size)
            return BytesResult::failure(CryptoErrorKind::bad_input,
                                        "GCM data shorter than its tag");
        std::string tag = data.substr(data.size() - gcm_tag_size);
        return evp(openssl_name(t.algorithm, t.mode, key_.size()), false, key_, iv_,
                   data.substr(0, data.size() - gcm_tag_size), &tag);
    }
    // CTR for DES and DESede goes to des_ctr, which works the same in both directions, so the
    // direction is not passed.
    if (t.mode == CipherMode::ctr && t.algorithm != CipherAlgorithm::aes)
        return des_ctr(key_, iv_, data);
    return evp(openssl_name(t.algorithm, t.mode, key_.size()), encrypting, key_, iv_, data);
}

BytesResult SymmetricCipher::encrypt(const Bytes& plain) const {
    const std::size_t block = block_size();
    std::string data(plain.view());
    const CipherTransformation& t = transformation_;
    // Padding is added in every mode but GCM, stream modes included, so CTR with PKCS5Padding
    // still grows to whole blocks.
    if (t.mode != CipherMode::gcm) {
        switch (t.padding) {
        case CipherPadding::none:
            if (needs_whole_blocks(t.mode) && data.size() % block != 0)
                return BytesResult::failure(CryptoErrorKind::bad_input,
                                            "Input length not multiple of " +
                                                std::to_string(block) + " bytes");
            break;
        case CipherPadding::pkcs5: {
            // n is always 1 to block: 5 bytes under DES get three bytes of 3, and 16 bytes under
            // AES get a whole block of 16s.
            const std::size_t n = block - data.size() % block;
            data.append(n, static_cast<char>(n));
            break;
        }
        case CipherPadding::zero:
            // ZeroPadding adds nothing when the length is already whole, including empty input.
            if (data.size() % block != 0)
                data.append(block - data.size() % block, '\0');
            break;
        case CipherPadding::iso10126: {
            // n minus one random bytes followed by the count n; when n is 1 only the count is
            // added and no random bytes are drawn.
            const std::size_t n = block - data.size() % block;
            std::string random(n - 1, '\0');
            if (n > 1 && RAND_bytes(reinterpret_cast<unsigned char*>(random.data()),
                                    static_cast<int>(n - 1)) != 1)
                return BytesResult::failure(CryptoErrorKind::failed, "no random bytes");
            data += random;
            data += static_cast<char>(n);
            break;
        }
        }
    }
    return run(true, data);
}

BytesResult SymmetricCipher::decrypt(const Bytes& encrypted) const {
    const std::size_t block = block_size();
    const CipherTransformation& t = transformation_;
    const std::string data(encrypted.view());
    const bool padded = t.padding == CipherPadding::pkcs5 || t.padding == CipherPadding::iso10126;
    // Lengths that are not whole blocks fail for ECB and CBC and for padded ciphers; stream modes
    // with NoPadding or ZeroPadding take any length.
    if (t.mode != CipherMode::gcm && data.size() % block != 0 &&
        (needs_whole_blocks(t.mode) || padded))
        return BytesResult::failure(
            CryptoErrorKind::bad_input,
            padded ? "Input length must be multiple of " + std::to_string(block) +
                         " when decrypting with padded cipher"
                   : "Input length not multiple of " + std::to_string(block) + " bytes");
    BytesResult out = run(false, data);
    // GCM output has no padding to remove and is returned as run gave it.
    if (!out.ok() || t.mode == CipherMode::gcm)
        return out;
    std::string& plain = out.bytes.storage();
    switch (t.padding) {
    case CipherPadding::none:
        break;
    case CipherPadding::pkcs5:
    case CipherPadding::iso10126: {
        // The last byte gives the padding length; it must lie in 1 to the block size and fit in
        // the plaintext, so an empty plaintext fails. PKCS5 also requires every padding byte to
        // equal n, while ISO10126 checks only the count.
        const auto n = plain.empty() ? 0u : static_cast<unsigned char>(plain.back());
        bool good = n >= 1 && n <= block && n <= plain.size();
        for (std::size_t k = 0; good && t.padding == CipherPadding::pkcs5 && k < n; ++k)
            good = static_cast<unsigned char>(plain[plain.size() - 1 - k]) == n;
        if (!good)
            return BytesResult::failure(CryptoErrorKind::bad_padding,
                                        "Given final block not properly padded. Such issues "
                                        "can arise if a bad key is used during decryption.");
        plain.resize(plain.size() - n);
        break;
    }
    case CipherPadding::zero:
        // Every trailing zero byte is removed, including zeros that ended the original plaintext.
        while (!plain.empty() && plain.back() == '\0')
            plain.pop_back();
        break;
    }
    return out;
}

TextResult aes_base64_decode_to_string(std::string_view data, std::string_view key,
                                       std::string_view transformation, std::string_view iv) {
    // Each stage's error is returned with empty text; any transformation create accepts works
    // here, DES included.
    const BytesResult encrypted = base64_decode(data);
    if (!encrypted.ok())
        return TextResult{.text = std::string(), .error = encrypted.error};
    const SymmetricCipherCreate cipher =
        SymmetricCipher::create(transformation, utf8_bytes(key), utf8_bytes(iv));
    if (!cipher.ok())
        return TextResult{.text = std::string(), .error = cipher.error};
    const BytesResult plain = cipher.cipher->decrypt(encrypted.bytes);
    if (!plain.ok())
        return TextResult{.text = std::string(), .error = plain.error};
    return TextResult{.text = valid_utf8(plain.bytes.view()), .error = std::nullopt};
}

} // namespace tovani::crypto
