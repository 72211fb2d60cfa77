/*
 * Builds a random version 4 UUID: it fills 16 bytes from OpenSSL, falls back to
 * std::random_device, sets the version and variant bits, and writes each byte as two lowercase hex
 * digits.
 */
#include "crypto/random_uuid.h"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace tovani::crypto {

std::string random_uuid() {
    std::array<unsigned char, 16> bits{};
    if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) {
        // Without OpenSSL's generator a random device still gives distinct identifiers.
        std::random_device device;
        for (auto& b : bits)
            b = static_cast<unsigned char>(device());
    }
    bits[6] = static_cast<unsigned char>((bits[6] & 0x0F) | 0x40); // version 4
    bits[8] = static_cast<unsigned char>((bits[8] & 0x3F) | 0x80); // IETF variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping of 36
        // characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += digits[bits[i] >> 4];
        out += digits[bits[i] & 15];
    }
    return out;
}

} // namespace tovani::crypto
