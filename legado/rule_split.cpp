/*
 * Cuts Legado rule text into its parts with character scans that return views into the input or
 * small owned pieces. The Nesting scanner is shared by split_combinators and split_segments, so an
 * operator or "@" counts only outside square and round brackets and outside quotes opened inside
 * them. extract_puts strips balanced `@put:{…}` objects and parses each one. split_template_parts
 * first lifts `{{…}}` and `@get:{…}` placeholders out of a step, then splits the remaining literal
 * text on "##", and finally turns `$n` references of the first part into group pieces.
 */
#include "legado/rule_split.h"

#include <cctype>

#include "legado/json_lenient.h"
#include "legado/text_util.h"

namespace tovani::legado {

namespace {

// Tracks bracket depth and quotes inside brackets while scanning a rule.
struct Nesting {
    int square = 0;
    int round = 0;
    // The open quote character, or 0. A quote opens only while square or round is above zero, so
    // an apostrophe in plain text never hides an operator.
    char quote = 0;

    bool outside() const { return square == 0 && round == 0 && quote == 0; }
    void step(char c) {
        // Inside a quote every character is ignored until the same quote character returns; there
        // is no backslash escape here, unlike the scan in extract_puts.
        if (quote) {
            if (c == quote) {
                quote = 0;
            }
            return;
        }
        if ((c == '\'' || c == '"') && (square > 0 || round > 0)) {
            quote = c;
        } else if (c == '[') {
            ++square;
        } else if (c == ']' && square > 0) {
            --square;
        } else if (c == '(') {
            ++round;
        } else if (c == ')' && round > 0) {
            --round;
        }
    }
};

} // namespace

CombinatorSplit split_combinators(std::string_view rule) {
    CombinatorSplit out;
    std::string_view op;
    {
        Nesting nesting;
        // First pass: the earliest of the three operators wins, checked before the current
        // character is stepped. For example "a||b&&c" picks "||" and yields the parts "a" and
        // "b&&c".
        for (std::size_t i = 0; i + 1 < rule.size(); ++i) {
            if (nesting.outside()) {
                const std::string_view two = rule.substr(i, 2);
                if (two == "&&" || two == "||" || two == "%%") {
                    op = two;
                    break;
                }
            }
            nesting.step(rule[i]);
        }
    }
    // With no operator the whole rule is the single part and op stays none; an empty rule gives
    // one empty part.
    if (op.empty()) {
        out.parts.push_back(rule);
        return out;
    }
    out.op = op == "&&" ? Combinator::all : op == "||" ? Combinator::first : Combinator::interleave;
    Nesting nesting;
    std::size_t start = 0;
    // Second pass splits on every occurrence of the chosen operator only. The ++i plus the loop
    // increment skip both operator characters, so "a&&&b" gives "a" and "&b", and "a&&" gives "a"
    // and an empty last part.
    for (std::size_t i = 0; i < rule.size(); ++i) {
        if (nesting.outside() && rule.substr(i, 2) == op) {
            out.parts.push_back(rule.substr(start, i - start));
            start = i + 2;
            ++i;
            continue;
        }
        nesting.step(rule[i]);
    }
    out.parts.push_back(rule.substr(start));
    return out;
}

std::vector<std::string_view> split_segments(std::string_view rule) {
    std::vector<std::string_view> segments;
    Nesting nesting;
    std::size_t start = 0;
    // Each piece is trimmed and empty ones are dropped, so "@css:div@ text" gives "css:div" and
    // "text", and "a@@b" gives "a" and "b".
    auto flush = [&](std::size_t end) {
        std::string_view piece = trim(rule.substr(start, end - start));
        if (!piece.empty()) {
            segments.push_back(piece);
        }
    };
    for (std::size_t i = 0; i < rule.size(); ++i) {
        // The '@' itself is never stepped, and an '@' inside brackets, as in "[@x]", stays in its
        // segment.
        if (rule[i] == '@' && nesting.outside()) {
            flush(i);
            start = i + 1;
            continue;
        }
        nesting.step(rule[i]);
    }
    flush(rule.size());
    return segments;
}

PutSplit extract_puts(std::string_view step) {
    PutSplit out;
    std::size_t pos = 0;
    // Each round finds the next "@put:{" from pos, copies the text before it into rest and moves
    // pos past the closing brace; once no marker is left, the remaining text is appended.
    while (true) {
        const auto at = ifind(step, "@put:{", pos);
        if (at == std::string_view::npos) {
            out.rest.append(step.substr(pos));
            break;
        }
        // The object ends at its balancing "}", quotes respected.
        const std::size_t open = at + 5;
        int depth = 0;
        char quote = 0;
        std::size_t close = std::string_view::npos;
        for (std::size_t i = open; i < step.size(); ++i) {
            const char c = step[i];
            if (quote) {
                // A backslash inside quotes skips the next character, so an escaped quote or brace
                // does not end the string.
                if (c == '\\') {
                    ++i;
                } else if (c == quote) {
                    quote = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                close = i;
                break;
            }
        }
        // Unbalanced: rest takes everything from pos, the unclosed marker included, and scanning
        // stops.
        if (close == std::string_view::npos) {
            out.rest.append(step.substr(pos));
            out.error = "@put object without its closing brace";
            break;
        }
        out.rest.append(step.substr(pos, at - pos));
        // The object keeps both braces; `x@put:{"k":"@css:a"}y` gives rest "xy" and the pair ("k",
        // "@css:a").
        const std::string_view object = step.substr(open, close - open + 1);
        JsonParse parsed = parse_json_strict(object);
        if (!parsed.ok()) {
            parsed = parse_json_lenient(object);
        }
        // A parse failure records the error, replacing any earlier one, and the object's text
        // still leaves rest because pos moves past it below.
        if (!parsed.ok() || !parsed.value.is_object()) {
            out.error = "@put object that does not parse: " + std::string(object);
        } else {
            for (const auto& [key, value] : parsed.value.items()) {
                // A string value is stored as it is; any other JSON value is stored as its dumped
                // text, so {"n":1} gives ("n", "1").
                out.puts.emplace_back(key,
                                      value.is_string() ? value.get<std::string>() : value.dump());
            }
        }
        pos = close + 1;
    }
    return out;
}

namespace {

bool is_rule_placeholder(std::string_view inner) {
    inner = trim(inner);
    // A trimmed placeholder starting with "@", "$.", "$[" or "//" is a rule; anything else, such
    // as "a+b", is treated as script.
    return inner.starts_with("@") || inner.starts_with("$.") || inner.starts_with("$[") ||
           inner.starts_with("//");
}

void append_literal(Template& pieces, std::string_view text) {
    // Empty text is skipped and text after a literal merges into it, so a template never holds an
    // empty literal or two literals in a row.
    if (text.empty()) {
        return;
    }
    if (!pieces.empty() && pieces.back().kind == TemplatePiece::Kind::literal) {
        pieces.back().text.append(text);
    } else {
        pieces.push_back(
            TemplatePiece{.kind = TemplatePiece::Kind::literal, .text = std::string(text)});
    }
}

// `$1`…`$99` in the literal pieces become group pieces; `$0` stays literal.
Template split_groups(const Template& pieces) {
    Template out;
    for (const TemplatePiece& piece : pieces) {
        if (piece.kind != TemplatePiece::Kind::literal) {
            out.push_back(piece);
            continue;
        }
        const std::string& s = piece.text;
        std::size_t start = 0;
        // A "$" in the last position is never examined, since a digit must follow it.
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            if (s[i] != '$' || !std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
                continue;
            }
            std::size_t j = i + 1;
            // At most two digits are read: "$12" is group 12, "$123" is group 12 followed by the
            // literal "3", and "$05" is group 5.
            int group = s[j++] - '0';
            if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                group = group * 10 + (s[j++] - '0');
            }
            // "$0" and "$00" give group 0, which stays in the literal; the scan resumes at the
            // next character.
            if (group == 0) {
                continue;
            }
            append_literal(out, std::string_view(s).substr(start, i - start));
            out.push_back(TemplatePiece{.kind = TemplatePiece::Kind::group, .group = group});
            start = j;
            // Set to j - 1 so that the loop increment resumes at the first character after the
            // digits.
            i = j - 1;
        }
        append_literal(out, std::string_view(s).substr(start));
    }
    return out;
}

} // namespace

