/*
 * Builds a login dialog from a Legado login form: button fields become action buttons, and the
 * other fields become line edits filled from the login info kept for the source's URL. Before any
 * run, the current field values are stored back through the runtime's logins. The engine's login
 * then runs on the background runner with the chosen action, empty for the plain login, and
 * cookies are saved. lines_ runs parallel to form_.fields, with nullptr for buttons, and controls_
 * lists every control that set_busy disables while a run is in progress.
 */
#include "ui/login_dialog.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "legado/source.h"
#include "sources/legado_runtime.h"
#include "ui/busy_look.h"
#include "ui/qt_text.h"

namespace tovani::ui {
namespace {

// Carries the background result to the UI callback: whether the engine succeeded, and either its
// returned value or its failure text.
struct RunAnswer {
    bool ok = false;
    std::string text;
};

} // namespace

LoginDialog::LoginDialog(std::shared_ptr<LegadoRuntime> runtime,
                         std::shared_ptr<const legado::Source> source, legado::LoginForm form,
                         QWidget* parent)
    : QDialog(parent), runtime_(std::move(runtime)), source_(std::move(source)),
      form_(std::move(form)) {
    setObjectName(QStringLiteral("登录窗口"));
    setWindowTitle(
        QStringLiteral("登录 %1 - Tovani小说下载器").arg(from_text(source_->fields.name)));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    auto* actions = new QHBoxLayout;
    const std::vector<std::pair<std::string, std::string>> kept =
        runtime_->logins().login_info(source_->fields.url);
    // Each field pushes exactly one entry into lines_, so lines_[i] belongs to form_.fields[i];
    // keep_values depends on this.
    for (std::size_t i = 0; i < form_.fields.size(); ++i) {
        const legado::LoginField& f = form_.fields[i];
        if (f.kind == legado::LoginField::Kind::button) {
            lines_.push_back(nullptr);
            auto* b = new QPushButton(from_text(f.name), this);
            b->setObjectName(from_text(f.name));
            // The lambda captures the field's index so run_button can look the field up again.
            connect(b, &QPushButton::clicked, this, [this, i] { run_button(i); });
            actions->addWidget(b);
            controls_.push_back(b);
            continue;
        }
        auto* line = new QLineEdit(this);
        line->setObjectName(from_text(f.name));
        if (f.kind == legado::LoginField::Kind::password) {
            line->setEchoMode(QLineEdit::Password);
        }
        // If the kept info lists a name twice, the last value wins.
        for (const auto& [name, value] : kept) {
            if (name == f.name) {
                line->setText(from_text(value));
            }
        }
        fields->addRow(from_text(f.name) + QStringLiteral("："), line);
        lines_.push_back(line);
        controls_.push_back(line);
    }
    layout->addLayout(fields);
    // The actions layout was never given a parent, so when it holds no buttons it is deleted
    // rather than left to leak.
    if (actions->count() > 0) {
        layout->addLayout(actions);
    } else {
        delete actions;
    }

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("登录状态"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    const std::pair<const char*, std::function<void()>> own[] = {
        {"登录", [this] { log_in(); }},
        {"退出登录", [this] { log_out(); }},
        {"关闭", [this] { close(); }},
    };
    for (const auto& [label, slot] : own) {
        auto* b = new QPushButton(QString::fromUtf8(label), this);
        b->setObjectName(QString::fromUtf8(label));
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
        // The close button is left out of controls_ so it stays usable while a run is busy.
        if (std::string_view(label) != "关闭") {
            controls_.push_back(b);
        }
    }
    layout->addLayout(row);
    if (QPushButton* login = button(QStringLiteral("登录"))) {
        login->setDefault(true);
    }
    resize(420, sizeHint().height());
}

QLineEdit* LoginDialog::field(const QString& name) const {
    for (QLineEdit* line : lines_) {
        if (line && line->objectName() == name) {
            return line;
        }
    }
    return nullptr;
}

QPushButton* LoginDialog::button(const QString& name) const {
    // All buttons are direct children of the dialog, so the search stops at that level.
    return findChild<QPushButton*>(name, Qt::FindDirectChildrenOnly);
}

QString LoginDialog::status() const {
    return status_->text();
}

// Only line edits are saved, each named by the form field at the same index. The whole list goes
// to set_login_info for the source URL.
void LoginDialog::keep_values() {
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 0; i < form_.fields.size(); ++i) {
        if (lines_[i]) {
            values.emplace_back(form_.fields[i].name, to_text(lines_[i]->text()));
        }
    }
    runtime_->logins().set_login_info(source_->fields.url, std::move(values));
}

void LoginDialog::log_in() {
    run({}, QStringLiteral("正在登录……"));
}

// The index is checked before use. A URL action opens in the desktop browser, a blank action only
// reports that there is nothing to do, and any other action is passed to run.
void LoginDialog::run_button(std::size_t index) {
    if (index >= form_.fields.size() ||
        form_.fields[index].kind != legado::LoginField::Kind::button) {
        return;
    }
    const legado::LoginField& f = form_.fields[index];
    if (legado::login_action_is_url(f.action)) {
        QDesktopServices::openUrl(QUrl(from_text(f.action)));
        status_->setText(QStringLiteral("已在浏览器中打开：%1").arg(from_text(f.action)));
        return;
    }
    // An action made only of spaces, tabs or line breaks counts as blank.
    if (f.action.find_first_not_of(" \t\r\n") == std::string::npos) {
        status_->setText(QStringLiteral("“%1”没有要做的事").arg(from_text(f.name)));
        return;
    }
    run(f.action, QStringLiteral("正在执行“%1”……").arg(from_text(f.name)));
}

void LoginDialog::log_out() {
    // Logging out is ignored while a run is in progress.
    if (busy_) {
        return;
    }
    runtime_->logins().remove(source_->fields.url);
    for (QLineEdit* line : lines_) {
        if (line) {
            line->clear();
        }
    }
    status_->setText(QStringLiteral("已退出登录"));
}

void LoginDialog::run(const std::string& action, const QString& doing) {
    if (busy_) {
        return;
    }
    // The field values are stored before the background task starts.
    keep_values();
    set_busy(true);
    status_->setText(doing);
    // An empty action means the plain login, and it selects the status wording used when the run
    // ends.
    const bool login = action.empty();
    runner_.run(
        [runtime = runtime_, source = source_, action] {
            const auto done = runtime->engine().login(*source, action);
            // Cookies are saved whether or not the login succeeded.
            runtime->save_cookies();
            return done.ok() ? RunAnswer{true, done.value()}
                             : RunAnswer{false, done.failure().text()};
        },
        [this, login](const RunAnswer& answer) {
            set_busy(false);
            if (!answer.ok) {
                status_->setText((login ? QStringLiteral("登录失败：") : QStringLiteral("失败：")) +
                                 from_text(answer.text));
            } else if (answer.text.empty()) {
                status_->setText(login ? QStringLiteral("登录成功") : QStringLiteral("完成"));
            } else {
                status_->setText(from_text(answer.text));
            }
            // finished_run is emitted only after busy is cleared and the status is set.
            emit finished_run(answer.ok);
        });
}

void LoginDialog::set_busy(bool busy) {
    busy_ = busy;
    show_busy(this, controls_, busy);
}

} // namespace tovani::ui
