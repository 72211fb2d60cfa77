// Reading a JSONPath text into its compiled form, following Jayway's PathCompiler and
// FilterCompiler closely enough that a path they accept means the same here.

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "regex/java_regex.h"
#include "text/encoding.h"
#include "json/json_path.h"
#include "json/json_path_tree.h"

namespace tovani::json {
namespace detail {
namespace {

// Compile errors travel as this exception inside the compiler only; JsonPath::compile turns
// it into a JsonPathError.
struct CompileFailure {
    std::string message;
    // Counted in the user's whole text, not in the sub-text that raised it, because every fail
    // helper adds its compiler's offset_ to a local index.
    std::size_t position;
    bool fatal = false; // not a reason for the filter compiler to try another reading
};

// Only these names may come before `(` in a path step; read_property_or_function rejects any other
// name, so a path calling it fails to compile.
constexpr std::array<std::string_view, 13> function_names = {
    "length", "size", "sum",   "avg",  "min",    "max",   "stddev",
    "first",  "last", "index", "keys", "concat", "append"};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Java's String.trim: everything up to U+0020 at both ends.
std::string_view java_trim(std::string_view s) {
    // The cast to unsigned char keeps bytes of multi-byte UTF-8 sequences (0x80 and up) from
    // counting as blanks, while tabs, newlines and other control bytes below 0x20 are stripped
    // along with spaces.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Jayway's Utils.unescape: Java escapes in quoted names and string literals.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t pending_high = 0; // a high surrogate waiting for its low half
    auto flush_high = [&] {
        if (pending_high != 0)
            append_utf8(out, 0xFFFD);
        pending_high = 0;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash that is the last character has no escape letter after it, so it is copied as
        // itself.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            flush_high();
            out += s[i];
            continue;
        }
        const char e = s[++i];
        // Needs four more characters after the u. With fewer, or with any non-hex character among
        // them, the escape falls to the switch below, which writes a plain 'u' and leaves the
        // digits to be copied as ordinary text.
        if (e == 'u' && i + 4 < s.size()) {
            char32_t unit = 0;
            bool ok = true;
            for (std::size_t k = 1; k <= 4 && ok; ++k) {
                const int h = hex_digit(s[i + k]);
                ok = h >= 0;
                unit = (unit << 4) | static_cast<char32_t>(ok ? h : 0);
            }
            if (ok) {
                i += 4;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    flush_high();
                    pending_high = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    if (pending_high != 0)
                        append_utf8(out,
                                    0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
                    else
                        append_utf8(out, 0xFFFD);
                    pending_high = 0;
                } else {
                    flush_high();
                    append_utf8(out, unit);
                }
                continue;
            }
        }
        flush_high();
        switch (e) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        default:
            out += e; // \' \" \\ \/ and anything else: the character itself
            break;
        }
    }
    flush_high();
    return out;
}

// Java's Integer.parseInt, after trimming blanks.
int parse_index(std::string_view token, std::size_t position) {
    token = java_trim(token);
    int value = 0;
    std::string_view digits = token;
    // std::from_chars accepts a leading '-' but not '+', so a '+' is removed before parsing.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Succeeds only when at least one digit was read and every character was consumed, so "1a", ""
    // and values beyond the int range all fail; the error uses the position the caller passes, not
    // the bad piece's own position.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        throw CompileFailure{"Failed to parse array index: '" + std::string(token) + "'", position};
    return value;
}

// A BigDecimal literal: -?(digits)(.digits)? with at least one digit.
bool is_decimal_literal(std::string_view s) {
    // Accepts an optional sign, then digits, then an optional dot with more digits, counting
    // digits on both sides of the dot: "5.", ".5" and "-1.25" pass, while "-", "." and "1e5" fail
    // because no exponent is read.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++digits;
        }
    }
    return digits > 0 && i == s.size();
}

// Turns a literal that is_decimal_literal has already accepted into a Json number; its only caller
// checks first, so the text is never empty here.
Json decimal_value(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // A whole number that fits in int64 stays an integer, e.g. "42" becomes Json(42); one with a
    // dot, or one too large for int64 such as twenty nines, falls through to the double parse.
    if (digits.find('.') == std::string_view::npos) {
        std::int64_t i = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size())
            return Json(i);
    }
    // A bare trailing or leading dot is filled with a zero before the double parse: "5." becomes
    // "5.0" and "-.5" becomes "-0.5".
    std::string text(digits);
    if (!text.empty() && text.back() == '.')
        text += '0';
    if (text.front() == '.' || (text.front() == '-' && text.size() > 1 && text[1] == '.'))
        text.insert(text.front() == '-' ? 1 : 0, "0");
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return Json(d);
}

// Walks one path text left to right with pos_ as the cursor, trying token readers in turn and
// appending their tokens to path_. Filters go to FilterCompiler, and path-valued function
// arguments go back to compile_text, each with nesting one deeper so the mutual recursion stays
// capped. s_ is only a view, so the text must outlive the compiler.
class Compiler {
public:
    Compiler(std::string_view text, std::size_t offset, int nesting)
        : s_(text), offset_(offset), nesting_(nesting) {}

    std::shared_ptr<CompiledPath> path();

    // One path, given as Jayway's PathCompiler.compile receives it (with its own trimming and
    // "$." prefixing); `offset` is where `text` starts in the text the user wrote.
    static std::shared_ptr<CompiledPath> compile_text(std::string_view text, std::size_t offset,
                                                      int nesting);

private:
    [[noreturn]] void fail(std::string message, std::size_t at) const {
        // Positions are local to s_. Adding offset_ maps them into the user's text, and clamping
        // to s_.size() keeps a cursor that ran past the end pointing at the end.
        throw CompileFailure{std::move(message), offset_ + std::min(at, s_.size())};
    }
    std::string position_text(std::size_t at) const { return std::to_string(offset_ + at); }

