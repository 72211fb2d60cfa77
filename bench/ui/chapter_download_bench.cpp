// Drives the chapter window through the download of a 2000-chapter book from the demo sites:
// the list is fetched, "多线程下载" is pressed, the timer notices the end and the merge question
// is answered Yes. Checks that the progress label reached the end and that the merged book file
// holds every chapter, and reports the process's peak resident memory.

#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "demo/demo_sites.h"
#include "download/download_job.h"
#include "store/store.h"
#include "tests/support/demo_site_table.h"
#include "text/encoding.h"
#include "ui/app_state.h"
#include "ui/chapter_window.h"
#include "ui/fonts.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"

namespace {

using namespace tovani;

// This is the scale of the demo book, the row count the window must show, and the number of
// progress steps summed below. It is also the per-iteration count behind chapters_per_s.
constexpr int chapter_count = 2000;
// The same index selects the source in the window, builds the book link, and picks the expected
// chapter text in the file check.
constexpr int source = 7; // a GBK site over plain HTTP

QApplication& application() {
    // These statics stay alive as long as the application, because Qt requires argc and argv to
    // stay valid for the life of the QApplication.
    static int argc = 1;
    static char name[] = "ui_chapter_download_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> app = [] {
        // A platform the caller already chose is kept. Otherwise offscreen lets the window run
        // without a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // Settings and the shelf of the run's own, never the user's.
        static QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        // The environment is set before the application is constructed and is never changed
        // afterwards.
        auto a = std::make_unique<QApplication>(argc, argv);
        ui::install_font_substitutions();
        return a;
    }();
    return *app;
}

demo::DemoSites& demo_sites() {
    // The sites start once per process on free ports, and every iteration reuses them with the
    // 2000-chapter, 20000-byte book.
    static std::unique_ptr<demo::DemoSites> sites = [] {
        demo::DemoOptions options;
        options.free_ports = true;
        options.library.scale_chapters = chapter_count;
        options.library.scale_chapter_bytes = 20000; // pages of a realistic size
        return demo::DemoSites::start(options);
    }();
    return *sites;
}

// The prompter records every message shown. It answers Yes whenever Yes is among the buttons and
// Ok otherwise. questions counts the prompts that offered Yes; the benchmark expects exactly one,
// the merge question.
class AnswerYes final : public ui::Prompter {
public:
    QMessageBox::StandardButton prompt(QWidget*, const tovani::ui::Message& message,
                                       QMessageBox::StandardButtons buttons) override {
        shown.push_back(message);
        questions += buttons.testFlag(QMessageBox::Yes) ? 1 : 0;
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    }
    void open_folder(const QString&) override {}
    std::vector<tovani::ui::Message> shown;
    int questions = 0;
};

// The condition is tested before any wait, so one that already holds returns at once. Each qWait
// processes events for 20 ms, which lets the window's timers and signals run. The function returns
// false after timeout_ms elapse without the condition holding.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// Compares the book file with the expected chapters piece by piece, so the check itself does
// not hold the whole book in memory.
bool book_file_is_complete(const QString& path, const demo::DemoLibrary& library,
                           const demo::DemoBook& book) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Each chapter is expected in order as its name, CRLF, its text, and two CRLFs, all encoded in
    // GBK. A short read or any differing byte fails the check.
    for (int n = 1; n <= book.chapter_count; ++n) {
        // The book file is GBK, as the window writes it by default.
        const std::string piece(encode_text(library.chapter_name(book, n) + "\r\n" +
                                                library.expected_chapter_text(source, book, n) +
                                                "\r\n\r\n",
                                            TextEncoding::gbk)
                                    .bytes.view());
        const QByteArray read = file.read(static_cast<qint64>(piece.size()));
        if (read.size() != static_cast<qsizetype>(piece.size()) ||
            std::memcmp(read.constData(), piece.data(), piece.size()) != 0) {
            return false;
        }
    }
    // Bytes left after the last chapter also make the file incomplete.
    return file.atEnd();
}

void BM_ChapterWindowDownloadsAndMerges(benchmark::State& state) {
    application();
    demo::DemoSites& demo = demo_sites();
    const demo::DemoBook& book = demo.library().scale_book();

    // The expected final label comes from 2000 float additions of 0.05 rather than from 100. Float
    // rounding means the sum need not equal 100 exactly, and the label is compared as text.
    float sum = 0;
    for (int i = 0; i < chapter_count; ++i) {
        sum += static_cast<float>(100.0 / chapter_count);
    }
    const QString last_progress = ui::from_text(progress_text(sum));

    for (auto _ : state) {
        // Each iteration gets a fresh download folder, application state, prompter and window, so
        // no file or answer carries over.
        QTemporaryDir folder;
        ui::AppState app_state(tovani::test::demo_site_table(demo));
        // The trailing slash is part of the base that book_file_path builds on below.
        app_state.download_base = ui::to_text(folder.path() + QStringLiteral("/"));
        app_state.selected_source = source;
        app_state.book_link = demo.book_link(source, book.id);
        app_state.book_name = book.title;
        app_state.book_author = book.author;
        AnswerYes prompter;

        auto window = std::make_unique<ui::ChapterWindow>(app_state, prompter);
        window->show();
        // The benchmark waits up to 60 s for the list, then requires all 2000 rows before the
        // download.
        if (!wait_until([&] { return !window->is_loading(); }, 60000) ||
            window->row_count() != chapter_count) {
            state.SkipWithError("the chapter list did not load");
            return;
        }
        window->findChild<QComboBox*>(QStringLiteral("组合框1"))
            ->setCurrentText(QStringLiteral("30"));
        QString shown;
        // Both connections are made before start_download so no signal is missed. shown keeps only
        // the most recent progress text.
        QObject::connect(window.get(), &ui::ChapterWindow::progress_shown,
                         [&](const QString& text) { shown = text; });
        bool finished = false;
        QObject::connect(window.get(), &ui::ChapterWindow::download_finished,
                         [&] { finished = true; });
        window->start_download();
        if (!wait_until([&] { return finished; }, 600000)) {
            state.SkipWithError("the download did not finish");
            return;
        }
        // The checks, the file size and the window teardown below are left out of the measured
        // time.
        state.PauseTiming();
        const QString book_file =
            ui::from_text(book_file_path(app_state.download_base, book.title, book.author));
        if (shown != last_progress) {
            state.SkipWithError(("progress label ended on " + shown.toStdString()).c_str());
            return;
        }
        // More than one Yes-offering question, or none, fails the run even if the file is
        // complete.
        if (prompter.questions != 1 || !book_file_is_complete(book_file, demo.library(), book)) {
            state.SkipWithError("the merged book file is not complete");
            return;
        }
        // The file size is reported in MiB, that is bytes divided by 1048576.
        state.counters["book_file_mb"] = static_cast<double>(QFile(book_file).size()) / (1 << 20);
        window.reset();
        state.ResumeTiming();
    }
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB for the whole process.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // An iteration-invariant rate multiplies the value by the iterations and divides by elapsed
    // time, giving chapters per second.
    state.counters["chapters_per_s"] = benchmark::Counter(
        static_cast<double>(chapter_count), benchmark::Counter::kIsIterationInvariantRate);
}
// The benchmark uses wall-clock time because the thread mostly waits in the event loop, where CPU
// time would miss the download.
BENCHMARK(BM_ChapterWindowDownloadsAndMerges)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
