/*
 * Shows one book's chapter list and runs its whole download. The constructor fetches the list on
 * the background runner and fills the rows. The download button builds a request from every row
 * and starts a BookDownload. Its events come back to the window's thread through a ProgressRelay:
 * progress moves the bar, the finished chapters lead to the merge question in
 * ask_about_book_files, and the end leads to end_download. A one-second timer redraws the rate and
 * the time left. The flags loading_, downloading_ and finishing_ keep one download per window.
 * Closing the window cancels the download and detaches the relay, so its late events are dropped.
 */
#include "ui/chapter_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>
#include <mutex>

#include "sources/book_details.h"
#include "sources/chapter_list.h"
#include "store/store.h"
#include "text/encoding.h"
#include "ui/app_state.h"
#include "ui/companion_window.h"
#include "ui/list_rows.h"
#include "ui/outcome_messages.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"
#include "ui/reader_window.h"
#include "ui/window_places.h"

namespace tovani::ui {
namespace {

// How many failed chapters the end-of-download message names before it says "……".
constexpr std::size_t failed_names_shown = 10;

} // namespace

// The prompter is held by reference, so it must outlive the question.
MessageBoxMergeQuestion::MessageBoxMergeQuestion(Prompter& prompter, QWidget* parent)
    : prompter_(prompter), parent_(parent) {}

// The summary goes unused: the answer is only the prompter's reply to one fixed question.
bool MessageBoxMergeQuestion::ask_merge(const DownloadSummary&) {
    return prompter_.ask(parent_,
                         ui_message("下载完毕，是否整合全部章节！", MessageIcon::question));
}

// What the download's threads tell reaches the window through here. A thread only stores the
// latest progress and posts one wake-up while none is pending, so it never waits for the window
// and a fast download does not flood the event queue; the other events are posted as they come.
// The window pointer is cleared before the window goes, so nothing reaches a closed window.
struct ChapterWindow::ProgressRelay {
    // Guards every field below; the download's threads and the window's thread both take it.
    std::mutex mutex;
    ChapterWindow* window = nullptr; // cleared before the window is destroyed
    // The newest progress, waiting for the window to read it when the queued wake-up runs.
    DownloadProgress latest;
    // True from posting a wake-up until that wake-up runs, so at most one is ever in the queue.
    bool posted = false;