    // Returns '\0' past the end, so readers can look one or two characters ahead without checking
    // bounds.
    char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
    bool in_bounds(std::size_t i) const { return i < s_.size(); }

    // Jayway's "significant" characters skip spaces only.
    char next_significant(std::size_t from) const {
        std::size_t i = from + 1;
        while (i < s_.size() && s_[i] == ' ')
            ++i;
        // Returns a blank when only spaces remain, and a blank matches none of the characters the
        // callers test for.
        return i < s_.size() ? s_[i] : ' ';
    }
    // Returns the index of the first non-space character after `from` only if that character is
    // `c`, otherwise npos. Each caller passes an index already known to be valid; npos + 1 would
    // wrap to zero and rescan from the start.
    std::size_t next_significant_index(std::size_t from, char c) const {
        std::size_t i = from + 1;
        while (i < s_.size() && s_[i] == ' ')
            ++i;
        return i < s_.size() && s_[i] == c ? i : std::string_view::npos;
    }

    // Caps the token count at max_path_tokens, so one path text cannot build an unbounded token
    // list; the error points at pos_.
    void add(Token token) {
        if (path_->tokens.size() >= max_path_tokens)
            fail("Path has more than " + std::to_string(max_path_tokens) + " steps", pos_);
        path_->tokens.push_back(std::move(token));
    }

    bool read_dot();
    bool read_property_or_function();
    std::vector<FunctionArgument> read_function_arguments(const std::string& name);
    bool read_bracket_property();
    bool read_array();
    bool read_wildcard();
    bool read_filter();
    std::size_t closing_parenthesis(std::size_t open) const;

    std::string_view s_;
    std::size_t offset_;
    // The recursion depth this compiler runs at; compile_text refuses any depth past
    // max_filter_nesting.
    int nesting_;
    // The cursor into s_. A reader that succeeds leaves it on the first character after its token;
    // a reader that returns false leaves it unchanged.
    std::size_t pos_ = 0;
    std::shared_ptr<CompiledPath> path_;
};

// A recursive-descent reader for the inside of `[?( … )]`: read_or splits on `||`, read_and splits
// on `&&`, read_and_operand handles `!` and parentheses, and read_expression reads a value, a
// relation and a value. pos_ is the cursor, and nesting_ rises with each operand level and is
// passed on to any path read inside.
class FilterCompiler {
public:
    FilterCompiler(std::string_view text, std::size_t offset, int nesting)
        : s_(text), offset_(offset), nesting_(nesting) {}

    std::shared_ptr<const FilterNode> compile();

private:
    [[noreturn]] void fail(std::string message) const {
        throw CompileFailure{std::move(message), offset_ + std::min(pos_, s_.size())};
    }
    bool in_bounds() const { return pos_ < s_.size(); }
    char current() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    void skip_blanks() {
        while (pos_ < s_.size() && s_[pos_] == ' ')
            ++pos_;
    }
    // Skips blanks even when it returns false, so a caller that may back out saves pos_ first and
    // restores it afterwards.
    bool has_significant(std::string_view what) {
        skip_blanks();
        if (s_.substr(pos_, what.size()) != what)
            return false;
        pos_ += what.size();
        return true;
    }
    void read_significant(char c) {
        skip_blanks();
        if (current() != c)
            fail(std::string("Expected character: ") + c);
        ++pos_;
    }
    // These characters can form a symbolic operator. read_path also stops at any of them, so
    // `@.a>1` is split before the `>`.
    static bool is_relational_char(char c) {
        return c == '<' || c == '>' || c == '=' || c == '~' || c == '!';
    }
    std::size_t next_unescaped(std::size_t from, char c) const;
    std::size_t matching_close(std::size_t open, char open_char, char close_char) const;

    std::shared_ptr<const FilterNode> read_or();
    std::shared_ptr<const FilterNode> read_and();
    std::shared_ptr<const FilterNode> read_and_operand();
    std::shared_ptr<const FilterNode> read_expression();
    Operand read_value();
    Operand read_literal();
    Operand read_path();
    std::optional<Relation> read_relation();

    std::string_view s_;
    std::size_t offset_;
    int nesting_;
    std::size_t pos_ = 0;
};

std::shared_ptr<CompiledPath> Compiler::compile_text(std::string_view text, std::size_t offset,
                                                     int nesting) {
    // Every nested path and filter arrives here, or at FilterCompiler::compile, with a raised
    // nesting value, so this check caps the recursion depth however that nesting was reached.
    if (nesting > max_filter_nesting)
        throw CompileFailure{"Filters nest deeper than " + std::to_string(max_filter_nesting),
                             offset};
    const std::string_view trimmed = java_trim(text);
    // The trimmed view points into `text`, so the distance between their starts is the number of
    // leading blanks to add to the offset.
    offset += static_cast<std::size_t>(trimmed.data() - text.data());
    if (trimmed.empty())
        throw CompileFailure{"Path must not be empty", offset};
    std::string prefixed;
    std::string_view source = trimmed;
    std::size_t source_offset = offset;
    // A path starting with neither `$` nor `@` is read as if `$.` came first, so `a.b` compiles as
    // `$.a.b`. Subtracting 2 from the offset, when it is at least 2, lines up positions in the
    // prefixed text with the user's: a trimmed `x` at offset 11 is index 2 of `$.x` and is
    // reported as 9 + 2 = 11.
    if (trimmed.front() != '$' && trimmed.front() != '@') {
        prefixed = "$." + std::string(trimmed);
        source = prefixed;
        source_offset = offset >= 2 ? offset - 2 : 0;
    }
    // This is checked on the prefixed source, so a bare `a.` is caught too; the position points
    // just past the trimmed text.
    if (source.back() == '.')
        throw CompileFailure{"Path must not end with a '.' or '..'", offset + trimmed.size()};
    // The compiler views `prefixed`, a local of this function, so path() must finish before this
    // function returns; the tokens it builds keep their own std::string copies of names.
    Compiler compiler(source, source_offset, nesting);
    return compiler.path();
}

