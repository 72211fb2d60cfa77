/*
 * Base64 and hex conversion between text and bytes. The encoder follows Android's Base64 flag
 * meanings, with optional padding, 76-character lines, CRLF and the URL-safe alphabet. The decoder
 * is lenient: it skips whitespace, accepts both alphabets, even mixed, and takes padding as
 * optional but checks it when present. hex_or_base64_decode picks hex only when every character is
 * a hex digit.
 */
#include "crypto/byte_encodings.h"

#include <array>

namespace tovani::crypto {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Groups of three bytes per line (Android's LINE_GROUPS): 76 characters.
constexpr int line_groups = 19;

// The six-bit value of a Base64 character in either alphabet; -1 for any other.
constexpr std::array<int, 256> decode_table = [] {
    // The table is built at compile time; both alphabets write the same values, differing only for
    // '+', '/', '-' and '_'.
    std::array<int, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(standard_alphabet[static_cast<std::size_t>(i)])] = i;
        table[static_cast<unsigned char>(url_safe_alphabet[static_cast<std::size_t>(i)])] = i;
    }
    return table;
}();

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_base64_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

Base64Options Base64Options::from_android_flags(int flags) {
    // Android's NO_PADDING (1) and NO_WRAP (2) switch features off, while CRLF (4) and URL_SAFE
    // (8) switch them on, so flags 0 gives padded, wrapped, LF-ended standard Base64.
    return Base64Options{.padding = (flags & 1) == 0,
                         .wrap_lines = (flags & 2) == 0,
                         .crlf = (flags & 4) != 0,
                         .url_safe = (flags & 8) != 0};
}

std::string base64_encode(const Bytes& bytes, Base64Options options) {
    const std::string_view alphabet = options.url_safe ? url_safe_alphabet : standard_alphabet;
    const std::string_view newline = options.crlf ? "\r\n" : "\n";
    const std::string_view in = bytes.view();
    std::string out;
    // Four characters for every three bytes rounded up, plus a newline of up to two characters per
    // full 57-byte line (19 groups of 3), plus one for the last line.
    out.reserve((in.size() + 2) / 3 * 4 + (options.wrap_lines ? in.size() / 57 * 2 + 2 : 0));
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    // Counts groups down to zero, writes a newline and restarts, so each full line is exactly 76
    // characters.
    int groups_left = line_groups;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
        if (options.wrap_lines && --groups_left == 0) {
            out += newline;
            groups_left = line_groups;
        }
    }
    const std::size_t tail = in.size() - i;
    if (tail > 0) {
        // One leftover byte 0x4D gives v = 0x4D0000, so 6-bit values 19 and 16 give "TQ", then
        // "==" when padding is on. Two leftover bytes give three characters and one '='.
        const unsigned v = (at(i) << 16) | (tail == 2 ? at(i + 1) << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (tail == 2)
            out += alphabet[(v >> 6) & 63];
        if (options.padding)
            out.append(3 - tail, '=');
        // A tail always ends the output with a newline when wrapping.
        if (options.wrap_lines)
            out += newline;
    } else if (options.wrap_lines && !out.empty() && groups_left != line_groups) {
        out += newline; // Android ends the last, partial line too
    }
    return out;
}

BytesResult base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    unsigned value = 0;
    // `value` is shifted without masking; unsigned wraparound only drops bits already written out,
    // since at most seven bits stay buffered.
    int bits = 0;    // buffered bits of `value`
    int padding = 0; // '=' seen
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_base64_space(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = decode_table[static_cast<unsigned char>(c)];
        if (v < 0)
            return BytesResult::failure(CryptoErrorKind::bad_input,
                                        "not Base64: character " + std::to_string(i));
        // Any digit after an '=' is rejected, so padding can appear only at the end, where
        // whitespace may still follow.
        if (padding > 0)
            return BytesResult::failure(CryptoErrorKind::bad_input,
                                        "Base64 data after padding at character " +
                                            std::to_string(i));
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        ++digits;
        // Each digit adds six bits and a byte is emitted whenever eight are buffered: two digits
        // give one byte, three give two and four give three. The leftover low bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    // A group of one digit holds six bits, too few for a byte, so it cannot be decoded.
    if (digits % 4 == 1)
        return BytesResult::failure(CryptoErrorKind::bad_input,
                                    "Base64 ends in a lone character (six bits)");
    // Padding may be left out, but when present it must complete a four-character group: "TQ=="
    // passes, "TQ=" fails (3) and three '=' always fail.
    if (padding > 2 || (padding > 0 && (digits + static_cast<std::size_t>(padding)) % 4 != 0))
        return BytesResult::failure(CryptoErrorKind::bad_input, "Base64 padding does not fit");
    return BytesResult{.bytes = Bytes(std::move(out)), .error = std::nullopt};
}

std::string hex_encode(const Bytes& bytes) {
    // Output is always lowercase; hex_value reads either case.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes.view()) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

BytesResult hex_decode(std::string_view text) {
    // Odd length is rejected before any digit is read; empty text gives empty bytes.
    if (text.size() % 2 != 0)
        return BytesResult::failure(CryptoErrorKind::bad_input, "odd number of hex digits (" +
                                                                    std::to_string(text.size()) +
                                                                    ")");
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0)
            return BytesResult::failure(CryptoErrorKind::bad_input,
                                        "not a hex digit at character " +
                                            std::to_string(high < 0 ? i : i + 1));
        out += static_cast<char>(high * 16 + low);
    }
    return BytesResult{.bytes = Bytes(std::move(out)), .error = std::nullopt};
}

BytesResult hex_or_base64_decode(std::string_view text) {
    // Text like "deadbeef" is valid in both encodings and is read as hex. Odd-length all-hex text
    // such as "abc" goes to hex_decode and fails there, never trying Base64. Empty text goes to
    // base64_decode, which gives empty bytes.
    bool hex = !text.empty();
    for (char c : text)
        hex = hex && hex_value(c) >= 0;
    return hex ? hex_decode(text) : base64_decode(text);
}

} // namespace tovani::crypto
