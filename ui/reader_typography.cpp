/*
 * Keeps the reader's typography figures within range, loads and saves them in QSettings, and
 * applies them to a QTextEdit's font, margin and paragraphs. display_text prepares a chapter's
 * text for that view. Call apply_typography after setPlainText, because the line height and indent
 * are set on the blocks the document already has.
 */
#include "ui/reader_typography.h"

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QSettings>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

#include "ui/fonts.h"
#include "ui/qt_text.h"

namespace tovani::ui {

Typography Typography::clamped() const {
    Typography t = *this;
    // Each figure is clamped on its own: size 60 becomes 48 and line_spacing 50 becomes 100.
    // family is copied unchanged.
    t.size = std::clamp(size, min_size, max_size);
    t.line_spacing = std::clamp(line_spacing, min_line_spacing, max_line_spacing);
    t.margin = std::clamp(margin, 0, max_margin);
    t.indent = std::clamp(indent, 0, max_indent);
    return t;
}

Typography Typography::load() {
    const QSettings settings;
    // A default Typography supplies the fallback for every key never written. family has no
    // fallback, so it comes back empty and selects the 楷体 font.
    const Typography defaults;
    Typography t;
    t.family = settings.value(QStringLiteral("reader/font_family")).toString();
    t.size = settings.value(QStringLiteral("reader/font_size"), defaults.size).toInt();
    t.line_spacing =
        settings.value(QStringLiteral("reader/line_spacing"), defaults.line_spacing).toInt();
    t.margin = settings.value(QStringLiteral("reader/margin"), defaults.margin).toInt();
    t.indent = settings.value(QStringLiteral("reader/indent"), defaults.indent).toInt();
    return t.clamped();
}

void Typography::save() const {
    QSettings settings;
    settings.setValue(QStringLiteral("reader/font_family"), family);
    settings.setValue(QStringLiteral("reader/font_size"), size);
    settings.setValue(QStringLiteral("reader/line_spacing"), line_spacing);
    settings.setValue(QStringLiteral("reader/margin"), margin);
    settings.setValue(QStringLiteral("reader/indent"), indent);
}

void apply_typography(QTextEdit* text, const Typography& typography) {
    QFont font = typography.family.isEmpty() ? kai_font(typography.size)
                                             : QFont(typography.family, typography.size);
    font.setPointSize(typography.size);
    text->setFont(font);
    QTextDocument* document = text->document();
    document->setDefaultFont(font);
    document->setDocumentMargin(typography.margin);
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(typography.line_spacing, QTextBlockFormat::ProportionalHeight);
    // One ideographic space per character of indent, as a printed Chinese page indents.
    paragraph.setTextIndent(typography.indent *
                            QFontMetricsF(font).horizontalAdvance(QChar(0x3000)));
    QTextCursor all(document);
    all.select(QTextCursor::Document);
    // Merging over the whole document changes only the line height and indent of every existing
    // block and keeps their other formats.
    all.mergeBlockFormat(paragraph);
}

QString display_text(std::string_view text) {
    static const QRegularExpression line_start(QStringLiteral("^[ \\t\\x{3000}\\x{00A0}]+"),
                                               QRegularExpression::MultilineOption);
    QString shown = from_text(text);
    // CRLF becomes LF first, so the pattern's line starts fall where the reader's paragraphs
    // begin.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(line_start);
    return shown;
}

} // namespace tovani::ui
