#pragma once
// How the reader sets a chapter: typeface, size, line spacing, margins and paragraph indent.
// Kept in QSettings under "reader/", so every reader opens set the way the last one was left.

#include <QString>

#include <string_view>

class QTextEdit;

namespace tovani::ui {

struct Typography {
    static constexpr int min_size = 8; ///< points
    static constexpr int max_size = 48;
    static constexpr int min_line_spacing = 100; ///< percent of the font's line height
    static constexpr int max_line_spacing = 300;
    static constexpr int max_margin = 120; ///< pixels
    static constexpr int max_indent = 4;   ///< characters

    QString family;         ///< the typeface; empty for the reader's own 楷体
    int size = 18;          ///< points
    int line_spacing = 100; ///< percent
    int margin = 4;         ///< pixels between the text and the edges of its box
    int indent = 2;         ///< characters before the first line of each paragraph

    /// Every figure within its range.
    Typography clamped() const;
    /// The remembered settings, clamped; defaults for what was never set. The size is the one
    /// earlier readers kept under "reader/font_size".
    static Typography load();
    void save() const;

    friend bool operator==(const Typography&, const Typography&) = default;
};

/// Sets `text`'s document as `typography` says. Call again after the document's text changes:
/// the line spacing and the indent belong to its paragraphs.
void apply_typography(QTextEdit* text, const Typography& typography);

/// A chapter's text as the reader shows it: LF line ends, and no blanks (spaces, tabs,
/// ideographic spaces) at the start of a paragraph, since the indent is the reader's setting.
QString display_text(std::string_view text);

} // namespace tovani::ui
