// `tovani login`: logs in to a Legado source whose loginUi is a form. Asks for each field on
// the terminal (passwords without echo) or reads them as lines of standard input, keeps them
// for the user (0600, in the configuration folder), then runs the source's login(). The values are
// never printed.

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"
#include "legado/login_form.h"
#include "sources/legado_operations.h"
#include "sources/legado_runtime.h"
#include "text/safe_text.h"

namespace tovani::cli {
namespace {

// Terminal echo off while it lives, when standard input is a terminal.
class EchoOff {
public:
    EchoOff() {
        if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    termios saved_{};
    bool active_ = false;
};

// One line of standard input without its line end; nullopt at its end.
std::optional<std::string> read_line(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace

int login_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    const BookSource* source = pick_source(table, o, io);
    if (!source) {
        return exit_usage;
    }
    const std::string label = terminal_text(source_label(*source));
    if (!source->legado) {
        io.err << "tovani login: " << label << " is a rule file; only Legado sources log in\n";
        return exit_usage;
    }
    LegadoRuntime& runtime = *source->legado->runtime;
    std::string error;
    const auto legado_source = runtime.source(source->legado->entry.id, &error);
    if (!legado_source) {
        io.err << "tovani login: " << terminal_text(error) << "\n";
        return exit_no_match;
    }
    const std::string& key = legado_source->fields.url;
    if (o.logout) {
        runtime.logins().remove(key);
        io.err << "已退出 " << label << " 的登录。\n";
        return exit_ok;
    }
    const legado::LoginForm form = legado::login_form(legado_source->fields.login_ui);
    if (!form.error.empty()) {
        io.err << "tovani login: " << label << ": " << terminal_text(form.error) << "\n";
        return exit_layout_changed;
    }
    std::vector<std::pair<std::string, std::string>> values;
    bool asked = false;
    for (const legado::LoginField& field : form.fields) {
        if (field.kind == legado::LoginField::Kind::button) {
            continue;
        }
        if (!asked) {
            io.err << label << " 的登录表单：\n";
            asked = true;
        }
        io.err << terminal_text(field.name) << "：" << std::flush;
        std::optional<std::string> value;
        if (field.kind == legado::LoginField::Kind::password) {
            const EchoOff quiet;
            value = read_line(std::cin);
            if (quiet.active()) {
                io.err << "\n"; // the Enter that was not echoed
            }
        } else {
            value = read_line(std::cin);
        }
        if (value && isatty(STDIN_FILENO) != 1) {
            io.err << "\n"; // the answer came from a pipe or a file, not typed
        }
        if (!value) {
            io.err << "\ntovani login: standard input ended before " << terminal_text(field.name)
                   << " was given; nothing was kept\n";
            return exit_usage;
        }
        values.emplace_back(field.name, std::move(*value));
    }
    if (!asked && legado_source->fields.login_url.empty()) {
        io.err << "tovani login: " << label << " has no login\n";
        return exit_usage;
    }
    if (asked) {
        runtime.logins().set_login_info(key, std::move(values));
    }
    const auto done = runtime.engine().login(*legado_source);
    runtime.save_cookies(); // a login may set cookies too
    if (!done.ok()) {
        return report_failure(io, *source, legado_outcome(done.failure(), LegadoStep::details));
    }
    io.out << (done.value().empty() ? std::string("登录成功") : terminal_text(done.value()))
           << "\n";
    return exit_ok;
}

} // namespace tovani::cli