    void deliver(const std::shared_ptr<ProgressRelay>& self, const DownloadProgress& progress) {
        std::lock_guard lock(mutex);
        // Reports from several threads can arrive out of order, so an older count never replaces a
        // newer one. Example: latest has finished 12 and a late report with 11 comes in; 12 stays.
        // An equal count does replace it, which lets the text change.
        if (progress.finished >= latest.finished) {
            latest = progress;
        }
        if (!posted && window != nullptr) {
            posted = true;
            ChapterWindow* target = window;
            // The queued call runs on the window's thread. The lambda holds `self`, which keeps
            // the relay alive while the call waits; Qt drops a queued functor whose context object
            // has been destroyed.
            QMetaObject::invokeMethod(
                target,
                [self, target] {
                    DownloadProgress shown;
                    {
                        // Clearing `posted` under the lock, before the copy, means a report that
                        // lands after this read posts a fresh wake-up rather than being lost.
                        std::lock_guard relay_lock(self->mutex);
                        self->posted = false;
                        shown = self->latest;
                    }
                    // This also fails once end_download or closeEvent has reset relay_ to null.
                    if (target->relay_ == self) { // not a finished download's late news
                        target->show_progress(shown);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    // Runs `act(window)` on the window's thread, if the window is still there then.
    template <class Act> void post(const std::shared_ptr<ProgressRelay>& self, Act act) {
        // The lock is held while posting, so detach cannot slip in between the check and the post.
        std::lock_guard lock(mutex);
        if (window == nullptr) {
            return;
        }
        ChapterWindow* target = window;
        QMetaObject::invokeMethod(
            target,
            [self, target, act = std::move(act)] {
                if (target->relay_ == self) {
                    act(*target);
                }
            },
            Qt::QueuedConnection);
    }

    // After this, deliver and post queue nothing new; calls that are already queued are filtered
    // by the relay_ == self check in their lambdas.
    void detach() {
        std::lock_guard lock(mutex);
        window = nullptr;
    }
};

// The book's link, name and author are copied from `state` here, so the window keeps its book
// after state changes.
ChapterWindow::ChapterWindow(AppState& state, Prompter& prompter, QWidget* parent, QWidget* opener)
    : QWidget(parent), state_(state), prompter_(prompter), book_link_(state.book_link),
      book_name_(state.book_name), book_author_(state.book_author),
      clock_(std::make_unique<QElapsedTimer>()) {
    setObjectName(QStringLiteral("章节窗口"));
    // The title names the book, so several chapter windows can be told apart.
    setWindowTitle(from_text(book_name_) + QStringLiteral("  ") + from_text(book_author_) +
                   QStringLiteral(" - Tovani小说下载器    By:Wexlo"));
    companion_ = new CompanionWindow(this, 120);

    list_ = make_report_list(this, {{QStringLiteral("序号"), 80},
                                    {QStringLiteral("章节名"), 380},
                                    {QStringLiteral("章节链接"), 200}});
    list_->setObjectName(QStringLiteral("超级列表框1"));
    list_->setMinimumHeight(100);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right-click anywhere in the list pops the menu at the cursor, whatever row is under it.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint&) { menu_->popup(QCursor::pos()); });

    path_label_ = new QLabel(QStringLiteral("下载地址："), this);
    path_label_->setObjectName(QStringLiteral("标签1"));
    path_label_->setFixedHeight(26);
    path_label_->setMinimumWidth(40);
    // Ignored width lets a long path be cut off instead of widening the window.
    path_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    path_label_->setTextFormat(Qt::PlainText);

    button_ = new QPushButton(QStringLiteral("多线程下载"), this);
    button_->setObjectName(QStringLiteral("按钮1"));
    button_->setFixedSize(120, 36);
    connect(button_, &QPushButton::clicked, this, &ChapterWindow::start_download);

    threads_label_ = new QLabel(QStringLiteral("线程数"), this);
    threads_label_->setObjectName(QStringLiteral("标签3"));
    threads_label_->setFixedSize(56, 36);

    threads_ = new QComboBox(this);
    threads_->setObjectName(QStringLiteral("组合框1"));
    threads_->setFixedSize(64, 24);
    threads_->addItems({QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"),
                        QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("50")});
    // Index 2 makes "15" the default; start_download reads the text as the thread count.
    threads_->setCurrentIndex(2);

    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName(QStringLiteral("取消"));
    cancel_->setFixedSize(64, 36);
    cancel_->setEnabled(false);
    connect(cancel_, &QPushButton::clicked, this, &ChapterWindow::cancel_download);

    progress_label_ = new QLabel(QStringLiteral("暂无下载"), this);
    progress_label_->setObjectName(QStringLiteral("标签2"));
    progress_label_->setFixedHeight(36);
    progress_label_->setMinimumWidth(170);
    progress_label_->setTextFormat(Qt::PlainText);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("进度条"));
    bar_->setFixedHeight(24);
    bar_->setMinimumWidth(60);
    // Range 0..1 at 0 shows an empty bar until start_download sets the range to the chapter count.
    bar_->setRange(0, 1);
    bar_->setValue(0);

    details_ = new QLabel(this);
    details_->setObjectName(QStringLiteral("进度详情"));
    details_->setFixedHeight(24);
    details_->setMinimumWidth(40);
    details_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    details_->setTextFormat(Qt::PlainText);

    // How the book files are made; the choices are remembered for the next book.
    QSettings settings;
    auto* formats_label = new QLabel(QStringLiteral("整合为"), this);
    formats_label->setFixedSize(52, 28);
    txt_ = new QCheckBox(QStringLiteral("TXT"), this);
    txt_->setObjectName(QStringLiteral("格式TXT"));
    txt_->setFixedSize(56, 28);
    // With nothing stored, TXT starts checked and EPUB unchecked.
    txt_->setChecked(settings.value(QStringLiteral("books/txt"), true).toBool());
    epub_ = new QCheckBox(QStringLiteral("EPUB"), this);
    epub_->setObjectName(QStringLiteral("格式EPUB"));
    epub_->setFixedSize(64, 28);
    epub_->setChecked(settings.value(QStringLiteral("books/epub"), false).toBool());
    encoding_ = new QComboBox(this);
    encoding_->setObjectName(QStringLiteral("编码"));
    encoding_->setFixedSize(96, 24);
    encoding_->addItem(QStringLiteral("GBK"), QStringLiteral("gbk"));
    encoding_->addItem(QStringLiteral("GB18030"), QStringLiteral("gb18030"));
    encoding_->addItem(QStringLiteral("UTF-8"), QStringLiteral("utf-8"));
    // findData gives -1 when no value is stored or the stored one matches no item; max with 0 then
    // picks the first item, GBK.
    encoding_->setCurrentIndex(
        std::max(0, encoding_->findData(settings.value(QStringLiteral("books/encoding")))));
    convert_ = new QComboBox(this);
    convert_->setObjectName(QStringLiteral("简繁"));
    convert_->setFixedSize(96, 24);
    convert_->addItem(QStringLiteral("不转换"), QString());
    convert_->addItem(QStringLiteral("繁转简"), QStringLiteral("t2s"));
    convert_->addItem(QStringLiteral("简转繁"), QStringLiteral("s2t"));
    // The same fallback picks 不转换, whose data is an empty string.
    convert_->setCurrentIndex(
        std::max(0, convert_->findData(settings.value(QStringLiteral("books/convert")))));
    folder_ = new QPushButton(QStringLiteral("下载位置…"), this);
    folder_->setObjectName(QStringLiteral("下载位置"));
    folder_->setFixedSize(100, 28);
    connect(folder_, &QPushButton::clicked, this, &ChapterWindow::choose_folder);
    // Every change is written to the settings at once, not only when a download starts.
    for (QCheckBox* box : {txt_, epub_}) {
        connect(box, &QCheckBox::toggled, this, [this] { remember_choices(); });
    }
    for (QComboBox* box : {encoding_, convert_}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { remember_choices(); });
    }

    // The list takes what the window gains; the rows under it keep the places and gaps they
    // always had, the progress bar stretching with the width.
    auto* downloads = new QHBoxLayout;
    downloads->setContentsMargins(0, 0, 4, 0);
    downloads->setSpacing(0);
    // Each pair is a control and the gap in pixels added before it.
    const std::pair<QWidget*, int> download_row[] = {{button_, 0},         {threads_label_, 4},
                                                     {threads_, 0},        {cancel_, 6},
                                                     {progress_label_, 6}, {bar_, 4}};
    for (const auto& [control, gap] : download_row) {
        downloads->addSpacing(gap);
        // Only the bar gets a stretch factor, so it alone takes extra width.
        downloads->addWidget(control, control == bar_ ? 1 : 0);
    }
    auto* formats = new QHBoxLayout;
    formats->setContentsMargins(4, 0, 4, 0);
    formats->setSpacing(0);
    const std::pair<QWidget*, int> formats_row[] = {
        {formats_label, 0}, {txt_, 0}, {epub_, 0}, {encoding_, 4}, {convert_, 6}, {folder_, 6}};
    for (const auto& [control, gap] : formats_row) {
        formats->addSpacing(gap);
        formats->addWidget(control);
    }
    formats->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    layout->addWidget(list_, 1); // from the left edge: the 序号 column shows whole
    auto* path_row = new QHBoxLayout;
    path_row->setContentsMargins(4, 0, 4, 0);
    path_row->addWidget(path_label_);
    layout->addLayout(path_row);
    layout->addSpacing(2);
    layout->addLayout(downloads);
    layout->addSpacing(2);
    auto* details_row = new QHBoxLayout;
    details_row->setContentsMargins(4, 0, 4, 0);
    details_row->addWidget(details_);
    layout->addLayout(details_row);
    layout->addSpacing(4);
    layout->addLayout(formats);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("时钟1"));
    // start_download passes the same interval again when it starts the timer.
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &ChapterWindow::show_pace);

