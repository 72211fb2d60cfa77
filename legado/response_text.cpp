/*
 * Turns raw response bytes into the UTF-8 text that rules read. response_charset picks a charset
 * by fixed precedence: byte-order mark, Content-Type charset, a charset inside a <meta> tag,
 * well-formed UTF-8, uchardet's guess, and finally UTF-8. response_text strips the mark and
 * converts the bytes. It then adds an XML prologue when the Content-Type mentions xml and the text
 * lacks one. Both charset scanners read the name through charset_token, detect creates and frees
 * its own detector on each call, and hex_text stands apart from the rest.
 */
#include "legado/response_text.h"

#include <uchardet/uchardet.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "legado/text_util.h"
#include "text/encoding.h"

namespace tovani::legado {

namespace {

// Skips spaces, "=" and quotes, then takes letters, digits and "-", "_", ":" and "."; it stops at
// the first other character. Example: ` ="gbk"; x` gives "gbk". When no name follows, the result
// is "".
std::string charset_token(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '=' || text[i] == '"' || text[i] == '\'')) {
        ++i;
    }
    std::size_t end = i;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
            text[end] == '_' || text[end] == ':' || text[end] == '.')) {
        ++end;
    }
    return std::string(text.substr(i, end - i));
}

// Whether uchardet's answer is one we decode as given; "ASCII" reads as UTF-8.
std::string detect(std::string_view body) {
    // A detector that cannot be created, or data it rejects, leaves the charset empty, and the
    // caller treats that as no answer.
    uchardet_t detector = uchardet_new();
    if (!detector) {
        return {};
    }
    // Only the first 64 KiB are sampled, which keeps detection cost bounded on large bodies.
    const std::string_view sample = body.substr(0, 64 * 1024);
    std::string charset;
    if (uchardet_handle_data(detector, sample.data(), sample.size()) == 0) {
        uchardet_data_end(detector);
        charset = uchardet_get_charset(detector);
    }
    uchardet_delete(detector);
    if (iequals(charset, "ASCII")) {
        return "UTF-8";
    }
    return charset;
}

} // namespace

// Checks bytes in strides: an 8-byte word with no high bit set is all ASCII and skipped at once.
// memcpy reads the word without alignment concerns. Any other position is decoded as one sequence.
// The check rejects stray continuation bytes, lead bytes 0xF8 and above, truncated or malformed
// sequences, overlong forms, values above 0x10FFFF and surrogates. Examples: C0 80 is overlong (cp
// 0 < 0x80), ED A0 80 is the surrogate 0xD800, and F4 90 80 80 is 0x110000.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        char32_t cp = 0;
        // The top bits of the lead byte give the length: 110xxxxx means 2 bytes, 1110xxxx means 3,
        // 11110xxx means 4; the remaining low bits start the code point.
        if ((c >> 5) == 6) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c >> 4) == 14) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c >> 3) == 30) {
            n = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d >> 6) != 2) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n;
    }
    return true;
}

// The 7 skips the word "charset" itself. Example: "text/html; charset=GBK" leaves "=GBK", which
// reads as "GBK".
std::string content_type_charset(std::string_view content_type) {
    const auto at = ifind(content_type, "charset");
    if (at == std::string_view::npos) {
        return {};
    }
    return charset_token(content_type.substr(at + 7));
}

// The search region runs up to the first "</head", or is the first 16 KiB when there is none. Each
// "<meta" tag is scanned to its next ">", or to the end of the region. "charset" is looked for
// anywhere inside the tag, so both <meta charset="gbk"> and content="text/html; charset=gbk"
// match. A tag whose charset reads as empty is passed over, and the first non-empty name wins.
std::string meta_charset(std::string_view body) {
    std::size_t end = ifind(body, "</head");
    if (end == std::string_view::npos) {
        end = std::min<std::size_t>(body.size(), 16 * 1024);
    }
    const std::string_view head = body.substr(0, end);
    for (std::size_t at = ifind(head, "<meta"); at != std::string_view::npos;
         at = ifind(head, "<meta", at + 5)) {
        const auto close = head.find('>', at);
        const std::string_view tag =
            head.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at);
        if (const auto cs = ifind(tag, "charset"); cs != std::string_view::npos) {
            std::string name = charset_token(tag.substr(cs + 7));
            if (!name.empty()) {
                return name;
            }
        }
    }
    return {};
}

std::string response_charset(std::string_view body, const HeaderList& headers) {
    // Byte-order marks outrank every declaration. UTF-16 is recognised only through its mark.
    if (body.starts_with("\xEF\xBB\xBF")) {
        return "UTF-8";
    }
    if (body.starts_with("\xFF\xFE")) {
        return "UTF-16LE";
    }
    if (body.starts_with("\xFE\xFF")) {
        return "UTF-16BE";
    }
    if (auto type = find_header(headers, "Content-Type")) {
        if (std::string cs = content_type_charset(*type); !cs.empty()) {
            return cs;
        }
    }
    if (std::string cs = meta_charset(body); !cs.empty()) {
        return cs;
    }
    // Well-formed UTF-8 is trusted before uchardet is consulted; this includes pure ASCII and an
    // empty body.
    if (valid_utf8(body)) {
        return "UTF-8";
    }
    if (std::string cs = detect(body); !cs.empty()) {
        return cs;
    }
    return "UTF-8";
}

std::string response_text(std::string_view body, const HeaderList& headers) {
    std::string charset = response_charset(body, headers);
    std::string_view bytes = body;
    // The mark is removed whatever charset was chosen; since response_charset checks marks first,
    // a marked body is always read in the charset its mark names.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        bytes.remove_prefix(2);
    }
    std::string text;
    // The bytes are copied as they are only when UTF-8 is named and the bytes are well-formed; a
    // body named UTF-8 that is not well-formed still goes through convert_charset.
    if ((iequals(charset, "utf-8") || iequals(charset, "utf8")) && valid_utf8(bytes)) {
        text.assign(bytes);
    } else {
        text = convert_charset(bytes, charset, "UTF-8");
        if (text.empty() && !bytes.empty()) {
            // A charset the converter does not know: read the bytes as UTF-8.
            text = convert_charset(bytes, "UTF-8", "UTF-8");
        }
    }
    // A mark at the start of the decoded text is removed as well, so rules never see one,
    // whichever path produced the text.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    // Any Content-Type containing "xml", such as "application/rss+xml", qualifies. The added
    // prologue declares UTF-8 because the text is UTF-8 by now.
    if (auto type = find_header(headers, "Content-Type");
        type && ifind(*type, "xml") != std::string_view::npos && !trim(text).starts_with("<?xml")) {
        text.insert(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    }
    return text;
}

// Two lower-case digits per byte, high half first: bytes 0A FF give "0aff".
std::string hex_text(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace tovani::legado
