/*
 * Builds the typography dialog from the clamped values, and each edit emits changed with the
 * Typography that typography() assembles from the current controls. default_family_ starts as the
 * family passed in, which may be empty, and changes only when the user picks a font. A dialog
 * opened with an empty family therefore keeps reporting an empty family until a font is chosen,
 * even though the combo box shows kai_font.
 */
#include "ui/typography_dialog.h"

#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include "ui/fonts.h"

namespace tovani::ui {
namespace {

// The range is set before the value, so QSpinBox clamps an out-of-range value to low or high.
QSpinBox* make_box(const char* name, int low, int high, int step, const QString& suffix, int value,
                   QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(low, high);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setValue(value);
    return box;
}

} // namespace

TypographyDialog::TypographyDialog(const Typography& typography, QWidget* parent)
    : QDialog(parent), default_family_(typography.family) {
    setObjectName(QStringLiteral("排版"));
    setWindowTitle(QStringLiteral("排版"));
    // The controls are seeded from the clamped copy, while default_family_ keeps the family as it
    // was passed in.
    const Typography t = typography.clamped();

    family_ = new QFontComboBox(this);
    family_->setObjectName(QStringLiteral("family"));
    // Set before the currentFontChanged connection below, so seeding the combo box neither
    // overwrites default_family_ nor emits changed.
    family_->setCurrentFont(t.family.isEmpty() ? kai_font(t.size) : QFont(t.family));
    size_ = make_box("size", Typography::min_size, Typography::max_size, 1, QStringLiteral(" 磅"),
                     t.size, this);
    line_spacing_ =
        make_box("line_spacing", Typography::min_line_spacing, Typography::max_line_spacing, 10,
                 QStringLiteral(" %"), t.line_spacing, this);
    margin_ =
        make_box("margin", 0, Typography::max_margin, 4, QStringLiteral(" 像素"), t.margin, this);
    indent_ =
        make_box("indent", 0, Typography::max_indent, 1, QStringLiteral(" 字"), t.indent, this);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    // Close only closes the dialog; every change has already been emitted as it happened.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("字体"), family_);
    form->addRow(QStringLiteral("字号"), size_);
    form->addRow(QStringLiteral("行距"), line_spacing_);
    form->addRow(QStringLiteral("页边距"), margin_);
    form->addRow(QStringLiteral("段首缩进"), indent_);
    form->addRow(buttons);

    connect(family_, &QFontComboBox::currentFontChanged, this, [this] {
        default_family_ = family_->currentFont().family();
        emit changed(this->typography());
    });
    // Connected after all values are set, so building the dialog emits no changed signal.
    for (QSpinBox* box : {size_, line_spacing_, margin_, indent_}) {
        connect(box, &QSpinBox::valueChanged, this, [this] { emit changed(this->typography()); });
    }
}

Typography TypographyDialog::typography() const {
    Typography t;
    t.family = default_family_;
    t.size = size_->value();
    t.line_spacing = line_spacing_->value();
    t.margin = margin_->value();
    t.indent = indent_->value();
    return t;
}

} // namespace tovani::ui