std::shared_ptr<CompiledPath> Compiler::path() {
    path_ = std::make_shared<CompiledPath>();
    // Only `$` makes the path absolute; a path beginning with `@` does not. A one-character text
    // such as `$` skips the loop below and compiles to no tokens.
    path_->from_root = s_.front() == '$';
    if (s_.size() > 1) {
        pos_ = 1;
        // After `$` or `@`, the next character must start a step: `$x` fails here, while `$.x` and
        // `$['x']` go on.
        if (s_[1] != '.' && s_[1] != '[')
            fail("Illegal character at position " + position_text(1) + " expected '.' or '['", 1);
        for (;;) {
            bool read = false;
            switch (at(pos_)) {
            case '[':
                // The readers are tried in this order, and each one either returns false without
                // moving pos_ or claims the bracket. A quote picks the named form; a digit, `-` or
                // `:` picks the index or slice form; `*` picks the wildcard; and `?(` picks the
                // filter.
                read = read_bracket_property() || read_array() || read_wildcard() || read_filter();
                // When no reader matched, `[?]` and `[?,` get their own message before the general
                // one.
                if (!read && next_significant(pos_) == '?') {
                    const char after = next_significant(next_significant_index(pos_, '?'));
                    if (after == ']' || after == ',')
                        fail("Filter placeholders [?] take no predicates here", pos_);
                }
                if (!read)
                    fail("Could not parse token starting at position " + position_text(pos_) +
                             ". Expected ?, ', 0-9, * ",
                         pos_);
                break;
            case '.':
                read_dot();
                continue; // the token after a dot follows at once
            case '*':
                read = read_wildcard();
                break;
            default:
                read = read_property_or_function();
                break;
            }
            if (!read)
                fail("Could not parse token starting at position " + position_text(pos_), pos_);
            // Jayway stops when at most one character is left after a token.
            if (pos_ + 1 >= s_.size())
                break;
        }
    }

    // `$..x.f()`: the function takes the scan's results, as Jayway inverts such paths.
    auto& tokens = path_->tokens;
    // Example: `$..x.length()` has the tokens scan, x, length(). The part before the first
    // function becomes an inner path [scan, x], which becomes length()'s only argument, so the
    // outer path is just that call. Any arguments written in the call are dropped, and the outer
    // path is made absolute because the inner path keeps the original start.
    if (!tokens.empty() && tokens.front().kind == TokenKind::scan &&
        tokens.back().kind == TokenKind::function) {
        const auto function = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) {
            return t.kind == TokenKind::function;
        });
        auto inner = std::make_shared<CompiledPath>();
        inner->from_root = path_->from_root;
        inner->tokens.assign(tokens.begin(), function);
        std::vector<Token> rest(function, tokens.end());
        rest.front().arguments.clear();
        rest.front().arguments.push_back(FunctionArgument{.path = inner, .value = Json()});
        tokens = std::move(rest);
        path_->from_root = true;
    }
    for (auto& token : tokens) {
        // length(path) counts the children of what the path finds (Jayway appends `[*]`).
        if (token.kind == TokenKind::function &&
            (token.function == "length" || token.function == "size") && !token.arguments.empty() &&
            token.arguments.front().path) {
            // Only an argument path that does not already end in a function call is widened; e.g.
            // `length(@.a)` counts through `@.a` plus a wildcard token, like `@.a[*]`.
            const auto& argument = token.arguments.front().path;
            if (argument->tokens.empty() || argument->tokens.back().kind != TokenKind::function) {
                auto widened = std::make_shared<CompiledPath>(*argument);
                widened->tokens.push_back(Token{.kind = TokenKind::wildcard});
                token.arguments.front().path = std::move(widened);
            }
        }
    }
    // The inverted inner path was never given a definite flag, and a widened copy carries a stale
    // one, so every argument path's flag is recomputed here from its current tokens.
    for (auto& argument_token : tokens) {
        for (auto& argument : argument_token.arguments) {
            if (argument.path) {
                auto finished = std::const_pointer_cast<CompiledPath>(argument.path);
                finished->definite = true;
                for (std::size_t i = 0; i < finished->tokens.size(); ++i)
                    finished->definite = finished->definite && finished->token_definite(i);
            }
        }
    }
    // A path is definite only when every one of its tokens is, per token_definite; an empty token
    // list stays definite.
    path_->definite = true;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        path_->definite = path_->definite && path_->token_definite(i);
    return path_;
}

bool Compiler::read_dot() {
    // `..` adds a scan token, and the name after it is read by the next loop pass; a single `.`
    // adds no token. `$...a` fails on its third dot.
    if (at(pos_) == '.' && at(pos_ + 1) == '.') {
        add(Token{.kind = TokenKind::scan});
        pos_ += 2;
    } else if (!in_bounds(pos_ + 1)) {
        fail("Path must not end with a '.", pos_);
    } else {
        pos_ += 1;
    }
    if (!in_bounds(pos_))
        fail("Path must not end with a '.' or '..'", pos_);
    if (at(pos_) == '.')
        fail("Character '.' on position " + position_text(pos_) + " is not valid.", pos_);
    return true;
}

