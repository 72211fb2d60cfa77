#pragma once
// 登录: the login form of a Legado source whose loginUi declares one. A line per text or
// password field (filled with what was kept), a button per loginUi button that runs its action,
// 登录 running the source's login() with the values, 退出登录 forgetting them. The values are
// kept for the user by the runtime's login store (0600) before each run, as the scripts read
// them from there.

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "legado/login_form.h"
#include "ui/background_runner.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tovani {
class LegadoRuntime;
namespace legado {
struct Source;
}
} // namespace tovani

namespace tovani::ui {

class LoginDialog final : public QDialog {
    Q_OBJECT
public:
    /// The form of `source`, run by `runtime`.
    LoginDialog(std::shared_ptr<LegadoRuntime> runtime,
                std::shared_ptr<const legado::Source> source, legado::LoginForm form,
                QWidget* parent = nullptr);

    /// The line of a text or password field, or null.
    QLineEdit* field(const QString& name) const;
    /// A button of the form (its name), 登录, 退出登录 or 关闭; null when there is none.
    QPushButton* button(const QString& name) const;
    /// Keeps the values and runs login().
    void log_in();
    /// Keeps the values and runs the action of the form's button `index` (of fields()).
    void run_button(std::size_t index);
    /// Forgets the values and the login header.
    void log_out();

    const std::vector<legado::LoginField>& fields() const { return form_.fields; }
    bool is_busy() const { return busy_; }
    QString status() const;

signals:
    /// A login or a button's action has ended; its answer is the status.
    void finished_run(bool ok);

private:
    void keep_values();
    void run(const std::string& action, const QString& doing);
    void set_busy(bool busy);

    std::shared_ptr<LegadoRuntime> runtime_;
    std::shared_ptr<const legado::Source> source_;
    legado::LoginForm form_;
    std::vector<QLineEdit*> lines_;  ///< per field; null for buttons
    std::vector<QWidget*> controls_; ///< off while a run is on
    QLabel* status_ = nullptr;
    bool busy_ = false;
    BackgroundRunner runner_{this};
};

} // namespace tovani::ui
