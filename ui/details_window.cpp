/*
 * Shows one book's details on a single coloured panel: cover, facts, description and three action
 * buttons. The constructor copies the details from the state once, lays everything out and starts
 * a background fetch of the cover. The action buttons only re-emit their clicks as signals, so the
 * opener decides what they do, and it reports back through show_status. cover_pending_ stays true
 * from construction until the runner's callback has set the picture, if there is one, and emitted
 * cover_loaded. Closing by the frame or by a left click on the close picture stores the window's
 * place first.
 */
#include "ui/details_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include "http/fetch.h"
#include "ui/app_state.h"
#include "ui/fonts.h"
#include "ui/qt_text.h"
#include "ui/window_places.h"
#include "workflow/book_output.h"

namespace tovani::ui {
namespace {

const QColor panel_colour(128, 128, 255);
const QSize cover_size(140, 170);

} // namespace

// The lambda builds the pixmap once, on the first call, as a function-local static. Every caller
// gets the same pixmap by reference, and the 25 x 25 close label scales it down.
const QPixmap& close_picture() {
    static const QPixmap picture = [] {
        QPixmap pixmap(256, 256);
        pixmap.fill(QColor(220, 30, 30));
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 36, Qt::SolidLine, Qt::RoundCap));
        // The two diagonals start 64 pixels in from each corner to form the cross; round caps and
        // antialiasing keep the ends smooth once the picture is scaled down.
        p.drawLine(64, 64, 192, 192);
        p.drawLine(192, 64, 64, 192);
        return pixmap;
    }();
    return picture;
}

// The cover at `url`, fetched as its source fetches its pages (its certificate checked unless
// the user trusts the source); a null image when there is none.
QImage cover_image(const std::optional<BookSource>& source, const std::string& url) {
    // An empty address skips the network and returns a null image, which the window treats as no
    // cover.
    if (url.empty()) {
        return {};
    }
    std::string bytes;
    // With a known source, the source's own cover fetch is used. Without one, a bare page fetch is
    // made with the default headers turned off.
    if (source) {
        bytes = fetch_cover(*source, url).bytes;
    } else {
        FetchPageArgs args;
        args.add_default_headers = false;
        bytes = fetch_page(url, args);
    }
    QImage image;
    // Empty bytes leave the image null, and loadFromData also leaves it null when the bytes do not
    // decode, so every failure reaches the caller as a null image.
    if (!bytes.empty()) {
        image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                           static_cast<int>(bytes.size()));
    }
    return image;
}