bool Compiler::read_property_or_function() {
    const char c = at(pos_);
    // A step here cannot begin with these characters. Returning false lets path() report the
    // position, e.g. for the blank after the dot in `$. a`.
    if (c == '[' || c == '*' || c == '.' || c == ' ')
        return false;
    const std::size_t start = pos_;
    std::size_t read = pos_;
    std::size_t end = std::string_view::npos;
    bool function = false;
    // The name runs to the next `.`, `[` or `(`, or to the end; a blank anywhere in it fails, so a
    // name with blanks needs the bracket form.
    while (read < s_.size()) {
        const char r = s_[read];
        if (r == ' ')
            fail("Use bracket notion ['my prop'] if your property contains blank characters. "
                 "position: " +
                     position_text(pos_),
                 read);
        if (r == '.' || r == '[') {
            end = read;
            break;
        }
        if (r == '(') {
            function = true;
            end = read;
            break;
        }
        ++read;
    }
    if (end == std::string_view::npos)
        end = s_.size();
    std::string name(s_.substr(start, end - start));
    if (!function) {
        pos_ = end;
        add(Token{.kind = TokenKind::property, .properties = {std::move(name)}});
        return true;
    }
    if (std::find(function_names.begin(), function_names.end(), name) == function_names.end())
        fail("Function with name: " + name + " does not exist.", start);
    Token token{.kind = TokenKind::function, .function = name};
    // When something other than `)` follows `(`, the arguments are read from just past the `(`.
    // For `length()`, pos_ moves two past the `(`, beyond the `)`; a `(` that is the last
    // character is read as an empty call.
    if (in_bounds(read + 1) && s_[read + 1] != ')') {
        pos_ = end + 1;
        token.arguments = read_function_arguments(name);
    } else {
        pos_ = std::min(read + 2, s_.size());
    }
    add(std::move(token));
    return true;
}

std::vector<FunctionArgument> Compiler::read_function_arguments(const std::string& name) {
    // Counts `(`, `[`, `{` and double quotes to find each top-level `,` and the `)` that ends the
    // call, with parens starting at 1 for the `(` already passed. An argument starting with `{`, a
    // digit or `"` is parsed as JSON, and one starting with `$` or `@` is compiled as a path. Any
    // other start leaves type none, so its characters are not collected and it adds no argument.
    // E.g. `concat("x", @.a)` gives the JSON string "x", then the path @.a.
    enum class Type { none, json, path } type = Type::none;
    int parens = 1, brackets = 0, braces = 0, quotes = 0;
    bool end_of_stream = false;
    char prior = 0;
    std::vector<FunctionArgument> arguments;
    std::string parameter;
    std::size_t parameter_start = pos_;
    while (in_bounds(pos_) && !end_of_stream) {
        const char c = s_[pos_++];
        if (type == Type::none) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            if (c == '{' || is_digit(c) || c == '"')
                type = Type::json;
            else if (c == '$' || c == '@')
                type = Type::path;
            // Marks where the argument's text starts, so errors from parsing it point there.
            parameter_start = pos_ - 1;
        }
        switch (c) {
        case '"':
            // A double quote closes an open string unless a backslash came just before it;
            // otherwise it opens one, so a `\"` inside a string keeps quotes above zero.
            if (prior != '\\' && quotes > 0)
                --quotes;
            else
                ++quotes;
            break;
        case '(':
            ++parens;
            break;
        case '{':
            ++braces;
            break;
        case '[':
            ++brackets;
            break;
        case '}':
            if (braces == 0)
                fail("Unexpected close brace '}' at character position: " + position_text(pos_),
                     pos_ - 1);
            --braces;
            break;
        case ']':
            if (brackets == 0)
                fail("Unexpected close bracket ']' at character position: " + position_text(pos_),
                     pos_ - 1);
            --brackets;
            break;
        case ')':
        case ',':
            if (c == ')')
                --parens;
            // A `)` that brings parens to 0 ends the call. Otherwise a separator counts only at
            // the call's own level (parens 1), outside quotes, brackets and braces, so the comma
            // inside `{"a":1,"b":2}` stays part of the argument.
            if (quotes == 0 && braces == 0 && brackets == 0 &&
                ((parens == 0 && c == ')') || parens == 1)) {
                end_of_stream = parens == 0;
                if (type == Type::json) {
                    JsonParse value = parse_lenient_json(parameter);
                    if (!value.ok())
                        fail("Argument of " + name + "() is not JSON: " + describe(value.error),
                             parameter_start);
                    arguments.push_back(FunctionArgument{.path = nullptr, .value = *value.value});
                } else if (type == Type::path) {
                    // A path argument is compiled one nesting level deeper, with the argument's
                    // own offset, so its errors point into the user's text.
                    arguments.push_back(FunctionArgument{
                        .path = compile_text(parameter, offset_ + parameter_start, nesting_ + 1),
                        .value = Json()});
                }
                // Resetting type before the append check below keeps the `,` or `)` that ended
                // this argument out of the next argument's text.
                parameter.clear();
                type = Type::none;
            }
            break;
        default:
            break;
        }
        if (type != Type::none && !(c == ',' && braces == 0 && brackets == 0 && parens == 1))
            parameter += c;
        prior = c;
    }
    // Running out of text with any counter non-zero, as in `concat(@.a` or with an unclosed `[`,
    // is an error reported at the end.
    if (braces != 0 || parens != 0 || brackets != 0)
        fail("Arguments to function: '" + name + "' are not closed properly.", pos_);
    return arguments;
}

