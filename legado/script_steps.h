#pragma once
// Cutting a rule or URL rule into its script and non-script pieces: `<js>…</js>` blocks and a
// trailing `@js:` (case-insensitive, running to the end), left to right.

#include <string_view>
#include <vector>

#include "legado/outcome.h"
#include "legado/script_engine.h"

namespace tovani::legado {

struct ScriptSplitPiece {
    bool script = false;
    std::string_view text{}; ///< the code, or the text between scripts (untrimmed)
};

/// The pieces of `text` in order; text without scripts is one non-script piece. An unclosed
/// `<js>` is ordinary text.
std::vector<ScriptSplitPiece> split_script_pieces(std::string_view text);

/// Whether `text` holds a `<js>…</js>` block or `@js:`.
bool has_script_piece(std::string_view text);

/// The kind of an operation's failure when one of its scripts failed: a script needing what
/// this program does not offer (a browser, a person, font de-obfuscation, Java classes) makes
/// the source not runnable; no engine at all too; anything else is the script's failure.
FailureKind script_failure_kind(ScriptFailureKind kind);

} // namespace tovani::legado
