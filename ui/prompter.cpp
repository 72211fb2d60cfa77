/*
 * Builds the Prompter's ready-made calls on its one abstract prompt(), and supplies
 * MessageBoxPrompter, which shows real QMessageBoxes. inform and ask only choose the buttons and
 * read the answer, so a Prompter that overrides prompt() sees every such box as a Message. Both
 * real boxes give the standard buttons Chinese names, show their text as plain text, and block the
 * whole program until they are answered.
 */
#include "ui/prompter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QPushButton>
#include <QUrl>

#include "text/encoding.h"
#include "ui/qt_text.h"

namespace tovani::ui {

void Prompter::inform(QWidget* parent, const Message& message) {
    prompt(parent, message, QMessageBox::Ok);
}

bool Prompter::ask(QWidget* parent, const Message& message) {
    return prompt(parent, message, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// The base version has no extra button to offer. It shows the OK box through prompt() and reports
// that the action was not chosen.
bool Prompter::inform_with_action(QWidget* parent, const Message& message, const QString&) {
    prompt(parent, message, QMessageBox::Ok);
    return false;
}

void Prompter::open_folder(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QString Prompter::choose_folder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
}

QString Prompter::choose_file(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QMessageBox::Icon to_qt_icon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::error:
        return QMessageBox::Critical;
    case MessageIcon::information:
        return QMessageBox::Information;
    case MessageIcon::question:
        return QMessageBox::Question;
    }
    // Reached only for a value outside the three named icons, and that box then shows no picture.
    return QMessageBox::NoIcon;
}

// The standard buttons in Chinese, whatever translations Qt finds installed.
static void name_buttons(QMessageBox& box) {
    const std::pair<QMessageBox::StandardButton, const char16_t*> names[] = {
        {QMessageBox::Ok, u"确定"},     {QMessageBox::Yes, u"是"},     {QMessageBox::No, u"否"},
        {QMessageBox::Cancel, u"取消"}, {QMessageBox::Close, u"关闭"},
    };
    for (const auto& [which, text] : names) {
        // box.button returns null for a standard button the box was not given, so only the buttons
        // present are renamed.
        if (QAbstractButton* button = box.button(which)) {
            button->setText(QString::fromUtf16(text));
        }
    }
}

QMessageBox::StandardButton MessageBoxPrompter::prompt(QWidget* parent, const Message& message,
                                                       QMessageBox::StandardButtons buttons) {
    QMessageBox box(to_qt_icon(message.icon), from_text(message.title), from_text(message.text),
                    buttons, parent);
    name_buttons(box);
    // Texts may come from web sites: never interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // For standard buttons, exec returns the StandardButton value of the button clicked, so the
    // cast hands the caller the same enum it passed in.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool MessageBoxPrompter::inform_with_action(QWidget* parent, const Message& message,
                                            const QString& action) {
    QMessageBox box(to_qt_icon(message.icon), from_text(message.title), from_text(message.text),
                    QMessageBox::Ok, parent);
    name_buttons(box);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // exec's return value does not tell which custom button was pressed, so the added ActionRole
    // button is compared with clickedButton after the box closes.
    QPushButton* extra = box.addButton(action, QMessageBox::ActionRole);
    box.exec();
    return box.clickedButton() == extra;
}

// The title defaults to "系统提示" in the declaration, so callers give it only for other titles such
// as "信息：".
Message ui_message(const char* text_utf8, MessageIcon icon, const char* title_utf8) {
    return Message{text_utf8, icon, title_utf8};
}

} // namespace tovani::ui
