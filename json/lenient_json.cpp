/*
 * Parses JSON text leniently, in the manner of Gson's lenient reader, into a Json value, and
 * reports the first error with its byte offset, line and column. Parser loops over an explicit
 * stack instead of recursing. run skips space and comments, then acts on expect_, the kind of
 * token allowed next. read_value either opens containers as Frames or hands scalars to add. add
 * appends to the innermost Frame or stores the finished top-level value, and close pops a Frame
 * into its parent. Every failing step records failure_ and returns false, which stops the loop.
 */
#include "json/lenient_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/encoding.h"

namespace tovani::json {
namespace {

// Objects with more keys than this find repeated keys through a hash index, so that a huge
// object still parses in linear time; smaller ones search their few keys directly.
constexpr std::size_t indexed_object_size = 16;

// Only these four characters are skipped as space. A form feed is not skipped, though it still
// ends an unquoted literal.
bool is_gson_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters that end an unquoted name or value (Gson's isLiteral is false for them).
bool ends_literal(char c) {
    switch (c) {
    case '/':
    case '\\':
    case ';':
    case '#':
    case '=':
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
    case ' ':
    case '\t':
    case '\f':
    case '\r':
    case '\n':
        return true;
    default:
        return false;
    }
}

// Only ASCII capitals in `text` are folded, so `TRUE` and `Null` match. `lower_keyword` must
// already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_keyword) {
    if (text.size() != lower_keyword.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_keyword[i])
            return false;
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? — nothing else.
bool is_json_number(std::string_view s, bool& integral) {
    std::size_t i = 0;
    // A fraction or an exponent makes the number non-integral, so `1e2` becomes a double rather
    // than the integer 100.
    integral = true;
    if (i < s.size() && s[i] == '-')
        ++i;
    if (i >= s.size() || !is_digit(s[i]))
        return false;
    // A leading zero takes no further digits: `012` stops at `1`, fails the final check and is
    // read as the string `012`.
    if (s[i] == '0') {
        ++i;
    } else {
        while (i < s.size() && is_digit(s[i]))
            ++i;
    }
    if (i < s.size() && s[i] == '.') {
        integral = false;
        ++i;
        if (i >= s.size() || !is_digit(s[i]))
            return false;
        while (i < s.size() && is_digit(s[i]))
            ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integral = false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i >= s.size() || !is_digit(s[i]))
            return false;
        while (i < s.size() && is_digit(s[i]))
            ++i;
    }
    // Any byte left over, as in `1x`, makes the literal a string.
    return i == s.size();
}

// The power of ten of a JSON number's first significant digit, plus one (1.0 gives 1, 0.05
// gives -1); 0 for a zero. Only its sign is used, to tell overflow from underflow.
long long decimal_exponent(std::string_view s) {
    std::size_t i = s.front() == '-' ? 1 : 0;
    long long integer_digits = 0;
    long long leading_zeros = 0; // zeros after the point before the first significant digit
    bool significant = false;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        if (s[i] != '0' || significant) {
            significant = true;
            ++integer_digits;
        }
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && is_digit(s[i]); ++i) {
            if (!significant && s[i] == '0')
                ++leading_zeros;
            else
                significant = true;
        }
    }
    if (!significant)
        return 0;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool minus = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        // Digits stop being read once the exponent reaches a billion, so it cannot overflow; only
        // the sign of the result is used.
        for (; i < s.size() && exponent < 1'000'000'000; ++i)
            exponent = exponent * 10 + (s[i] - '0');
        if (minus)
            exponent = -exponent;
    }
    // For example, `1e400` gives 1 + 400, an overflow, and `123e-500` gives 3 - 500, an underflow.
    return (integer_digits > 0 ? integer_digits : -leading_zeros) + exponent;
}

// The number as a strict parser stores it: a signed integer when it fits, else an unsigned
// one, else a double.
Json number_value(std::string_view s, bool integral) {
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // Integers try int64 first and then uint64, so 18446744073709551615 stays exact while
    // -9223372036854775809 falls through to a double.
    if (integral) {
        std::int64_t i = 0;
        if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last)
            return Json(i);
        std::uint64_t u = 0;
        if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last)
            return Json(u);
    }
    double d = 0;
    // When from_chars reports the value out of range, d is not used, and the sign of the decimal
    // exponent decides the result instead.
    if (auto r = std::from_chars(first, last, d); r.ec == std::errc() && r.ptr == last)
        return Json(d);
    // Past the range of a double: infinity or zero with its sign, as Java's parseDouble gives.
    const bool negative = s.front() == '-';
    return Json(decimal_exponent(s) > 0 ? (negative ? -HUGE_VAL : HUGE_VAL)
                                        : (negative ? -0.0 : 0.0));
}