    menu_ = new QMenu(QStringLiteral("菜单"), this);
    menu_->setObjectName(QStringLiteral("菜单"));
    connect(menu_->addAction(QStringLiteral("在线阅读")), &QAction::triggered, this,
            &ChapterWindow::open_reader);

    move(50, 50);
    resize(665, 466);
    place_window(this, opener);

    list_->clear();
    // With no source for the selected name, the window stays with an empty list and an enabled
    // button, and no message is shown.
    const BookSource* source = state_.sources.find(state_.selected_source);
    if (source == nullptr) {
        return;
    }
    // A copy, so later changes to state_.sources do not reach this window.
    source_ = *source;
    // loading_ makes start_download refuse until the list has arrived.
    loading_ = true;
    button_->setEnabled(false);
    list_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // The work lambda captures copies of the source and the link, not `this`.
    runner_.run([source = source_, link = book_link_] { return list_chapters(source, link); },
                [this](const ChapterListResult& result) {
                    std::vector<std::vector<std::string>> rows;
                    rows.reserve(result.chapters.size());
                    for (const ChapterEntry& c : result.chapters) {
                        // Each row is number, name and link; chapter_at renumbers from the row's
                        // position and never reads the first column.
                        rows.push_back({std::to_string(c.number), c.name, c.link});
                    }
                    append_rows(list_, rows);
                    loading_ = false;
                    button_->setEnabled(true);
                    list_->setEnabled(true);
                    unsetCursor();
                    // The rows are shown even when there is a message; when the message closes the
                    // window, close() follows the inform.
                    if (auto m = chapter_list_message(source_, result)) {
                        prompter_.inform(this, m->message);
                        if (m->closes_window) {
                            close();
                        }
                    }
                    // Emitted on every outcome, even after the window has closed itself.
                    emit chapters_loaded();
                });
}