bool Compiler::read_bracket_property() {
    if (at(pos_) != '[')
        return false;
    // The first non-space character after `[` decides the quote mark. A name quoted with the other
    // mark is read as plain text, as the apostrophe in `["it's"]` is.
    const char quote = next_significant(pos_);
    if (quote != '\'' && quote != '"')
        return false;
    std::vector<std::string> properties;
    std::size_t start = pos_ + 1;
    std::size_t read = start;
    std::size_t end = 0;
    bool in_property = false, in_escape = false, last_was_comma = false;
    // Scans from just past `[`. A backslash makes the next character inert, a quote opens or
    // closes a name, and outside a name `,` separates entries and `]` ends the list; a `]` or `,`
    // inside a name is part of it. E.g. `['a','b']` yields a and b, while `['a',,'b']` and
    // `['a',]` fail on the empty entry.
    while (in_bounds(read)) {
        const char c = s_[read];
        if (in_escape) {
            in_escape = false;
        } else if (c == '\\') {
            in_escape = true;
        } else if (c == ']' && !in_property) {
            if (last_was_comma)
                fail("Found empty property at index " + position_text(read), read);
            break;
        } else if (c == quote) {
            if (in_property) {
                // After a closing quote, only `,` or `]` may follow, spaces aside, so `['a' 'b']`
                // fails here.
                const char next = next_significant(read);
                if (next != ']' && next != ',')
                    fail("Property must be separated by comma or Property must be terminated "
                         "close square bracket at index " +
                             position_text(read),
                         read);
                end = read;
                // Names are unescaped, so `['a\'b']` names a'b.
                properties.push_back(unescape(s_.substr(start, end - start)));
                in_property = false;
            } else {
                start = read + 1;
                in_property = true;
                last_was_comma = false;
            }
        } else if (c == ',') {
            if (last_was_comma)
                fail("Found empty property at index " + position_text(read), read);
            last_was_comma = true;
        }
        ++read;
    }
    if (in_property)
        fail(std::string("Property has not been closed - missing closing ") + quote, read);
    // The `]` must come right after the last closing quote, spaces allowed. If there is no such
    // `]`, or no name was read, the whole bracket fails.
    const std::size_t close = next_significant_index(end, ']');
    if (properties.empty() || close == std::string_view::npos)
        fail("Could not parse token starting at position " + position_text(pos_), pos_);
    pos_ = close + 1;
    add(Token{.kind = TokenKind::property, .properties = std::move(properties)});
    return true;
}

bool Compiler::read_array() {
    if (at(pos_) != '[')
        return false;
    const char next = next_significant(pos_);
    // A bracket starting with a digit, `-` or `:` is in index or slice form; anything else is left
    // to the other readers.
    if (!is_digit(next) && next != '-' && next != ':')
        return false;
    const std::size_t begin = pos_ + 1;
    // The first `]` after `[` ends the expression, and every character up to it must be a digit,
    // `,`, `-`, `:` or a blank; otherwise the next reader gets the bracket.
    const std::size_t end = s_.find(']', begin);
    if (end == std::string_view::npos)
        return false;
    const std::string_view expression = java_trim(s_.substr(begin, end - begin));
    if (expression == "*")
        return false;
    for (char c : expression) {
        if (!is_digit(c) && c != ',' && c != '-' && c != ':' && c != ' ')
            return false;
    }
    Token token;
    // Examples: `[1:3]` is between 1 and 3. `[-2:]` splits into -2 and an empty piece that is
    // dropped, so it is from -2. `[:2]` is to 2. `[:]` leaves no bound and fails.
    if (expression.find(':') != std::string_view::npos) {
        // Java's split(":") drops trailing empty pieces; a third piece is ignored.
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        for (;;) {
            const std::size_t colon = expression.find(':', from);
            pieces.push_back(expression.substr(from, colon - from));
            if (colon == std::string_view::npos)
                break;
            from = colon + 1;
        }
        while (!pieces.empty() && pieces.back().empty())
            pieces.pop_back();
        const bool has_from = !pieces.empty() && !java_trim(pieces[0]).empty();
        const bool has_to = pieces.size() > 1 && !java_trim(pieces[1]).empty();
        if (!has_from && !has_to)
            fail("Failed to parse SliceOperation: " + std::string(expression), begin);
        token.kind = TokenKind::slice;
        if (has_from)
            token.from = parse_index(pieces[0], begin);
        if (has_to)
            token.to = parse_index(pieces[1], begin);
        token.slice = has_from && has_to ? SliceKind::between
                      : has_from         ? SliceKind::from
                                         : SliceKind::to;
    } else {
        token.kind = TokenKind::index;
        // Without a colon, the comma-separated pieces are indexes: `[0, 2]` gives 0 and 2 because
        // parse_index trims each piece, while an empty piece, as in `[1,]`, fails.
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = expression.find(',', from);
            token.indexes.push_back(parse_index(expression.substr(from, comma - from), begin));
            if (comma == std::string_view::npos)
                break;
            from = comma + 1;
        }
    }
    // pos_ moves past the first `]`, the one the expression was cut at.
    pos_ = end + 1;
    add(std::move(token));
    return true;
}

bool Compiler::read_wildcard() {
    // Handles both `[*]`, with blanks allowed around the star, and a bare `*` after a dot.
    const bool in_bracket = at(pos_) == '[';
    if (in_bracket && next_significant(pos_) != '*')
        return false;
    // A `[` that is the last character is not taken as a wildcard.
    if (at(pos_) != '*' && !in_bounds(pos_ + 1))
        return false;
    if (in_bracket) {
        const std::size_t star = next_significant_index(pos_, '*');
        const std::size_t close = next_significant_index(star, ']');
        if (close == std::string_view::npos)
            fail("Expected wildcard token to end with ']' on position " + position_text(star + 1),
                 star + 1);
        pos_ = close + 1;
    } else {
        pos_ += 1;
    }
    add(Token{.kind = TokenKind::wildcard});
    return true;
}

// Jayway's indexOfClosingBracket: the `)` matching the `(` at `open`, passing over
// 'quoted strings' and /regexes/.
std::size_t Compiler::closing_parenthesis(std::size_t open) const {
    // Counts nested parentheses starting from 1, skipping text inside single quotes (with
    // backslash escapes) and text between two slashes, so `(@.a == ')')` closes at its last `)`.
    // After a skipped span, the character right after it is inspected without advancing, so a `(`
    // or `)` there is counted. An unterminated quote or slash gives npos.
    int opened = 1;
    std::size_t read = open + 1;
    while (in_bounds(read)) {
        if (s_[read] == '\'') {
            bool escaped = false;
            for (;;) {
                ++read;
                if (!in_bounds(read))
                    return std::string_view::npos;
                if (escaped) {
                    escaped = false;
                    continue;
                }
                if (s_[read] == '\\') {
                    escaped = true;
                    continue;
                }
                if (s_[read] == '\'') {
                    ++read;
                    break;
                }
            }
            if (!in_bounds(read))
                return std::string_view::npos;
        }
        if (s_[read] == '/') {
            for (;;) {
                ++read;
                if (!in_bounds(read))
                    return std::string_view::npos;
                if (s_[read] == '/') {
                    ++read;
                    break;
                }
            }
            if (!in_bounds(read))
                return std::string_view::npos;
        }
        if (s_[read] == '(')
            ++opened;
        if (s_[read] == ')' && --opened == 0)
            return read;
        ++read;
    }
    return std::string_view::npos;
}

