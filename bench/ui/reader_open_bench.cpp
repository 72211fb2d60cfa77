// The reader on a 5000-chapter EPUB written by the program: from the file's path to the first
// chapter on screen, as 打开书籍文件 does it (the book read and cut up, the window made and
// shown), once without and once with the chapter list beside the text (5000 rows).

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "demo/demo_library.h"
#include "ui/app_state.h"
#include "ui/fonts.h"
#include "ui/prompter.h"
#include "ui/reader_window.h"
#include "workflow/book_file_reader.h"
#include "workflow/book_output.h"

namespace {

using namespace tovani;
namespace fs = std::filesystem;

constexpr int chapters = 5000;

// Made once and never destroyed: at exit Qt's own statics go before a static QApplication would.
QApplication& application() {
    static int argc = 1;
    static char name[] = "ui_reader_open_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // Settings of the run's own, never the user's.
        static QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        auto* a = new QApplication(argc, argv);
        ui::set_up_application();
        return a;
    }();
    return *app;
}

// The scale book's chapters, as the demo sites would serve them.
class LibraryChapters final : public ChapterSource {
public:
    LibraryChapters() : library_(options()), book_(library_.scale_book()) {}
    int count() const override { return chapters; }
    std::string name(int n) const override { return library_.chapter_name(book_, n); }
    bool read(int n, BookChapter& c) override {
        c = {name(n), library_.expected_chapter_text(7, book_, n)};
        return true;
    }
    const demo::DemoBook& book() const { return book_; }

private:
    static demo::LibraryOptions options() {
        demo::LibraryOptions o;
        o.scale_chapters = chapters;
        o.scale_chapter_bytes = 20000; // a realistic chapter, as the other benchmarks use
        return o;
    }
    demo::DemoLibrary library_;
    const demo::DemoBook& book_;
};

// A folder of the run's own, gone at its end.
struct RunFolder {
    fs::path path = fs::temp_directory_path() / ("tovani-reader-bench-" + std::to_string(getpid()));
    RunFolder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~RunFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The EPUB, written once per run.
const std::string& epub_path() {
    static const RunFolder folder;
    static const std::string path = [] {
        const fs::path& dir = folder.path;
        LibraryChapters source;
        BookFormats formats;
        formats.txt = false;
        formats.epub = true;
        const BookFilesResult written = write_book_files(
            dir.string() + "/", {source.book().title, source.book().author, "tovani:bench", {}, 0},
            source, formats);
        return written.outcome.ok() && !written.files.empty() ? written.files[0] : std::string();
    }();
    return path;
}

class SilentPrompter final : public ui::Prompter {
public:
    QMessageBox::StandardButton prompt(QWidget*, const ui::Message&,
                                       QMessageBox::StandardButtons) override {
        return QMessageBox::Ok;
    }
};

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void open_reader(benchmark::State& state, bool with_list) {
    application();
    if (epub_path().empty()) {
        state.SkipWithError("the EPUB could not be written");
        return;
    }
    QSettings().setValue(QStringLiteral("reader/chapter_list"), with_list);
    ui::AppState app_state;
    SilentPrompter prompter;
    std::size_t shown = 0;
    for (auto _ : state) {
        Result<OpenedBook> book = open_book_file(epub_path());
        if (!book.ok()) {
            state.SkipWithError(book.outcome.reason.c_str());
            return;
        }
        auto reader = std::make_unique<ui::ReaderWindow>(
            app_state, prompter, std::make_shared<const OpenedBook>(std::move(book.value)));
        reader->show();
        if (!QTest::qWaitForWindowExposed(reader.get())) {
            state.SkipWithError("the reader was never shown");
            return;
        }
        QApplication::processEvents(); // the first paint of the chapter
        shown = reader->shown_text().size();
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
    }
    state.counters["chapter_bytes"] = static_cast<double>(shown);
    state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

void BM_ReaderOpensEpub(benchmark::State& state) {
    open_reader(state, false);
}
void BM_ReaderOpensEpubWithChapterList(benchmark::State& state) {
    open_reader(state, true);
}

} // namespace

BENCHMARK(BM_ReaderOpensEpub)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReaderOpensEpubWithChapterList)->Unit(benchmark::kMillisecond)->Iterations(5);