// The relay is detached first, so the cancelled download's later events reach nothing.
ChapterWindow::~ChapterWindow() {
    if (relay_) {
        relay_->detach();
    }
    if (download_) {
        // Its thread keeps what it needs and ends soon after the cancel.
        download_->cancel();
        // Taken off the app's list so the app no longer counts it among running downloads.
        std::erase(state_.downloads, download_);
    }
}

void ChapterWindow::closeEvent(QCloseEvent* event) {
    // Stopped first, so no pace update runs while the download is being torn down.
    timer_->stop();
    // A download cut short is neither reported nor merged; what it saved stays, on the shelf
    // too, and the next download of the book resumes it.
    if (download_ != nullptr) {
        download_->cancel();
        std::erase(state_.downloads, download_);
        // Once download_ and relay_ are reset, the download's finished event fails the relay check
        // and end_download never runs for it.
        download_.reset();
    }
    if (relay_) {
        relay_->detach();
        relay_.reset();
    }
    remember_window_place(this);
    QWidget::closeEvent(event);
}

int ChapterWindow::row_count() const {
    return list_->topLevelItemCount();
}

int ChapterWindow::selected_row() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // -1 when nothing is selected; with several rows selected, the first selected item counts.
    return selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.front());
}

void ChapterWindow::select_row(int row) {
    // topLevelItem gives null for a row out of range, and then nothing is selected.
    if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
        list_->setCurrentItem(item);
        list_->scrollToItem(item);
    }
}

ChapterEntry ChapterWindow::chapter_at(int row) const {
    ChapterEntry entry;
    if (row >= 0 && row < row_count()) {
        // The number is the row's position plus one, so row 0 is chapter 1; a row out of range
        // leaves the entry at its defaults.
        entry.number = row + 1;
        entry.name = cell_text(list_, row, 1);
        entry.link = cell_text(list_, row, 2);
    }
    return entry;
}

BookFormats ChapterWindow::chosen_formats() const {
    BookFormats f;
    f.txt = txt_->isChecked();
    f.epub = epub_->isChecked();
    // Example: both boxes unchecked gives TXT only, without changing the check boxes.
    if (!f.any()) {
        f.txt = true; // joining always makes a book file
    }
    // An encoding name that encoding_named does not know falls back to GBK.
    f.encoding = encoding_named(encoding_->currentData().toString().toStdString())
                     .value_or(TextEncoding::gbk);
    f.convert = conversion_named(convert_->currentData().toString().toStdString());
    return f;
}

