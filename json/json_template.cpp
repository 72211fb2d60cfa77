/*
 * Splits a text once into literal pieces and embedded `{$.…}` paths, so that rendering only has to
 * evaluate. compile finds each path's end with balanced_close, compiles the text between the
 * braces as a JsonPath and shifts its errors to positions in the whole text. A text with no
 * embedded path is compiled whole as a single path. render then joins the pieces in their order.
 */
#include "json/json_template.h"

namespace tovani::json {
namespace {

// The offset of the `}` closing the `{` at `open`, or npos.
std::size_t balanced_close(std::string_view text, std::size_t open) {
    // Braces are counted from the opening one, so depth is 1 right after `open`. A backslash
    // inside quotes skips the next character, so an escaped quote does not end the string.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

JsonTemplate JsonTemplate::compile(std::string_view text) {
    JsonTemplate compiled;
    std::string literal;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("{$.", at);
        const std::size_t close =
            open == std::string_view::npos ? std::string_view::npos : balanced_close(text, open);
        // With no further `{$.`, or one that is never closed, the rest of the text is literal. Any
        // later `{$.` would lie inside the unclosed one, so the search stops.
        if (close == std::string_view::npos) {
            literal.append(text.substr(at));
            break;
        }
        literal.append(text.substr(at, open - at));
        if (!literal.empty())
            compiled.pieces_.push_back(Piece{std::move(literal), std::nullopt});
        literal.clear();
        JsonPathCompile path = JsonPath::compile(text.substr(open + 1, close - open - 1));
        if (!path.ok()) {
            // Error positions are relative to the inner path, and adding open + 1 makes them
            // relative to the whole text: position 2 inside a path whose `{` is at 5 becomes 8.
            path.error.position += open + 1;
            compiled.errors_.push_back(std::move(path.error));
        }
        // The piece is added even when compilation failed, which keeps the pieces in text order.
        compiled.pieces_.push_back(Piece{std::string(), std::move(path.path)});
        compiled.embedded_ = true;
        at = close + 1;
    }
    // The literal text gathered so far is dropped, because the whole text, braces included, is
    // compiled as one path.
    if (!compiled.embedded_) {
        // No embedded path: the whole text is one.
        compiled.pieces_.clear();
        JsonPathCompile path = JsonPath::compile(text);
        if (!path.ok())
            compiled.errors_.push_back(std::move(path.error));
        compiled.pieces_.push_back(Piece{std::string(), std::move(path.path)});
        return compiled;
    }
    if (!literal.empty())
        compiled.pieces_.push_back(Piece{std::move(literal), std::nullopt});
    return compiled;
}

std::string JsonTemplate::render(const Json& document) const {
    std::string out;
    for (const Piece& piece : pieces_) {
        if (piece.path)
            out += piece.path->evaluate(document).text();
        else if (piece.literal.empty())
            continue; // a path that did not compile
        else
            out += piece.literal;
    }
    return out;
}

std::string render_embedded_paths(std::string_view text, const Json& document) {
    return JsonTemplate::compile(text).render(document);
}

} // namespace tovani::json