// details_ is a copy, so later changes to the state do not reach a window that is already open.
DetailsWindow::DetailsWindow(const AppState& state, QWidget* parent)
    : QWidget(parent, Qt::Window), details_(state.details()) {
    setObjectName(QStringLiteral("详情窗口"));
    setWindowTitle(from_text(details_.title));

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("panel"));
    panel_->setAutoFillBackground(true);
    // Autofill with the palette's Window colour paints the whole panel behind every child.
    QPalette palette = panel_->palette();
    palette.setColor(QPalette::Window, panel_colour);
    panel_->setPalette(palette);
    // The outer layout has no margins, so the coloured panel fills the window edge to edge.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel_);

    cover_ = new QLabel(panel_);
    cover_->setObjectName(QStringLiteral("cover"));
    cover_->setFixedSize(cover_size);
    cover_->setScaledContents(true);

    // The facts beside the cover: headings in the first column, texts in the second, 30 pixels
    // apart as they always were.
    auto* facts = new QGridLayout;
    facts->setContentsMargins(0, 16, 0, 0);
    facts->setHorizontalSpacing(6);
    facts->setVerticalSpacing(0);
    // The title spans both columns of row 0, and the facts start at row 1.
    QLabel* title = add_label(from_text(details_.title), "title");
    title->setFixedHeight(40);
    facts->addWidget(title, 0, 0, 1, 2);
    struct Fact {
        const char* heading_name;
        const char* heading;
        const char* name;
        QString text;
    };
    // Each entry gives the heading label's object name, its text, the value label's object name
    // and the value text; the object names are what findChild and other lookups use.
    const Fact rows[] = {
        {"author_heading", "作者：", "author", from_text(details_.author)},
        {"update_heading", "更新：", "update_time", from_text(details_.update_time)},
        {"status_heading", "状态：", "status", from_text(details_.status)},
        {"latest_heading", "最新章节：", "latest_chapter", from_text(details_.latest_chapter)},
    };
    int row = 1;
    for (const Fact& fact : rows) {
        QLabel* heading = add_label(QString::fromUtf8(fact.heading), fact.heading_name);
        QLabel* text = add_label(fact.text, fact.name);
        // Long texts are cut at the window's edge; the tip shows them whole.
        text->setToolTip(fact.text);
        text->setMinimumWidth(40);
        // With an Ignored horizontal policy the label can shrink below its text width instead of
        // widening the window; the minimum of 40 keeps part of it visible.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        for (QLabel* l : {heading, text}) {
            l->setFixedHeight(30);
        }
        facts->addWidget(heading, row, 0);
        facts->addWidget(text, row, 1);
        ++row;
    }
    // Column 1 takes all spare width. The stretch on the row after the last fact (row 5) pushes
    // the four facts up under the title.
    facts->setColumnStretch(1, 1);
    facts->setRowStretch(row, 1);

    close_ = new QLabel(panel_);
    close_->setObjectName(QStringLiteral("close"));
    close_->setFixedSize(25, 25);
    close_->setScaledContents(true);
    close_->setPixmap(close_picture());
    // A QLabel has no clicked signal, so the window filters the label's events itself; see
    // eventFilter.
    close_->installEventFilter(this);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 0, 0, 0);
    top->setSpacing(12);
    auto* cover_column = new QVBoxLayout;
    cover_column->setContentsMargins(0, 24, 0, 0);
    cover_column->addWidget(cover_);
    top->addLayout(cover_column);
    top->addLayout(facts, 1);
    top->addWidget(close_, 0, Qt::AlignTop);

    // This label is only a child of the panel here. It is put into the lower layout further down,
    // found again by its object name.
    add_label(QStringLiteral("内容简介："), "description_heading")->setFixedHeight(40);

    description_ = new QPlainTextEdit(panel_);
    description_->setObjectName(QStringLiteral("description"));
    description_->setReadOnly(true);
    description_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    description_->setMinimumHeight(60);
    QFont font = hei_font(12);
    // Setting a pixel size replaces the point size that hei_font gave, so the text is 19 pixels
    // high.
    font.setPixelSize(19);
    description_->setFont(font);
    QPalette text_palette = description_->palette();
    // The text area's Base colour matches the panel, so it reads as part of it.
    text_palette.setColor(QPalette::Base, panel_colour);
    description_->setPalette(text_palette);
    description_->setPlainText(from_text(details_.description));

    // What can be done with the book, without going back to the search window.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    const std::pair<const char*, const char*> buttons[] = {
        {"阅读", "read"}, {"下载", "download"}, {"加入书架", "shelve"}};
    for (const auto& [text, name] : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(text), panel_);
        button->setObjectName(QString::fromLatin1(name));
        actions->addWidget(button);
    }
    status_ = add_label(QString(), "action_status");
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    actions->addWidget(status_, 1);
    // The buttons made in the loop are found by their object names; each connection only forwards
    // the click to a signal.
    connect(panel_->findChild<QPushButton*>(QStringLiteral("read")), &QPushButton::clicked, this,
            &DetailsWindow::read_requested);
    connect(panel_->findChild<QPushButton*>(QStringLiteral("download")), &QPushButton::clicked,
            this, &DetailsWindow::download_requested);
    connect(panel_->findChild<QPushButton*>(QStringLiteral("shelve")), &QPushButton::clicked, this,
            &DetailsWindow::shelve_requested);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(top);
    column->addSpacing(6);
    auto* lower = new QVBoxLayout;
    lower->setContentsMargins(10, 0, 5, 10);
    lower->setSpacing(0);
    lower->addWidget(panel_->findChild<QLabel*>(QStringLiteral("description_heading")));
    lower->addWidget(description_, 1);
    lower->addSpacing(8);
    lower->addLayout(actions);
    column->addLayout(lower, 1);

    move(50, 50);
    resize(525, 440);
    place_window(this);

    // The flag is set before the fetch starts, so cover_pending() is true from the end of
    // construction until the callback runs.
    cover_pending_ = true;
    std::optional<BookSource> source;
    // The selected source is copied into an optional that the background task owns. When the id is
    // not found, cover_image falls back to a plain fetch.
    if (const BookSource* s = state.sources.find(state.selected_source)) {
        source = *s;
    }
    // The first lambda runs in the background and holds only copies of the source and the URL. The
    // second receives the image and is the one that touches widgets.
    runner_.run(
        [source = std::move(source), url = details_.cover_url] { return cover_image(source, url); },
        [this](const QImage& image) {
            // A null image leaves the label empty, but the flag is still cleared and cover_loaded
            // still emitted, so anything waiting hears the end either way.
            if (!image.isNull()) {
                // The image is scaled to exactly 140 x 170, ignoring its aspect ratio, to match
                // the label's fixed size.
                cover_->setPixmap(QPixmap::fromImage(
                    image.scaled(cover_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
            }
            cover_pending_ = false;
            emit cover_loaded();
        });
}

DetailsWindow::~DetailsWindow() = default;

// Every label made here is a child of the panel, with a Latin-1 object name.
QLabel* DetailsWindow::add_label(const QString& text, const char* name) {
    auto* label = new QLabel(text, panel_);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText); // site texts are never markup
    return label;
}

// The tooltip repeats the text because the label's Ignored size policy may cut it short.
void DetailsWindow::show_status(const QString& text) {
    status_->setText(text);
    status_->setToolTip(text);
}

QString DetailsWindow::status_text() const {
    return status_->text();
}

// The place is stored before the base class handles the close.
void DetailsWindow::closeEvent(QCloseEvent* event) {
    remember_window_place(this);
    QWidget::closeEvent(event);
}

// Only a left press on the close label is consumed, by returning true, and closes the window;
// every other event goes on to the base filter.
bool DetailsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == close_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tovani::ui