// Appends `bytes` with every malformed UTF-8 sequence replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs are copied in bulk. Each non-ASCII sequence is decoded and copied as its n
        // original bytes, unless it decoded to U+FFFD.
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
            ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size())
            break;
        char32_t cp = 0;
        const std::size_t n = read_utf8_char(bytes, i, cp);
        if (cp == 0xFFFD)
            append_utf8(out, cp); // a malformed sequence, or U+FFFD itself: the same either way
        else
            out.append(bytes.data() + i, n);
        i += n;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Parser {
public:
    Parser(std::string_view text, LenientJsonOptions options) : in_(text), options_(options) {}

    JsonParse run();

private:
    // Represents one open container: the value being built and, for objects, the name read last,
    // plus a name-to-position index once the object grows past indexed_object_size.
    struct Frame {
        Json value;
        bool is_object = false;
        std::string key; // the name waiting for its value (objects only)
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    // Holds the first error: its kind, its message and its byte offset, which run later turns into
    // a line and column.
    struct Failure {
        JsonErrorKind kind;
        std::string message;
        std::size_t offset;
    };

    // Skips white space and comments; returns the next significant character without
    // consuming it, or '\0' with at_end() at the end of the text.
    bool skip_space();
    bool at_end() const { return pos_ >= in_.size(); }
    // Reads the byte at pos_, so callers must check at_end first.
    char peek() const { return in_[pos_]; }

    bool read_quoted(char quote, std::string& out);
    std::string_view read_unquoted();
    bool read_name(char first);
    bool read_value(); // a value starting at pos_, which is significant
    bool add(Json value);
    bool close();

    // Records a syntax error and returns false, so callers can return its result directly.
    bool fail(std::string message, std::size_t at) {
        failure_ = Failure{JsonErrorKind::syntax, std::move(message), at};
        return false;
    }

    // What the text may hold next; nothing once the top-level value is complete.
    enum class Expect { value, first_item, next_item, first_name, next_name, nothing };

    // in_ is read in place and pos_ is a byte offset into it. stack_ holds the open containers
    // with the innermost last, and result_ is set once the top-level value completes.
    std::string_view in_;
    LenientJsonOptions options_;
    Expect expect_ = Expect::value;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;
    std::optional<Json> result_;
    std::optional<Failure> failure_;
};

// Returns false only for an unterminated block comment. Otherwise pos_ ends at the next
// significant byte or at the end of the text.
bool Parser::skip_space() {
    while (pos_ < in_.size()) {
        const char c = in_[pos_];
        if (is_gson_space(c)) {
            ++pos_;
        } else if (c == '#' || (c == '/' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '/')) {
            while (pos_ < in_.size() && in_[pos_] != '\n' && in_[pos_] != '\r')
                ++pos_;
        } else if (c == '/' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '*') {
            const std::size_t end = in_.find("*/", pos_ + 2);
            if (end == std::string_view::npos)
                return fail("Unterminated comment", pos_);
            pos_ = end + 2;
        } else {
            break;
        }
    }
    return true;
}

bool Parser::read_quoted(char quote, std::string& out) {
    // Called with pos_ just past the opening quote. Only that quote character closes the string,
    // so `"it's"` keeps its apostrophe.
    const std::size_t start = pos_ - 1; // the opening quote
    for (;;) {
        std::size_t run = pos_;
        while (run < in_.size() && in_[run] != quote && in_[run] != '\\')
            ++run;
        // Each run up to the quote or a backslash is copied with malformed UTF-8 replaced.
        append_valid_utf8(out, in_.substr(pos_, run - pos_));
        pos_ = run;
        if (pos_ >= in_.size())
            return fail("Unterminated string", start);
        if (in_[pos_] == quote) {
            ++pos_;
            return true;
        }
        const std::size_t escape_at = pos_++;
        if (pos_ >= in_.size())
            return fail("Unterminated escape sequence", escape_at);
        const char e = in_[pos_++];
        switch (e) {
        case 'u': {
            if (pos_ + 4 > in_.size())
                return fail("Unterminated escape sequence", escape_at);
            char32_t unit = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = hex_value(in_[pos_ + k]);
                if (h < 0)
                    return fail("Malformed Unicode escape", escape_at);
                unit = (unit << 4) | static_cast<char32_t>(h);
            }
            pos_ += 4;
            if (unit >= 0xD800 && unit <= 0xDBFF && pos_ + 6 <= in_.size() && in_[pos_] == '\\' &&
                in_[pos_ + 1] == 'u') {
                char32_t low = 0;
                bool ok = true;
                for (int k = 0; k < 4 && ok; ++k) {
                    const int h = hex_value(in_[pos_ + 2 + k]);
                    ok = h >= 0;
                    low = (low << 4) | static_cast<char32_t>(ok ? h : 0);
                }
                if (ok && low >= 0xDC00 && low <= 0xDFFF) {
                    pos_ += 6;
                    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    break;
                }
            }
            append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
            break;
        }
        case 't':
            out += '\t';
            break;
        case 'b':
            out += '\b';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'f':
            out += '\f';
            break;
        // A backslash before a line break keeps the break, and either quote may be escaped in
        // either kind of string.
        case '\n':
        case '\'':
        case '"':
        case '\\':
        case '/':
            out += e;
            break;
        default:
            return fail("Invalid escape sequence", escape_at);
        }
    }
}