std::vector<Template> split_template_parts(std::string_view step) {
    // Placeholders first: `{{…}}` (closed by the first "}}") and `@get:{…}`.
    Template pieces;
    std::size_t literal_start = 0;
    // At each position "{{" is tested before "@get:{"; a marker whose closing text is missing
    // stays literal, and the scan moves one character on.
    for (std::size_t i = 0; i < step.size();) {
        if (step.substr(i, 2) == "{{") {
            const auto close = step.find("}}", i + 2);
            if (close != std::string_view::npos) {
                append_literal(pieces, step.substr(literal_start, i - literal_start));
                // The placeholder text is kept untrimmed and ends at the first "}}", so braces
                // cannot nest inside it.
                const std::string_view inner = step.substr(i + 2, close - i - 2);
                pieces.push_back(TemplatePiece{.kind = is_rule_placeholder(inner)
                                                           ? TemplatePiece::Kind::rule
                                                           : TemplatePiece::Kind::script,
                                               .text = std::string(inner)});
                i = literal_start = close + 2;
                continue;
            }
        }
        if (istarts_with(step.substr(i), "@get:{")) {
            // A get placeholder ends at the first "}" and its text is trimmed, so "@get:{ k }"
            // gives a get piece "k".
            const auto close = step.find('}', i + 6);
            if (close != std::string_view::npos) {
                append_literal(pieces, step.substr(literal_start, i - literal_start));
                pieces.push_back(
                    TemplatePiece{.kind = TemplatePiece::Kind::get,
                                  .text = std::string(trim(step.substr(i + 6, close - i - 6)))});
                i = literal_start = close + 1;
                continue;
            }
        }
        ++i;
    }
    append_literal(pieces, step.substr(literal_start));

    // Then "##" in the literal pieces only.
    std::vector<Template> parts(1);
    // Placeholders were lifted out first, so a "##" inside "{{…}}" never splits. "{{$.a}}x##y"
    // gives parts[0] = rule "$.a" plus literal "x", and parts[1] = literal "y".
    for (const TemplatePiece& piece : pieces) {
        if (piece.kind != TemplatePiece::Kind::literal) {
            parts.back().push_back(piece);
            continue;
        }
        const auto texts = split(piece.text, "##");
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (k > 0) {
                parts.emplace_back();
            }
            // Empty texts are dropped by append_literal, so a part can end up as an empty
            // template.
            append_literal(parts.back(), texts[k]);
        }
    }
    // Only the rule part gets group pieces; a `$1` in the replacement part stays literal text.
    parts[0] = split_groups(parts[0]);
    return parts;
}

bool has_placeholders(const Template& pieces) {
    // An empty template gives false.
    for (const TemplatePiece& p : pieces) {
        if (p.kind != TemplatePiece::Kind::literal) {
            return true;
        }
    }
    return false;
}

std::string literal_text(const Template& pieces) {
    std::string out;
    // Concatenates the text of every piece whatever its kind; an empty template gives an empty
    // string.
    for (const TemplatePiece& p : pieces) {
        out += p.text;
    }
    return out;
}

} // namespace tovani::legado