void ChapterWindow::remember_choices() const {
    QSettings settings;
    settings.setValue(QStringLiteral("books/txt"), txt_->isChecked());
    settings.setValue(QStringLiteral("books/epub"), epub_->isChecked());
    settings.setValue(QStringLiteral("books/encoding"), encoding_->currentData());
    settings.setValue(QStringLiteral("books/convert"), convert_->currentData());
}

void ChapterWindow::choose_folder() {
    // The dialog opens at the chosen base folder, or at the desktop when none is chosen.
    const QString start = from_text(chosen_or_desktop(state_.download_base));
    const QString chosen =
        prompter_.choose_folder(this, QStringLiteral("选择下载位置（其中会建“小说下载”）"), start);
    if (chosen.isEmpty()) {
        return;
    }
    // Stored as an absolute path ending in "/", both in the app state and in the settings.
    state_.download_base = to_text(QDir(chosen).absolutePath() + QStringLiteral("/"));
    QSettings().setValue(QStringLiteral("books/base_folder"), from_text(state_.download_base));
    path_label_->setText(QStringLiteral("下载地址：") +
                         from_text(download_folder(state_.download_base)));
}

void ChapterWindow::start_download() {
    // It also refuses while the list is loading or while the end of a download is being written.
    if (download_ != nullptr || loading_ || finishing_) {
        return; // one download per window at a time
    }
    // Disabled at once; it comes back only on an empty list here or in end_download.
    button_->setEnabled(false);
    const int total = row_count();
    if (total < 1) {
        button_->setEnabled(true);
        prompter_.inform(this, ui_message("未找到章节信息！", MessageIcon::error));
        return;
    }

    BookDownloadRequest request;
    request.source = source_;
    request.link = book_link_;
    request.name = book_name_;
    request.author = book_author_;
    request.chapters.reserve(static_cast<std::size_t>(total));
    // Every row goes into the request, in list order.
    for (int row = 0; row < total; ++row) {
        request.chapters.push_back(chapter_at(row));
    }
    request.formats = chosen_formats();
    // With ask, the book files are made only after the window answers through make_book_files in
    // ask_about_book_files.
    request.book_files = BookFiles::ask;
    // Example: "15" becomes 15 threads.
    request.thread_count = threads_->currentText().toInt();
    request.base_folder = state_.download_base;
    request.gates = state_.gates;
    remember_choices();

    // A fresh relay for each download; queued calls from an earlier relay fail the relay_ == self
    // check.
    relay_ = std::make_shared<ProgressRelay>();
    relay_->window = this;
    BookDownloadEvents events;
    // Each handler holds the relay by shared_ptr, keeping it alive in the download's threads after
    // the window drops its own.
    events.progress = [relay = relay_](const DownloadProgress& p) { relay->deliver(relay, p); };
    events.resolved = [relay = relay_](const ResolvedBook& book) {
        relay->post(relay, [book](ChapterWindow& w) {
            w.path_label_->setText(QStringLiteral("下载路径：") + from_text(book.folder));
        });
    };
    events.downloaded = [relay = relay_](const DownloadSummary& summary) {
        relay->post(relay, [summary](ChapterWindow& w) { w.ask_about_book_files(summary); });
    };
    events.finished = [relay = relay_](const BookDownloadEnd& end) {
        relay->post(relay, [end](ChapterWindow& w) { w.end_download(end); });
    };
    download_ = BookDownload::start(std::move(request), std::move(events));
    // Listed in the app state so it can be found by the app while it runs.
    state_.downloads.push_back(download_);

    state_.chapter_total = total;
    // Example: 200 chapters give a step of 0.5 percent per chapter.
    state_.progress_step = static_cast<float>(100.0 / total);
    state_.progress_percent = 0;
    bar_->setRange(0, total);
    bar_->setValue(0);
    details_->setText(QStringLiteral("0/%1 章").arg(total));
    cancel_->setEnabled(true);
    // Restarted for each download, so the rate covers only this download's time.
    clock_->start();
    downloading_ = true;
    timer_->start(1000); // the rate and the time left are shown again every second
}