std::string_view Parser::read_unquoted() {
    // Reads up to the first ends_literal byte, so the result is empty when pos_ is already on one.
    const std::size_t start = pos_;
    while (pos_ < in_.size() && !ends_literal(in_[pos_]))
        ++pos_;
    return in_.substr(start, pos_ - start);
}

bool Parser::read_name(char first) {
    Frame& frame = stack_.back();
    frame.key.clear();
    const std::size_t name_at = pos_;
    if (first == '"' || first == '\'') {
        ++pos_;
        if (!read_quoted(first, frame.key))
            return false;
    } else if (ends_literal(first)) {
        return fail("Expected name", name_at);
    } else {
        append_valid_utf8(frame.key, read_unquoted());
    }
    if (!skip_space())
        return false;
    if (at_end())
        return fail("Expected ':'", pos_);
    // `:`, `=` and `=>` all separate a name from its value, so `{a=1}` and `{a=>1}` both read as
    // {"a":1}.
    if (peek() == ':') {
        ++pos_;
    } else if (peek() == '=') {
        ++pos_;
        if (pos_ < in_.size() && in_[pos_] == '>')
            ++pos_;
    } else {
        return fail("Expected ':'", pos_);
    }
    expect_ = Expect::value;
    return true;
}

bool Parser::read_value() {
    const char c = peek();
    if (c == '{' || c == '[') {
        // The depth check comes before pushing, so at most max_depth containers are open at once.
        // The new container is added to its parent only when close pops it.
        if (stack_.size() >= options_.max_depth) {
            failure_ = Failure{JsonErrorKind::too_deep,
                               "Nesting deeper than " + std::to_string(options_.max_depth), pos_};
            return false;
        }
        ++pos_;
        Frame frame;
        frame.is_object = c == '{';
        frame.value = frame.is_object ? Json::object() : Json::array();
        stack_.push_back(std::move(frame));
        expect_ = c == '{' ? Expect::first_name : Expect::first_item;
        return true;
    }
    if (c == '"' || c == '\'') {
        ++pos_;
        std::string text;
        if (!read_quoted(c, text))
            return false;
        return add(Json(std::move(text)));
    }
    const std::size_t start = pos_;
    const std::string_view literal = read_unquoted();
    // An empty literal means the value position holds a structural byte, as in `{a:}` or `[1,:]`.
    if (literal.empty())
        return fail("Expected value", start);
    if (equals_ignoring_case(literal, "true"))
        return add(Json(true));
    if (equals_ignoring_case(literal, "false"))
        return add(Json(false));
    if (equals_ignoring_case(literal, "null"))
        return add(Json(nullptr));
    // Anything that is neither a keyword nor a JSON number becomes a string, so `abc`, `+1` and
    // `012` read as text.
    bool integral = false;
    if (is_json_number(literal, integral))
        return add(number_value(literal, integral));
    std::string text;
    append_valid_utf8(text, literal);
    return add(Json(std::move(text)));
}

bool Parser::add(Json value) {
    // With no open container, this value is the whole document, and only space or comments may
    // follow it.
    if (stack_.empty()) {
        result_ = std::move(value);
        expect_ = Expect::nothing;
        return true;
    }
    Frame& frame = stack_.back();
    expect_ = frame.is_object ? Expect::next_name : Expect::next_item;
    if (!frame.is_object) {
        frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
        return true;
    }
    auto& object = frame.value.get_ref<Json::object_t&>();
    using Entries = Json::object_t::Container;
    // The object is handled through its underlying vector of entries. A repeated name therefore
    // replaces the earlier value in place and keeps its first position: `{a:1,b:2,a:3}` gives
    // {"a":3,"b":2}.
    auto& entries = static_cast<Entries&>(object);
    if (frame.index) {
        // A new name is recorded at entries.size(), which is the position emplace_back below gives
        // it.
        const auto [it, inserted] = frame.index->try_emplace(frame.key, entries.size());
        if (!inserted) {
            entries[it->second].second = std::move(value);
            return true;
        }
    } else {
        for (auto& entry : entries) {
            if (entry.first == frame.key) {
                entry.second = std::move(value);
                return true;
            }
        }
        // Adding the 17th distinct name builds the index from all present names plus the new one.
        // From then on, the first branch does the lookups.
        if (entries.size() + 1 > indexed_object_size) {
            frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < entries.size(); ++i)
                frame.index->emplace(entries[i].first, i);
            frame.index->emplace(frame.key, entries.size());
        }
    }
    // The name is moved out, and read_name clears it before reading the next name.
    entries.emplace_back(std::move(frame.key), std::move(value));
    return true;
}

