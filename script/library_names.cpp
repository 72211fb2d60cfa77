/*
 * Scans JavaScript source with a small lexer and collects the names that top-level let, const and
 * class declarations bind. The Lexer turns bytes into identifier, number, string, regex and
 * punctuator tokens. It decides whether a slash starts a regular expression from the previous
 * token, and it lexes template substitutions recursively so that braces inside them balance.
 * top_level_lexical_names counts bracket depth over the token stream and runs a small state
 * machine for declarations, reading ahead one token inside destructuring patterns to tell bound
 * names from property keys and default values. Names are kept in first-seen order without repeats.
 */
#include "script/library_names.h"

#include <algorithm>
#include <cstdint>

namespace tovani::script {

namespace {

// end marks the end of input, and also serves as the "nothing before" state for the regex
// decision.
enum class TokenKind { identifier, number, string, regex, punctuator, end };

// text views into the scanned code, so a token is only valid while that code is alive.
struct Token {
    TokenKind kind = TokenKind::end;
    std::string_view text{};
};

// Every byte of 0x80 or above counts as an identifier character, so a UTF-8 encoded non-ASCII name
// stays one token.
bool identifier_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

bool identifier_part(unsigned char c) {
    return identifier_start(c) || (c >= '0' && c <= '9');
}

// A '/' starts a regular expression unless it follows something that ends an operand.
bool regex_allowed_after(const Token& previous) {
    // After these words a slash starts a regular expression, as in return /a/.test(s); after any
    // other identifier it is division, as in x / 2.
    static constexpr std::string_view operand_keywords[] = {
        "return", "typeof", "instanceof", "in", "of",   "new",   "delete",
        "void",   "throw",  "case",       "do", "else", "yield", "await",
    };
    switch (previous.kind) {
    case TokenKind::end:
        return true;
    case TokenKind::number:
    case TokenKind::string:
    case TokenKind::regex:
        return false;
    case TokenKind::identifier:
        return std::find(std::begin(operand_keywords), std::end(operand_keywords), previous.text) !=
               std::end(operand_keywords);
    case TokenKind::punctuator:
        // A closing ), ] or } is treated as the end of an operand, so a slash after it reads as
        // division.
        return previous.text != ")" && previous.text != "]" && previous.text != "}";
    }
    return true;
}

// Single pass over the code; pos_ only moves forward, and previous_ holds the last token returned
// so that the regex decision can use it.
class Lexer {
public:
    explicit Lexer(std::string_view code) : code_(code) {}

    // The next token at any depth; template literals come back as one string token, their
    // substitutions lexed recursively so that braces inside them balance.
    Token next() {
        skip_space_and_comments();
        if (pos_ >= code_.size()) {
            return remember({TokenKind::end, {}});
        }
        const std::size_t start = pos_;
        const auto c = static_cast<unsigned char>(code_[pos_]);
        if (identifier_start(c) || c == '\\') {
            while (
                pos_ < code_.size() &&
                (identifier_part(static_cast<unsigned char>(code_[pos_])) || code_[pos_] == '\\')) {
                ++pos_;
            }
            return remember({TokenKind::identifier, code_.substr(start, pos_ - start)});
        }
        // Numbers also swallow letters and dots, so 1e5, 0x1F and 1.5 each come back as one token.
        if (c >= '0' && c <= '9') {
            while (
                pos_ < code_.size() &&
                (identifier_part(static_cast<unsigned char>(code_[pos_])) || code_[pos_] == '.')) {
                ++pos_;
            }
            return remember({TokenKind::number, code_.substr(start, pos_ - start)});
        }
        if (c == '"' || c == '\'') {
            skip_quoted(static_cast<char>(c));
            return remember({TokenKind::string, code_.substr(start, pos_ - start)});
        }
        if (c == '`') {
            skip_template();
            return remember({TokenKind::string, code_.substr(start, pos_ - start)});
        }
        // The regex check must come before the punctuator fallback; otherwise a slash inside a
        // regex literal such as /}/ would unbalance brace depth.
        if (c == '/' && regex_allowed_after(previous_)) {
            skip_regex();
            return remember({TokenKind::regex, code_.substr(start, pos_ - start)});
        }
        // Every other byte is a one-character punctuator, so == arrives as two "=" tokens and =>
        // as "=" then ">".
        ++pos_;
        return remember({TokenKind::punctuator, code_.substr(start, 1)});
    }

private:
    // Each token returned by next passes through here, keeping previous_ current for the next
    // regex decision.
    Token remember(Token token) {
        previous_ = token;
        return token;
    }