bool Compiler::read_filter() {
    if (at(pos_) != '[')
        return false;
    // Needs `[`, `?`, `(`, the matching `)` and then `]`, each possibly after blanks. If any is
    // missing, the reader returns false and path() reports the bracket.
    const std::size_t question = next_significant_index(pos_, '?');
    if (question == std::string_view::npos)
        return false;
    const std::size_t open = next_significant_index(question, '(');
    if (open == std::string_view::npos)
        return false;
    const std::size_t close = closing_parenthesis(open);
    if (close == std::string_view::npos)
        return false;
    const std::size_t end = next_significant_index(close, ']');
    if (end == std::string_view::npos)
        return false;
    // The criteria without `[?` and `]`: `( … )`.
    FilterCompiler filter(s_.substr(open, close + 1 - open), offset_ + open, nesting_ + 1);
    Token token{.kind = TokenKind::filter};
    token.filter = filter.compile();
    pos_ = end + 1;
    add(std::move(token));
    return true;
}

std::shared_ptr<const FilterNode> FilterCompiler::compile() {
    // Checked here as well as in compile_text, because read_filter reaches a filter without going
    // through compile_text.
    if (nesting_ > max_filter_nesting)
        fail("Filters nest deeper than " + std::to_string(max_filter_nesting));
    auto node = read_or();
    skip_blanks();
    if (in_bounds())
        fail("Expected end of filter expression instead of: " + std::string(s_.substr(pos_)));
    return node;
}

std::shared_ptr<const FilterNode> FilterCompiler::read_or() {
    // Reads `&&` chains separated by `||`, so `&&` binds tighter: `@.a && @.b || @.c` becomes
    // any_of(all_of(a, b), c). A single operand is returned as it is, with no wrapper node.
    std::vector<std::shared_ptr<const FilterNode>> operands{read_and()};
    for (;;) {
        // has_significant skips blanks even when it fails, so pos_ is restored and the trailing
        // blanks are left for the caller's own checks.
        const std::size_t save = pos_;
        if (!has_significant("||")) {
            pos_ = save;
            break;
        }
        operands.push_back(read_and());
    }
    if (operands.size() == 1)
        return operands.front();
    auto node = std::make_shared<FilterNode>();
    node->kind = FilterNode::Kind::any_of;
    node->children = std::move(operands);
    return node;
}

std::shared_ptr<const FilterNode> FilterCompiler::read_and() {
    std::vector<std::shared_ptr<const FilterNode>> operands{read_and_operand()};
    for (;;) {
        const std::size_t save = pos_;
        if (!has_significant("&&")) {
            pos_ = save;
            break;
        }
        operands.push_back(read_and_operand());
    }
    if (operands.size() == 1)
        return operands.front();
    auto node = std::make_shared<FilterNode>();
    node->kind = FilterNode::Kind::all_of;
    node->children = std::move(operands);
    return node;
}

std::shared_ptr<const FilterNode> FilterCompiler::read_and_operand() {
    // nesting_ counts operand depth on top of the filter's nesting, allowing four times the filter
    // cap here, and each level is undone on return. A path read inside inherits the raised value,
    // so deep parentheses also push nested paths toward compile_text's cap.
    if (++nesting_ > max_filter_nesting * 4)
        fail("Filter expression nests too deeply");
    skip_blanks();
    const std::size_t save = pos_;
    std::shared_ptr<const FilterNode> result;
    if (current() == '!') {
        read_significant('!');
        skip_blanks();
        // A `!` before a path does not make a negation node: pos_ goes back to the `!` so
        // read_path can see it and mark the path as expected absent, as in `!@.x`.
        if (current() == '$' || current() == '@') {
            pos_ = save;
        } else {
            // Any other `!` negates the operand after it, e.g. `!(@.a > 1)`.
            auto node = std::make_shared<FilterNode>();
            node->kind = FilterNode::Kind::negation;
            node->children.push_back(read_and_operand());
            result = node;
        }
    }
    if (!result) {
        skip_blanks();
        // A parenthesised group is a full `||` expression and must be closed with `)`.
        if (current() == '(') {
            read_significant('(');
            result = read_or();
            read_significant(')');
        } else {
            result = read_expression();
        }
    }
    --nesting_;
    return result;
}

std::shared_ptr<const FilterNode> FilterCompiler::read_expression() {
    auto node = std::make_shared<FilterNode>();
    node->left = read_value();
    const std::size_t save = pos_;
    // A non-fatal failure while reading the relation or the right operand is caught, and the
    // expression becomes an existence check instead. In `@.a && @.b`, `&&` is no operator, so
    // `@.a` stands alone and read_and then sees the `&&`. A bad right operand, as in `@.a == xyz`,
    // falls back the same way and leaves `== xyz` for compile() to reject.
    try {
        const std::optional<Relation> relation = read_relation();
        if (relation) {
            node->relation = *relation;
            node->right = read_value();
            return node;
        }
    } catch (const CompileFailure& failure) {
        if (failure.fatal)
            throw;
        // Not a relation after all: the left operand alone is an existence check.
    }
    pos_ = save;
    // Only a path can stand alone, so a lone literal such as `[?(1)]` fails here.
    if (node->left.kind != Operand::Kind::path)
        fail("Expected path node");
    node->left.exists_check = true;
    node->relation = Relation::exists;
    return node;
}