void ChapterWindow::show_progress(const DownloadProgress& progress) {
    // Kept so the timer's show_pace can redraw between reports.
    last_progress_ = progress;
    state_.progress_percent = progress.percent;
    const QString text = from_text(progress.text);
    progress_label_->setText(text);
    bar_->setValue(progress.finished);
    show_pace();
    emit progress_shown(text);
}

void ChapterWindow::show_pace() {
    const DownloadProgress& progress = last_progress_;
    // Before the clock is first started it is invalid, and zero seconds are used.
    const double seconds = clock_->isValid() ? clock_->elapsed() / 1000.0 : 0;
    const DownloadPace pace = download_pace(progress, seconds);
    QString details = QStringLiteral("%1/%2 章").arg(progress.finished).arg(progress.total);
    // The rate appears only when positive, and the time left only with it. Example: "12/200 章  2.5
    // 章/秒  剩余 … 失败 0".
    if (pace.rate > 0) {
        details += QStringLiteral("  %1 章/秒").arg(pace.rate, 0, 'f', 1);
        if (pace.seconds_left > 0) {
            details += QStringLiteral("  剩余 ") +
                       QString::fromStdString(duration_text(pace.seconds_left));
        }
    }
    details += QStringLiteral("  失败 %1").arg(progress.failed);
    details_->setText(details);
}

void ChapterWindow::cancel_download() {
    // No-op without a download or once it is already stopping or past its chapters.
    if (download_ == nullptr || !downloading_) {
        return;
    }
    download_->cancel(); // its end comes with the counts that are true
    downloading_ = false;
    timer_->stop();
    // download_ is kept; end_download clears it when the download reports its end.
    cancel_->setEnabled(false);
    progress_label_->setText(QStringLiteral("正在停止……"));
}

void ChapterWindow::ask_about_book_files(const DownloadSummary& summary) {
    // Runs when the chapters are done; the download can no longer be cancelled from here.
    downloading_ = false;
    timer_->stop();
    cancel_->setEnabled(false);
    if (summary.stopped_by_site) {
        // The count includes skipped chapters, as end_download's counts do.
        prompter_.inform(this, Message{std::string("网站拒绝下载（") + summary.site_reason +
                                           std::string("），为免打扰网站已提前停止。已下载的") +
                                           std::to_string(summary.downloaded + summary.skipped) +
                                           "章保留着，稍后再点“多线程下载”会接着下载。",
                                       MessageIcon::error, "系统提示"});
    }
    if (!summary.failed.empty()) {
        std::string text =
            std::string("有") + std::to_string(summary.failed.size()) + "个章节下载失败：";
        // At most failed_names_shown names. Example: 13 failures list 10 names and then "……".
        for (std::size_t i = 0; i < summary.failed.size() && i < failed_names_shown; ++i) {
            text += "\n" + summary.failed[i].name;
        }
        if (summary.failed.size() > failed_names_shown) {
            text += "\n……";
        }
        prompter_.inform(this, Message{text, MessageIcon::error, "系统提示"});
    }
    // The merge question comes even after a site stop or failures; end_download later refuses to
    // merge an incomplete book.
    MessageBoxMergeQuestion question(prompter_, this);
    const bool merge = question.ask_merge(summary);
    asked_merge_ = merge;
    // finishing_ keeps start_download refusing until end_download clears it.
    finishing_ = true;
    setCursor(Qt::BusyCursor);
    details_->setText(merge ? QStringLiteral("正在整合……") : QStringLiteral("正在记入书架……"));
    if (download_) {
        // The end arrives later as the finished event, which the relay turns into end_download.
        download_->make_book_files(merge);
    }
}

