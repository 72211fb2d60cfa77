#pragma once
// 排版: the reader's typeface, size, line spacing, margins and paragraph indent. Every change
// is told at once, so the reader behind the dialog shows it while the user chooses.

#include <QDialog>

#include "ui/reader_typography.h"

class QFontComboBox;
class QSpinBox;

namespace tovani::ui {

class TypographyDialog final : public QDialog {
    Q_OBJECT
public:
    TypographyDialog(const Typography& typography, QWidget* parent = nullptr);

    Typography typography() const;

signals:
    void changed(const tovani::ui::Typography& typography);

private:
    QFontComboBox* family_ = nullptr;
    QSpinBox* size_ = nullptr;
    QSpinBox* line_spacing_ = nullptr;
    QSpinBox* margin_ = nullptr;
    QSpinBox* indent_ = nullptr;
    QString default_family_; ///< empty when the reader's own 楷体 was chosen
};

} // namespace tovani::ui
