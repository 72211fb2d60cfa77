#pragma once
// Crossing between the core's UTF-8 texts and Qt's strings. Every text shown in a window passes
// through here, and every text a window hands back to the core comes out of here.

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace tovani::ui {

/// The core's text to a QString.
inline QString from_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// A QString to text for the core.
inline std::string to_text(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

/// Bytes kept beside a list cell so that the core gets back exactly what it produced.
inline QByteArray text_bytes(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string from_bytes(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace tovani::ui