void ChapterWindow::end_download(const BookDownloadEnd& end) {
    const DownloadSummary& summary = end.summary;
    // The download leaves the app's list and the relay is detached, so any further news from it is
    // ignored.
    std::erase(state_.downloads, download_);
    download_.reset();
    if (relay_) {
        relay_->detach();
        relay_.reset();
    }
    // Read before clearing, so the next download starts without an answer.
    const bool merge = asked_merge_;
    asked_merge_ = false;
    downloading_ = false;
    finishing_ = false;
    timer_->stop();
    button_->setEnabled(true);
    cancel_->setEnabled(false);
    unsetCursor();
    // The counts that are true, whatever happened.
    if (summary.total > 0) {
        // Skipped chapters count as saved. Example: total 200, downloaded 150, skipped 40, 10
        // failed gives "190/200 章  失败 10".
        const int saved = summary.downloaded + summary.skipped;
        bar_->setRange(0, summary.total);
        bar_->setValue(saved);
        details_->setText(QStringLiteral("%1/%2 章  失败 %3")
                              .arg(saved)
                              .arg(summary.total)
                              .arg(static_cast<int>(summary.failed.size())));
    } else {
        details_->clear();
    }
    // A cancelled download reports only what was kept and shows no merge or shelf message.
    if (summary.cancelled) {
        progress_label_->setText(QStringLiteral("已取消"));
        prompter_.inform(this, Message{std::string("已取消下载：已下载的") +
                                           std::to_string(summary.downloaded + summary.skipped) +
                                           std::string("章保留在") + end.book.folder +
                                           "，再次点“多线程下载”会接着下载。",
                                       MessageIcon::information, "系统提示"});
        emit download_finished();
        return;
    }
    if (summary.total == 0) {
        // The download never began: its folder could not be written, or the list was empty.
        progress_label_->setText(QStringLiteral("暂无下载"));
        // A no_match outcome gets the fixed text; any other kind shows the outcome's own reason.
        prompter_.inform(this, Message{end.outcome.kind == OutcomeKind::no_match
                                           ? std::string("未找到章节信息！")
                                           : end.outcome.reason,
                                       MessageIcon::error, "系统提示"});
        emit download_finished();
        return;
    }
    progress_label_->setText(summary.complete() ? QStringLiteral("下载完成")
                                                : QStringLiteral("下载结束，有章节未下载"));
    // Only one of these three messages is shown: incomplete book, files not made, or the list of
    // files made.
    if (merge && !summary.complete()) {
        prompter_.inform(this, ui_message("还有章节没有下载成功，暂不整合：再点“多线程下载”"
                                          "补齐后即可整合。",
                                          MessageIcon::error));
    } else if (merge && !end.files_made) {
        // An empty reason falls back to the fixed text.
        prompter_.inform(this, Message{end.files.outcome.reason.empty() ? "章节整合错误！"
                                                                        : end.files.outcome.reason,
                                       MessageIcon::error, "系统提示"});
    } else if (merge) {
        std::string text = "整合完毕，书籍文件：";
        for (const std::string& file : end.files.files) {
            text += "\n" + file;
        }
        if (end.cover == CoverFetch::State::not_an_image) {
            text += "\n\n网站的封面不是可用的图片，电子书没有封面。";
        } else if (end.cover == CoverFetch::State::unreachable) {
            text += "\n\n封面无法下载，电子书没有封面。";
        }
        // Shown only when some characters were replaced.
        if (end.files.replaced > 0) {
            text += "\n\nGBK 编码无法容纳的 " + std::to_string(end.files.replaced) +
                    " 个字符已写成“?”；选 GB18030、UTF-8 或 EPUB 可保留全部文字。";
        }
        const std::string base = chosen_or_desktop(state_.download_base);
        // True when the extra button was chosen; the folder opened is the download folder under
        // the base, not the book's own folder.
        if (prompter_.inform_with_action(this, Message{text, MessageIcon::information, "系统提示"},
                                         QStringLiteral("打开文件夹"))) {
            prompter_.open_folder(from_text(download_folder(base)));
        }
    }
    // A shelf failure is reported whether or not the chapters were merged.
    if (!end.shelf.ok()) {
        prompter_.inform(
            this, Message{"书没有记入书架：" + end.shelf.reason, MessageIcon::error, "系统提示"});
    }
    emit download_finished();
}

ReaderWindow* ChapterWindow::open_reader() {
    // Parented to this window and deleted when it closes.
    auto* reader = new ReaderWindow(state_, prompter_, this);
    reader->setAttribute(Qt::WA_DeleteOnClose);
    reader->show();
    emit reader_opened(reader);
    return reader;
}

} // namespace tovani::ui