    void skip_space_and_comments() {
        while (pos_ < code_.size()) {
            const char c = code_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (code_.compare(pos_, 2, "//") == 0) {
                // An unterminated line comment runs to the end of the code, because find returns
                // npos and the min clamps it.
                pos_ = std::min(code_.find('\n', pos_), code_.size());
            } else if (code_.compare(pos_, 2, "/*") == 0) {
                const std::size_t end = code_.find("*/", pos_ + 2);
                // An unterminated block comment swallows the rest of the code.
                pos_ = end == std::string_view::npos ? code_.size() : end + 2;
            } else if (static_cast<unsigned char>(c) >= 0x80 && is_unicode_space()) {
                continue;
            } else {
                return;
            }
        }
    }

    // U+00A0, U+FEFF, U+2028/9 and the U+2000 spaces, which JavaScript treats as white space.
    bool is_unicode_space() {
        // Each candidate is compared as a byte prefix of the remaining code, and a match advances
        // pos_ past all of its bytes.
        const std::string_view rest = code_.substr(pos_);
        for (std::string_view space :
             {"\xC2\xA0", "\xEF\xBB\xBF", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80"}) {
            if (rest.starts_with(space)) {
                pos_ += space.size();
                return true;
            }
        }
        return false;
    }

    // A backslash skips the next byte as well, so an escaped quote does not end the string; a raw
    // line end also ends it.
    void skip_quoted(char quote) {
        ++pos_;
        while (pos_ < code_.size() && code_[pos_] != quote && code_[pos_] != '\n') {
            pos_ += code_[pos_] == '\\' ? 2 : 1;
        }
        // A trailing backslash can push pos_ past the end, so the clamp keeps substr in range.
        pos_ = std::min(pos_ + 1, code_.size());
    }

    // Plain text and escapes are skipped byte by byte, while each ${ hands over to
    // skip_substitution until its matching }.
    void skip_template() {
        ++pos_;
        while (pos_ < code_.size() && code_[pos_] != '`') {
            if (code_[pos_] == '\\') {
                pos_ += 2;
            } else if (code_.compare(pos_, 2, "${") == 0) {
                pos_ += 2;
                skip_substitution();
            } else {
                ++pos_;
            }
        }
        pos_ = std::min(pos_ + 1, code_.size());
    }

    // previous_ is cleared so that a slash at the start of a substitution reads as a regex. For
    // `${ {a:1}.a }` the inner brace raises depth to 1, its close lowers it to 0, and the next }
    // ends the substitution.
    void skip_substitution() {
        int depth = 0;
        const Token saved = previous_;
        previous_ = {};
        for (Token t = next(); t.kind != TokenKind::end; t = next()) {
            if (t.kind != TokenKind::punctuator) {
                continue;
            }
            if (t.text == "{") {
                ++depth;
            } else if (t.text == "}") {
                if (depth-- == 0) {
                    break;
                }
            }
        }
        previous_ = saved;
    }

    // A slash inside a character class does not end the literal, so /[/]/ is one token; an
    // unterminated regex ends at the line break.
    void skip_regex() {
        ++pos_;
        bool in_class = false;
        while (pos_ < code_.size() && code_[pos_] != '\n') {
            const char c = code_[pos_];
            if (c == '\\') {
                pos_ += 2;
                continue;
            }
            ++pos_;
            if (c == '[') {
                in_class = true;
            } else if (c == ']') {
                in_class = false;
            } else if (c == '/' && !in_class) {
                break;
            }
        }
        // Flags such as g, i or u follow the closing slash and belong to the same token.
        while (pos_ < code_.size() && identifier_part(static_cast<unsigned char>(code_[pos_]))) {
            ++pos_; // flags
        }
    }

    std::string_view code_;
    std::size_t pos_ = 0;
    Token previous_{};
};

bool is_punct(const Token& t, std::string_view p) {
    return t.kind == TokenKind::punctuator && t.text == p;
}

// The linear search keeps the first occurrence and its position, so declaring a name twice still
// lists it once.
void add_name(std::vector<std::string>& names, std::string_view name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.emplace_back(name);
    }
}

} // namespace

std::vector<std::string> top_level_lexical_names(std::string_view code) {
    std::vector<std::string> names;
    Lexer lexer(code);
    // One counter covers braces, brackets and parentheses; a stray closer clamps it at 0 rather
    // than going negative.
    int depth = 0;
    // Inside a let/const declaration at depth 0; pattern_depth > 0 inside a destructuring
    // pattern, the depth it opened at.
    bool in_declaration = false;
    // Set right after let, const or a comma at depth 0, when the next token is the binding itself.
    bool expect_binding = false;
    int pattern_depth = 0;
    bool after_equals = false; // in an initialiser: identifiers are read, not bound
    // The loop's previous token, used to spot a member access such as x.let and a class expression
    // after "=".
    Token previous{};
    for (Token t = lexer.next(); t.kind != TokenKind::end; previous = t, t = lexer.next()) {
        if (t.kind == TokenKind::punctuator) {
            const char p = t.text[0];
            if (p == '{' || p == '[' || p == '(') {
                ++depth;
            } else if (p == '}' || p == ']' || p == ')') {
                depth = std::max(0, depth - 1);
            }
        }
        // A name after a dot is a property, so obj.let or obj.class never starts a declaration.
        const bool dotted = is_punct(previous, ".");
        if (depth == 0 && pattern_depth == 0 && t.kind == TokenKind::identifier && !dotted) {
            // let and const cannot stand inside an expression: one starts a declaration even
            // right after an initialiser that had no semicolon.
            if (t.text == "let" || t.text == "const") {
                in_declaration = true;
                expect_binding = true;
                after_equals = false;
                continue;
            }
            // A class after "=" is an expression and binds nothing. Otherwise the name is read
            // ahead; for class extends B or class { there is no name, and a brace read here must
            // be counted because the loop will not see it.
            if (t.text == "class" && !is_punct(previous, "=")) {
                in_declaration = false;
                Token name = lexer.next();
                if (name.kind == TokenKind::identifier && name.text != "extends") {
                    add_name(names, name.text);
                }
                previous = name;
                if (is_punct(name, "{")) {
                    ++depth;
                }
                continue;
            }
        }
        if (!in_declaration) {
            continue;
        }
        // Only a name or an opening brace or bracket can follow let or const as a binding;
        // anything else, such as let used as an ordinary name, drops the declaration.
        if (expect_binding) {
            // The binding itself: a name, or a pattern whose names are collected below.
            if (t.kind == TokenKind::identifier) {
                add_name(names, t.text);
                expect_binding = false;
                continue;
            }
            if (is_punct(t, "{") || is_punct(t, "[")) {
                // The opening brace has already raised depth, so a top-level pattern opens at
                // depth 1. For const {a, b: c} = o, a is followed by "," and bound, b is followed
                // by ":" and skipped, c is followed by "}" and bound, and that "}" drops depth to
                // 0, which closes the pattern.
                pattern_depth = depth;
                expect_binding = false;
                continue;
            }
            in_declaration = false;
            continue;
        }
        if (pattern_depth > 0) {
            // Inside a destructuring pattern: a name followed by , } ] or = binds; one followed
            // by : is a property key; names after = up to the next , are default values.
            if (depth < pattern_depth) {
                pattern_depth = 0;
                after_equals = false;
                continue;
            }
            if (is_punct(t, "=")) {
                after_equals = true;
            } else if (is_punct(t, ",") && depth == pattern_depth) {
                after_equals = false;
            } else if (t.kind == TokenKind::identifier && !after_equals) {
                Token after = lexer.next();
                // A name followed by ":" is a property key and one followed by "(" is not a
                // binding; anything else binds.
                if (!is_punct(after, ":") && !is_punct(after, "(")) {
                    add_name(names, t.text);
                }
                // The main loop never sees the read-ahead token, so its brackets and "=" are
                // counted here, including the closer that ends the pattern.
                if (after.kind == TokenKind::punctuator) {
                    const char p = after.text[0];
                    if (p == '{' || p == '[' || p == '(') {
                        ++depth;
                    } else if (p == '}' || p == ']' || p == ')') {
                        depth = std::max(0, depth - 1);
                        if (depth < pattern_depth) {
                            pattern_depth = 0;
                        }
                    } else if (p == '=') {
                        after_equals = true;
                    }
                }
                t = after;
            }
            continue;
        }
        // After the bindings, only depth 0 matters, and "=" marks an initialiser. A bare
        // identifier outside an initialiser means a new line without a semicolon: in let x, then a
        // new line with foo = 1, bar = 2, ending the declaration at foo keeps bar from being read
        // as a binding.
        if (depth == 0) {
            if (is_punct(t, ",")) {
                expect_binding = true;
                after_equals = false;
            } else if (is_punct(t, ";")) {
                in_declaration = false;
            } else if (t.kind == TokenKind::identifier && !after_equals && !dotted &&
                       t.text != "in" && t.text != "of") {
                // A new statement after a line end without a semicolon.
                in_declaration = false;
            } else if (is_punct(t, "=")) {
                after_equals = true;
            }
        }
    }
    // The names come back in source order; the caller gets only names, never their values.
    return names;
}

} // namespace tovani::script