std::optional<Relation> FilterCompiler::read_relation() {
    skip_blanks();
    // An operator is either a run of `<>=~!` characters or a word ending at the next blank,
    // lowercased, so `IN` and `Contains` match, but `in['x']` with no blank is read as one unknown
    // word. A run matches only if listed: `===` is strict equality, while `=>` is unsupported.
    const std::size_t begin = pos_;
    if (is_relational_char(current())) {
        while (in_bounds() && is_relational_char(current()))
            ++pos_;
    } else {
        while (in_bounds() && current() != ' ')
            ++pos_;
    }
    std::string op(s_.substr(begin, pos_ - begin));
    std::transform(op.begin(), op.end(), op.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<std::string_view, Relation> relations[] = {
        {">=", Relation::ge},
        {"<=", Relation::le},
        {">", Relation::gt},
        {"<", Relation::lt},
        {"==", Relation::eq},
        {"!=", Relation::ne},
        {"===", Relation::strict_eq},
        {"!==", Relation::strict_ne},
        {"=~", Relation::regex},
        {"nin", Relation::nin},
        {"in", Relation::in},
        {"contains", Relation::contains},
        {"size", Relation::size},
        {"empty", Relation::empty},
        {"subsetof", Relation::subsetof},
        {"anyof", Relation::anyof},
        {"noneof", Relation::noneof},
    };
    for (const auto& [text, relation] : relations) {
        if (op == text)
            return relation;
    }
    fail("Filter operator " + op + " is not supported!");
}

Operand FilterCompiler::read_value() {
    skip_blanks();
    // `!` is allowed only before a path; pos_ moves past it, and read_path finds it again by
    // looking back.
    switch (current()) {
    case '$':
    case '@':
        return read_path();
    case '!':
        ++pos_;
        skip_blanks();
        if (current() == '$' || current() == '@')
            return read_path();
        fail("Unexpected character: !");
    default:
        return read_literal();
    }
}

// A character counts as escaped when the one before it is a backslash and the one before that is
// not, so in 'a\'b' the middle quote is skipped, and in 'a\\' the last quote closes.
std::size_t FilterCompiler::next_unescaped(std::size_t from, char c) const {
    for (std::size_t i = from; i < s_.size(); ++i) {
        const char prev1 = i >= 1 ? s_[i - 1] : ' ';
        const char prev2 = i >= 2 ? s_[i - 2] : ' ';
        const bool escaped = prev1 == '\\' && prev2 != '\\';
        if (s_[i] == c && !escaped)
            return i;
    }
    return std::string_view::npos;
}

// Jayway's indexOfMatchingCloseChar, passing over 'quoted strings'.
std::size_t FilterCompiler::matching_close(std::size_t open, char open_char,
                                           char close_char) const {
    // Counts open_char and close_char starting from 1, skipping single-quoted strings but not
    // double-quoted ones, so `[1,[2]]` closes at its last `]` and the quoted `]` in `['a]']` is
    // passed over.
    int opened = 1;
    std::size_t read = open + 1;
    while (read < s_.size()) {
        if (s_[read] == '\'') {
            bool escaped = false;
            for (;;) {
                ++read;
                if (read >= s_.size())
                    return std::string_view::npos;
                if (escaped) {
                    escaped = false;
                    continue;
                }
                if (s_[read] == '\\') {
                    escaped = true;
                    continue;
                }
                if (s_[read] == '\'') {
                    ++read;
                    break;
                }
            }
            if (read >= s_.size())
                return std::string_view::npos;
        }
        if (s_[read] == open_char)
            ++opened;
        if (s_[read] == close_char && --opened == 0)
            return read;
        ++read;
    }
    return std::string_view::npos;
}

Operand FilterCompiler::read_literal() {
    skip_blanks();
    Operand operand;
    const char c = current();
    const std::size_t begin = pos_;
    // The closing quote must be the same mark that opened the string; the content is unescaped and
    // kept both as text and as the value.
    if (c == '\'' || c == '"') {
        const std::size_t close = next_unescaped(pos_ + 1, c);
        if (close == std::string_view::npos)
            fail(std::string("String literal does not have matching quotes. Expected ") + c);
        operand.kind = Operand::Kind::string;
        operand.text = unescape(s_.substr(pos_ + 1, close - pos_ - 1));
        operand.value = operand.text;
        pos_ = close + 1;
        return operand;
    }
    // The first letter picks the word, and then the whole word must be present, so `tru` fails.
    if (c == 't' || c == 'f') {
        const std::string_view word = c == 't' ? "true" : "false";
        if (s_.substr(pos_, word.size()) != word)
            fail("Expected boolean literal");
        pos_ += word.size();
        operand.kind = Operand::Kind::boolean;
        operand.value = c == 't';
        return operand;
    }
    if (c == 'n') {
        if (s_.substr(pos_, 4) != "null")
            fail("Expected <null> value");
        pos_ += 4;
        operand.kind = Operand::Kind::null;
        return operand;
    }
    // A JSON array or object literal runs to its matching close and is parsed leniently as one
    // piece, e.g. `[1,2]` on the right of `in`.
    if (c == '{' || c == '[') {
        const std::size_t close = matching_close(pos_, c, c == '{' ? '}' : ']');
        if (close == std::string_view::npos)
            fail("String not closed. Expected ' in " + std::string(s_));
        JsonParse value = parse_lenient_json(s_.substr(pos_, close + 1 - pos_));
        if (!value.ok())
            fail("JSON literal is not JSON: " + describe(value.error));
        operand.kind = Operand::Kind::json;
        operand.value = std::move(*value.value);
        pos_ = close + 1;
        return operand;
    }
    // A `/…/` literal runs to the next unescaped slash. Letters right after it are read as flags,
    // with unknown letters consumed and ignored, so `/abc/i` sets case_insensitive.
    if (c == '/') {
        const std::size_t close = next_unescaped(pos_ + 1, '/');
        if (close == std::string_view::npos)
            fail("Pattern not closed. Expected / in " + std::string(s_));
        std::size_t end = close + 1;
        JavaRegexFlags flags;
        for (; end < s_.size() && std::isalpha(static_cast<unsigned char>(s_[end])); ++end) {
            switch (s_[end]) {
            case 'i':
                flags.case_insensitive = true;
                break;
            case 'm':
                flags.multiline = true;
                break;
            case 's':
                flags.dotall = true;
                break;
            case 'x':
                flags.comments = true;
                break;
            case 'u':
                flags.unicode_case = true;
                break;
            case 'U':
                flags.unicode_character_class = true;
                break;
            case 'd':
                flags.unix_lines = true;
                break;
            default:
                break;
            }
        }
        JavaRegexCompile regex = JavaRegex::compile(s_.substr(pos_ + 1, close - pos_ - 1), flags);
        // A regex that does not compile is thrown as fatal, so read_expression cannot turn `@.a =~
        // /(/` into an existence check and hide the error.
        if (!regex.ok())
            throw CompileFailure{"Regular expression " + std::string(s_.substr(pos_, end - pos_)) +
                                     " does not compile: " + regex.error.message,
                                 offset_ + pos_, true};
        operand.kind = Operand::Kind::pattern;
        operand.pattern = std::make_shared<const JavaRegex>(std::move(*regex.regex));
        pos_ = end;
        return operand;
    }
    // A number is the run of digits, `-` and `.` from here, checked afterwards: `-1.5` passes,
    // while `1-2` and an empty run fail, and neither an exponent nor a leading `+` is read.
    while (in_bounds() && (is_digit(current()) || current() == '-' || current() == '.'))
        ++pos_;
    const std::string_view number = s_.substr(begin, pos_ - begin);
    if (!is_decimal_literal(number))
        fail("Failed to parse filter, error on position: " + std::to_string(offset_ + begin) +
             ", char: " + std::string(1, c));
    operand.kind = Operand::Kind::number;
    operand.text = std::string(number);
    // text keeps the literal as written, while value is an integer or a double, chosen by
    // decimal_value.
    operand.value = decimal_value(number);
    return operand;
}

Operand FilterCompiler::read_path() {
    // Whether a `!` came just before (skipping spaces): `!@.x` asks for absence.
    std::size_t back = pos_;
    while (back > 0 && s_[back - 1] == ' ')
        --back;
    const bool negated = back > 0 && s_[back - 1] == '!';
    const std::size_t begin = pos_;
    ++pos_; // `$` or `@`
    // The path ends at a relational character, a blank, or a `)` that does not close a call.
    // Bracketed parts are skipped whole via matching_close, so `@.a[?(@.b > 1)]` keeps its inner
    // blanks and `>`.
    while (in_bounds()) {
        if (current() == '[') {
            const std::size_t close = matching_close(pos_, '[', ']');
            if (close == std::string_view::npos)
                fail("Square brackets does not match in filter " + std::string(s_));
            pos_ = close + 1;
            if (!in_bounds())
                break;
        }
        bool closes_function = false;
        if (current() == ')') {
            // `()` of a function call: the `(` before it, with a `.` between the path's start
            // and that `(`.
            std::size_t open = pos_;
            while (open > 0 && s_[open - 1] == ' ')
                --open;
            if (open > 0 && s_[open - 1] == '(') {
                // E.g. in `@.a.length() > 2`, the `)` follows a `(` and a `.` lies after the `@`,
                // so the scan goes on; in `(@.a)`, the `)` follows `a` and ends the path.
                for (std::size_t i = open - 1; i > begin && !closes_function; --i)
                    closes_function = s_[i - 1] == '.' && i - 1 > begin;
            }
        }
        if (is_relational_char(current()) || current() == ' ' ||
            (current() == ')' && !closes_function))
            break;
        ++pos_;
    }
    Operand operand;
    operand.kind = Operand::Kind::path;
    operand.should_exist = !negated;
    operand.path =
        Compiler::compile_text(s_.substr(begin, pos_ - begin), offset_ + begin, nesting_ + 1);
    return operand;
}

} // namespace

