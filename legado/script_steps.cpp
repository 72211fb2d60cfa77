/*
 * Cuts rule text into script and literal pieces, and maps script failure kinds onto operation
 * failure kinds. has_script_piece reuses the splitter, so the two always agree on what counts as a
 * script.
 */
#include "legado/script_steps.h"

#include "legado/text_util.h"

namespace tovani::legado {

// Each step finds the nearest <js> and @js: from pos, ignoring case. A block is taken only when it
// is closed and comes before any @js:; otherwise an @js: takes the rest of the text. For example,
// "a<js>x</js>b@js:y" gives "a", script "x", "b", script "y".
std::vector<ScriptSplitPiece> split_script_pieces(std::string_view text) {
    std::vector<ScriptSplitPiece> pieces;
    std::size_t pos = 0;
    std::size_t literal_start = 0;
    while (pos < text.size()) {
        const std::size_t open = ifind(text, "<js>", pos);
        const std::size_t at_js = ifind(text, "@js:", pos);
        std::size_t close = std::string_view::npos;
        if (open != std::string_view::npos) {
            close = ifind(text, "</js>", open + 4);
        }
        const bool block = open != std::string_view::npos && close != std::string_view::npos &&
                           (at_js == std::string_view::npos || open < at_js);
        if (block) {
            if (open > literal_start) {
                pieces.push_back({false, text.substr(literal_start, open - literal_start)});
            }
            pieces.push_back({true, text.substr(open + 4, close - open - 4)});
            // Skips the five characters of </js>.
            pos = literal_start = close + 5;
        } else if (at_js != std::string_view::npos) {
            if (at_js > literal_start) {
                pieces.push_back({false, text.substr(literal_start, at_js - literal_start)});
            }
            pieces.push_back({true, text.substr(at_js + 4)});
            // Nothing after @js: is scanned, so later <js> tags are part of that code.
            return pieces;
        } else {
            break;
        }
    }
    // Keeps trailing text, and gives empty input one empty literal piece, so the result is never
    // empty.
    if (literal_start < text.size() || pieces.empty()) {
        pieces.push_back({false, text.substr(literal_start)});
    }
    return pieces;
}

bool has_script_piece(std::string_view text) {
    for (const auto& piece : split_script_pieces(text)) {
        if (piece.script) {
            return true;
        }
    }
    return false;
}

// Only a missing engine or an unsupported construct makes an operation not runnable. Every other
// kind counts as a script failure.
FailureKind script_failure_kind(ScriptFailureKind kind) {
    switch (kind) {
    case ScriptFailureKind::no_engine:
    case ScriptFailureKind::unsupported:
        return FailureKind::not_runnable;
    case ScriptFailureKind::cancelled: // the memory limit stopped it
    case ScriptFailureKind::syntax:
    case ScriptFailureKind::thrown:
    case ScriptFailureKind::timed_out:
    case ScriptFailureKind::host_failed:
        break;
    }
    return FailureKind::script_failed;
}

} // namespace tovani::legado
