/*
 * Builds the one QApplication the UI tests share and implements the helpers the header declares. A
 * gtest global environment points Qt's config and data folders at a temporary home, creates the
 * application before any test and deletes leftover windows before destroying it. RecordingPrompter
 * logs each message box and answers from its queues. demo_sites starts the demo servers on first
 * use, and StateOnDemo builds an AppState on them after clearing saved settings and the shelf
 * database.
 */
#include "ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

#include "shelf/shelf.h"
#include "store/chapter_files.h"
#include "tests/support/demo_site_table.h"
#include "text/encoding.h"
#include "ui/fonts.h"
#include "ui/qt_text.h"

namespace tovani::ui::test {
namespace {

// One QApplication for the whole test program, on the offscreen platform unless the run asks
// for another (the click-through test runs under Xvfb).
class QtEnvironment final : public ::testing::Environment {
public:
    // The platform is chosen before the QApplication exists because Qt picks its platform plugin
    // when the application is constructed.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // Settings, rule files and the shelf of the tests' own, never the user's.
        qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/data")).toUtf8());
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Without this, closing a test's last window would make the application quit.
        QApplication::setQuitOnLastWindowClosed(false);
        set_up_application();
    }
    void TearDown() override {
        // Widgets are deleted while the QApplication still exists; deleting them after it is gone
        // is not allowed.
        delete_windows();
        app_.reset();
    }

private:
    // QApplication keeps references to argc and argv, so they live as members for as long as app_.
    int argc_ = 1;
    char name_[16] = "tovani-ui-test";
    char* argv_[2] = {name_, nullptr};
    QTemporaryDir home_;
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation so gtest runs SetUp before the first test; gtest owns
// the object.
[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

QMessageBox::StandardButton RecordingPrompter::prompt(QWidget*, const Message& message,
                                                      QMessageBox::StandardButtons buttons) {
    messages.push_back(
        {from_text(message.text), message.icon, from_text(message.title), buttons, {}});
    // Only a box offering Yes takes an answer; with answers {false}, two such boxes get No and
    // then Yes. Any other box gets Ok.
    if (buttons.testFlag(QMessageBox::Yes)) {
        bool yes = true;
        if (!answers.empty()) {
            yes = answers.front();
            answers.pop_front();
        }
        return yes ? QMessageBox::Yes : QMessageBox::No;
    }
    return QMessageBox::Ok;
}

bool RecordingPrompter::inform_with_action(QWidget*, const Message& message,
                                           const QString& action) {
    messages.push_back(
        {from_text(message.text), message.icon, from_text(message.title), QMessageBox::Ok, action});
    // An empty queue means the extra button was not chosen.
    bool chosen = false;
    if (!action_answers.empty()) {
        chosen = action_answers.front();
        action_answers.pop_front();
    }
    return chosen;
}

void RecordingPrompter::open_folder(const QString& folder) {
    opened_folders << folder;
}

QString RecordingPrompter::choose_folder(QWidget*, const QString&, const QString&) {
    return folder_answer;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    // done() is checked before the clock, so a condition that already holds returns true at once.
    // Otherwise it polls every 10 ms while events are processed.
    while (!done()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

QString q(const std::string& text) {
    return from_text(text);
}

demo::DemoSites& demo_sites() {
    // This function-local static is started on the first call only. On failure the program aborts,
    // since later calls would have no sites to return.
    static const std::unique_ptr<demo::DemoSites> sites = [] {
        demo::DemoOptions options;
        options.free_ports = true;
        options.library.scale_chapters = 120;
        std::string error;
        auto started = demo::DemoSites::start(options, &error);
        if (!started) {
            ADD_FAILURE() << "demo sites did not start: " << error;
            std::abort();
        }
        return started;
    }();
    return *sites;
}

SourceTable demo_site_table() {
    return tovani::test::demo_site_table(demo_sites());
}

StateOnDemo::StateOnDemo() : state(std::make_unique<AppState>(demo_site_table())) {
    // Each test starts from no remembered settings and an empty shelf.
    QSettings().clear();
    // The empty suffix removes the database itself; the other two remove its WAL and shared-memory
    // files.
    for (const char* part : {"", "-wal", "-shm"}) {
        QFile::remove(QString::fromStdString(Shelf::default_path() + part));
    }
    state->download_base = to_text(folder.path() + QStringLiteral("/"));
}

QString StateOnDemo::download_folder() const {
    return folder.path() + QStringLiteral("/小说下载");
}

void delete_windows() {
    // Windows are collected first because deleting one can delete others. The QPointer then reads
    // null, and deleting null does nothing.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->parentWidget() == nullptr) {
            windows.append(w);
        }
    }
    for (const QPointer<QWidget>& w : windows) {
        delete w.data();
    }
}

std::string read_bytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string read_chapter_text(const QString& path) {
    return chapter_file_text(read_bytes(path));
}

std::string gbk_bytes(std::string_view text) {
    return std::string(encode_text(text, TextEncoding::gbk).bytes.view());
}

} // namespace tovani::ui::test