// Gives each token's part of the definite flag: a single index and any function count as definite,
// while every other kind, such as scans, wildcards, slices and filters, falls to the default.
bool CompiledPath::token_definite(std::size_t i) const {
    const Token& token = tokens[i];
    switch (token.kind) {
    case TokenKind::property:
        // Several names at the end merge into one object.
        return token.properties.size() == 1 || i + 1 == tokens.size();
    case TokenKind::index:
        // `[0]` is definite, `[0,1]` is not.
        return token.indexes.size() == 1;
    case TokenKind::function:
        return true;
    default:
        return false;
    }
}

} // namespace detail

JsonPathCompile JsonPath::compile(std::string_view text) {
    JsonPathCompile result;
    try {
        JsonPath path;
        // Compilation starts at offset 0 and nesting 0, and any CompileFailure from the nested
        // compilers surfaces here.
        path.compiled_ = detail::Compiler::compile_text(text, 0, 0);
        path.text_ = std::string(text);
        result.path = std::move(path);
    } catch (const detail::CompileFailure& failure) {
        // Clamping keeps a reported position within the user's text; on failure the path is not
        // assigned, only the error.
        result.error = JsonPathError{failure.message, std::min(failure.position, text.size())};
    }
    return result;
}

bool JsonPath::is_definite() const {
    // Reads the flag computed once at the end of Compiler::path, so nothing is recomputed per
    // call.
    return compiled_->definite;
}

} // namespace tovani::json