bool Parser::close() {
    // Consumes the `]` or `}`. expect_ only lets through the bracket that matches the innermost
    // frame, so a `}` inside an array fails as unterminated instead.
    ++pos_;
    Json value = std::move(stack_.back().value);
    stack_.pop_back();
    return add(std::move(value));
}

JsonParse Parser::run() {
    // A UTF-8 byte-order mark, and the non-execute prefix Gson skips in lenient mode.
    if (in_.substr(0, 3) == "\xEF\xBB\xBF")
        pos_ = 3;
    if (in_.substr(pos_, 5) == ")]}'\n")
        pos_ += 5;

    // The loop stops once the top-level value is complete or a step fails.
    while (expect_ != Expect::nothing && skip_space()) {
        if (at_end()) {
            // At the end of the text, an empty or comment-only input is no_value, a value missing
            // after `:` or `,` is a syntax error, and an open container is unterminated.
            if (expect_ == Expect::value && stack_.empty())
                failure_ = Failure{JsonErrorKind::no_value, "No JSON value", pos_};
            else if (expect_ == Expect::value)
                fail("Expected value", pos_);
            else
                fail(stack_.back().is_object ? "Unterminated object" : "Unterminated array", pos_);
            break;
        }
        const char c = peek();
        bool ok = true;
        switch (expect_) {
        case Expect::nothing:
        case Expect::value:
            ok = read_value();
            break;
        case Expect::first_item:
            if (c == ']')
                ok = close();
            else if (c == ',' || c == ';')
                ok = add(Json(nullptr)); // "[,": an empty element; the separator is read next
            else
                ok = read_value();
            break;
        case Expect::next_item:
            if (c == ']') {
                ok = close();
            } else if (c == ',' || c == ';') {
                ++pos_;
                ok = skip_space();
                // A separator followed by `]` or by another separator adds null: `[1,]` gives
                // [1,null] and `[1,,2]` gives [1,null,2].
                if (ok && !at_end() && (peek() == ']' || peek() == ',' || peek() == ';'))
                    ok = add(Json(nullptr)); // ",]" or ",,": an empty element is null
                else
                    expect_ = Expect::value;
            } else {
                // Two items without a separator, as in `[1 2]`, fail here.
                ok = fail("Unterminated array", pos_);
            }
            break;
        case Expect::first_name:
            ok = c == '}' ? close() : read_name(c);
            break;
        case Expect::next_name:
            if (c == '}') {
                ok = close();
            } else if (c == ',' || c == ';') {
                ++pos_;
                ok = skip_space();
                // Unlike arrays, objects take no trailing separator, so `{a:1,}` fails with
                // Expected name.
                if (ok)
                    ok =
                        at_end() || peek() == '}' ? fail("Expected name", pos_) : read_name(peek());
            } else {
                ok = fail("Unterminated object", pos_);
            }
            break;
        }
        if (!ok)
            break;
    }
    // After the top-level value, only space and comments may remain, so `1 2` fails.
    if (!failure_ && skip_space() && !at_end())
        fail("JSON document was not fully consumed", pos_);

    JsonParse parse;
    if (!failure_) {
        parse.value = std::move(result_);
        return parse;
    }
    parse.error.kind = failure_->kind;
    parse.error.message = std::move(failure_->message);
    parse.error.offset = failure_->offset;
    // Only `\n` starts a new line, and line and column are both 1-based.
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < failure_->offset && i < in_.size(); ++i) {
        if (in_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    for (std::size_t i = line_start; i < failure_->offset && i < in_.size(); ++i) {
        // The column counts characters, not bytes, because UTF-8 continuation bytes are skipped:
        // an offset just past `é` at the start of a line gives column 2.
        if ((static_cast<unsigned char>(in_[i]) & 0xC0) != 0x80)
            ++column;
    }
    parse.error.line = line;
    parse.error.column = column;
    return parse;
}

} // namespace

JsonParse parse_lenient_json(std::string_view text, LenientJsonOptions options) {
    // Each call builds a new Parser, since run consumes its state.
    Parser parser(text, options);
    return parser.run();
}

std::string describe(const JsonError& error) {
    return "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) +
           ": " + error.message;
}

} // namespace tovani::json
