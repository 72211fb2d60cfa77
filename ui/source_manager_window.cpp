/*
 * Builds the 书源管理 window: a filterable list of every source that list_sources reports for the
 * app's table, with buttons for importing Legado collections and for acting on the selected rows.
 * Imports run through runner_ against a LegadoStore opened in the store folder, and the report
 * comes back wrapped in an ImportResult; while busy_ is set, import_input and the enable, trust,
 * remove and login actions return early. Each action that writes the store ends in changed(),
 * which rebuilds the Legado part of state_.sources with reload_legado_sources, relists the rows
 * and emits sources_changed. Each row keeps its source id under id_role, so a selection maps back
 * to ids whatever the row order or filter.
 */
#include "ui/source_manager_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "sources/legado_runtime.h"
#include "sources/legado_transport.h"
#include "sources/source_table.h"
#include "ui/app_state.h"
#include "ui/busy_look.h"
#include "ui/health_window.h"
#include "ui/list_rows.h"
#include "ui/login_dialog.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"
#include "ui/window_places.h"

namespace tovani::ui {

// Copies every non-Legado source of the current table and passes them with state.scripts to
// add_stored_legado_sources. The new table gets the runtime it returns and the old table's
// problems unchanged.
void reload_legado_sources(AppState& state) {
    std::vector<BookSource> sources;
    for (const BookSource& s : state.sources.sources()) {
        if (s.kind() != SourceKind::legado) {
            sources.push_back(s);
        }
    }
    // A runtime of its own reads the store as it is now; the one before keeps running what
    // was started with it.
    auto runtime = add_stored_legado_sources(sources, SourceTableOptions{.scripts = state.scripts});
    state.sources = SourceTable(std::move(sources), state.sources.problems(), std::move(runtime));
}

namespace {

// The item data role that holds each row's source id in column 0; selected_ids reads it back
// instead of relying on row positions.
constexpr int id_role = Qt::UserRole + 3;

// The store to import into: the table's, or a fresh one when the table was made without it.
LegadoStore store_of(const AppState& state) {
    return LegadoStore(state.sources.legado() ? state.sources.legado()->store().folder()
                                              : legado_store_folder());
}

// Wraps the import report so the background task returns a single value to the completion
// callback.
struct ImportResult {
    LegadoImportReport report;
};

} // namespace

// QWidget gets no parent, so the window is top-level and its lifetime is not tied to opener;
// opener only guides place_window.
SourceManagerWindow::SourceManagerWindow(AppState& state, Prompter& prompter, QWidget* opener)
    : QWidget(nullptr), state_(state), prompter_(prompter) {
    setObjectName(QStringLiteral("书源管理窗口"));
    setWindowTitle(QStringLiteral("书源管理 - Tovani小说下载器"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);

    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("书源筛选"));
    filter_->setPlaceholderText(QStringLiteral("按名称或分组筛选"));
    filter_->setClearButtonEnabled(true);
    // Every edit of the filter rebuilds the list at once.
    connect(filter_, &QLineEdit::textChanged, this, &SourceManagerWindow::refresh);
    layout->addWidget(filter_);

    // Seven columns; refresh fills them in this order and sets tooltips on all seven, so the count
    // here and there must match.
    list_ = make_report_list(this, {{QStringLiteral("编号"), 60},
                                    {QStringLiteral("名称"), 200},
                                    {QStringLiteral("分组"), 120},
                                    {QStringLiteral("网站"), 200},
                                    {QStringLiteral("启用"), 50},
                                    {QStringLiteral("可用"), 50},
                                    {QStringLiteral("证书"), 50}});
    list_->setObjectName(QStringLiteral("书源列表"));
    // Several rows can be selected, so the enable, trust, remove and check actions work on all of
    // them at once.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->setStretchLastSection(true);
    layout->addWidget(list_, 1);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("书源状态"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* row = new QHBoxLayout;
    // Each label is both the button text and its object name, and the order here is the
    // left-to-right order of the buttons. import_file({}) passes an empty path, which makes it ask
    // the user for a file.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"导入文件", [this] { import_file({}); }},
        {"从网址导入", [this] { import_from_url(); }},
        {"从剪贴板导入", [this] { import_from_clipboard(); }},
        {"启用", [this] { set_selected_enabled(true); }},
        {"停用", [this] { set_selected_enabled(false); }},
        {"删除", [this] { remove_selected(); }},
        {"检查", [this] { check_selected(); }},
        {"登录", [this] { log_in_selected(); }},
        {"信任证书", [this] { toggle_selected_trust(); }},
    };
    for (const auto& [label, slot] : actions) {
        auto* button = new QPushButton(QString::fromUtf8(label), this);
        button->setObjectName(QString::fromUtf8(label));
        connect(button, &QPushButton::clicked, this, slot);
        row->addWidget(button);
        buttons_.push_back(button);
    }
    layout->addLayout(row);
    resize(820, 480);
    place_window(this, opener);
    // Fills the list before the window is first shown.
    refresh();
}

QString SourceManagerWindow::status() const {
    return status_->text();
}

void SourceManagerWindow::refresh() {
    const QString filter = filter_->text().trimmed();
    std::vector<SourceListing> all = list_sources(state_.sources);
    // shown_ is rebuilt in the same loop that builds the items, so entry i matches the i-th item
    // added.
    shown_.clear();
    list_->clear();
    QList<QTreeWidgetItem*> items;
    for (SourceListing& s : all) {
        const QString name = from_text(s.name);
        const QString group = from_text(s.group);
        // Case-insensitive substring match on name or group: the filter "xs" keeps a source whose
        // group is "XS小说". An empty filter keeps every source.
        if (!filter.isEmpty() && !name.contains(filter, Qt::CaseInsensitive) &&
            !group.contains(filter, Qt::CaseInsensitive)) {
            continue;
        }
        auto* item = new QTreeWidgetItem(
            QStringList{QString::number(s.id), name, group, from_text(s.host),
                        s.enabled ? QStringLiteral("是") : QStringLiteral("否"),
                        s.runnable ? QStringLiteral("是") : QStringLiteral("否"),
                        s.verify_tls ? QStringLiteral("检查") : QStringLiteral("信任")});
        item->setData(0, id_role, s.id);
        QStringList problems;
        for (const std::string& p : s.problems) {
            problems << from_text(p);
        }
        // The joined problems become the tooltip of every column, so hovering anywhere on the row
        // shows why the source may not run.
        if (!problems.isEmpty()) {
            for (int c = 0; c < 7; ++c) {
                item->setToolTip(c, problems.join(QStringLiteral("\n")));
            }
        }
        // Set after the problems, so the site column always shows the full URL instead.
        item->setToolTip(3, from_text(s.url));
        items.append(item);
        // Moved only after all of its fields have been copied into the item.
        shown_.push_back(std::move(s));
    }
    list_->addTopLevelItems(items);
    // During an import the status line shows its progress, and a refresh triggered by typing in
    // the filter must not overwrite it.
    if (!busy_) {
        status_->setText(QStringLiteral("共 %1 个书源").arg(shown_.size()));
    }
}

std::vector<int> SourceManagerWindow::selected_ids(bool imported_only) const {
    std::vector<int> ids;
    for (const QTreeWidgetItem* item : list_->selectedItems()) {
        const int id = item->data(0, id_role).toInt();
        // Only ids from first_legado_id upward pass when imported_only is set, so selected
        // built-in or rule-file sources are dropped.
        if (!imported_only || id >= first_legado_id) {
            ids.push_back(id);
        }
    }
    // Sorted so that store operations run in ascending id order, whatever order the rows were
    // selected in.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void SourceManagerWindow::set_busy(bool busy) {
    busy_ = busy;
    show_busy(this, buttons_, busy);
}

void SourceManagerWindow::changed() {
    reload_legado_sources(state_);
    refresh();
    emit sources_changed();
}

void SourceManagerWindow::import_input(const std::string& input, const QString& from) {
    // Ignores a second import while one is still running.
    if (busy_) {
        return;
    }
    set_busy(true);
    status_->setText(QStringLiteral("正在导入 %1 ……").arg(from));
    // The task captures only copies of folder and input, and it opens its own LegadoStore and
    // HttpTransport, so it touches nothing of state_.
    const std::string folder = store_of(state_).folder();
    runner_.run(
        [folder, input] {
            LegadoStore store(folder);
            HttpTransport transport;
            return ImportResult{store.import(input, &transport)};
        },
        [this, from](const ImportResult& result) {
            // Cleared first, so that refresh inside changed() is allowed to write the status line,
            // which is then overwritten below.
            set_busy(false);
            const LegadoImportReport& report = result.report;
            if (!report.ok()) {
                status_->setText(
                    QStringLiteral("导入失败：%1：%2").arg(from, from_text(report.error)));
                prompter_.inform(this,
                                 {"导入失败：" + report.error, MessageIcon::error, "系统提示"});
                // Emitted on failure too, so anyone waiting for the import learns it has ended;
                // the table is not reloaded in this case.
                emit imported();
                return;
            }
            int added = 0;
            int runnable = 0;
            int skipped = 0;
            // A row counts as runnable depending on whether scripts are available. Example: with 5
            // rows, 1 of them not imported and 3 runnable, the status reads 已导入 4 个书源，其中 3 个可用；1
            // 项不是书源，已跳过.
            const bool scripts = state_.scripts != nullptr;
            for (const auto& row : report.rows) {
                if (!row.imported) {
                    ++skipped;
                    continue;
                }
                ++added;
                runnable += row.entry.runnable(scripts) ? 1 : 0;
            }
            // Runs before the status text is set, because its refresh would otherwise replace the
            // import summary with the plain count.
            changed();
            QString text =
                QStringLiteral("已导入 %1 个书源，其中 %2 个可用").arg(added).arg(runnable);
            if (skipped > 0) {
                text += QStringLiteral("；%1 项不是书源，已跳过").arg(skipped);
            }
            status_->setText(text);
            emit imported();
        });
}

void SourceManagerWindow::import_file(const QString& chosen) {
    QString path = chosen;
    // An empty path asks the user; if the dialog is cancelled it returns empty as well, and
    // nothing happens.
    if (path.isEmpty()) {
        path = prompter_.choose_file(this, QStringLiteral("选择书源文件"),
                                     QStringLiteral("书源 (*.json *.txt);;所有文件 (*)"));
    }
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        status_->setText(QStringLiteral("无法读取：%1").arg(path));
        return;
    }
    const QByteArray bytes = file.readAll();
    // The file's bytes are passed on unchanged, and the path is used only to name the source in
    // status messages.
    import_input(bytes.toStdString(), path);
}

void SourceManagerWindow::import_from_url() {
    bool ok = false;
    const QString url =
        QInputDialog::getText(this, QStringLiteral("从网址导入"), QStringLiteral("书源网址："),
                              QLineEdit::Normal, QString(), &ok)
            .trimmed();
    // Nothing happens when the dialog is cancelled or the URL is blank.
    if (ok && !url.isEmpty()) {
        import_input(to_text(url), url);
    }
}

void SourceManagerWindow::import_from_clipboard() {
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    if (text.isEmpty()) {
        status_->setText(QStringLiteral("剪贴板里没有书源"));
        return;
    }
    import_input(to_text(text), QStringLiteral("剪贴板"));
}

void SourceManagerWindow::set_selected_enabled(bool enabled) {
    const std::vector<int> ids = selected_ids(true);
    // The same message is shown when no imported source is selected and when an import is running.
    if (ids.empty() || busy_) {
        status_->setText(QStringLiteral("请选择导入的书源"));
        return;
    }
    LegadoStore store = store_of(state_);
    std::string error;
    // Stops at the first failure: the ids before it keep their new state and error holds the
    // message. The list is still reloaded so it shows the partial result, and the status shows the
    // error instead of the count.
    for (int id : ids) {
        if (!store.set_enabled(id, enabled, error)) {
            break;
        }
    }
    changed();
    status_->setText(error.empty()
                         ? QStringLiteral("已%1 %2 个书源")
                               .arg(enabled ? QStringLiteral("启用") : QStringLiteral("停用"))
                               .arg(ids.size())
                         : from_text(error));
}

void SourceManagerWindow::toggle_selected_trust() {
    const std::vector<int> ids = selected_ids(true);
    if (ids.empty() || busy_) {
        status_->setText(QStringLiteral("请选择导入的书源"));
        return;
    }
    LegadoStore store = store_of(state_);
    // Sources all trusted already are checked again; otherwise the selection is trusted.
    bool all_trusted = true;
    // An id with no store entry counts as not trusted. Example: one selected source trusted and
    // one still checked gives verify = false, so both become trusted; if every selected source is
    // trusted already, verify = true and checking returns without a prompt.
    for (int id : ids) {
        const std::optional<LegadoEntry> entry = store.find(id);
        all_trusted = all_trusted && entry && !entry->verify_tls;
    }
    const bool verify = all_trusted;
    // The user is asked only when certificate checks are being switched off.
    if (!verify &&
        !prompter_.ask(this, {"不再检查选中的 " + std::to_string(ids.size()) +
                                  " 个书源网站的证书？网络上的任何人都能改动这些网站的内容。",
                              MessageIcon::question, "系统提示"})) {
        return;
    }
    std::string error;
    for (int id : ids) {
        if (!store.set_verify_tls(id, verify, error)) {
            break;
        }
    }
    changed();
    status_->setText(error.empty() ? (verify ? QStringLiteral("已恢复检查 %1 个书源网站的证书")
                                             : QStringLiteral("已信任 %1 个书源网站的证书"))
                                         .arg(ids.size())
                                   : from_text(error));
}

void SourceManagerWindow::remove_selected() {
    const std::vector<int> ids = selected_ids(true);
    if (ids.empty() || busy_) {
        status_->setText(QStringLiteral("请选择导入的书源"));
        return;
    }
    if (!prompter_.ask(this, {"删除选中的 " + std::to_string(ids.size()) + " 个书源？",
                              MessageIcon::question, "系统提示"})) {
        return;
    }
    LegadoStore store = store_of(state_);
    std::string error;
    // Stops at the first failure, like set_selected_enabled; the removals already made stay in
    // effect.
    for (int id : ids) {
        if (!store.remove(id, error)) {
            break;
        }
    }
    changed();
    status_->setText(error.empty() ? QStringLiteral("已删除 %1 个书源").arg(ids.size())
                                   : from_text(error));
}

void SourceManagerWindow::check_selected() {
    std::vector<BookSource> sources;
    // Any selected source can be checked, built-in ones included; ids that the table's find does
    // not return are skipped.
    for (int id : selected_ids(false)) {
        if (const BookSource* s = state_.sources.find(id)) {
            sources.push_back(*s);
        }
    }
    if (sources.empty()) {
        status_->setText(QStringLiteral("请选择启用的书源"));
        return;
    }
    auto* window =
        new HealthWindow(SourceTable(std::move(sources), {}, state_.sources.legado()), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    emit health_window_opened(window);
}

void SourceManagerWindow::log_in_selected() {
    const std::vector<int> ids = selected_ids(true);
    const std::shared_ptr<LegadoRuntime> runtime = state_.sources.legado();
    // Needs exactly one selected imported source and a live Legado runtime.
    if (ids.size() != 1 || !runtime || busy_) {
        status_->setText(QStringLiteral("请选择一个导入的书源"));
        return;
    }
    std::string error;
    auto source = runtime->source(ids.front(), &error);
    if (!source) {
        status_->setText(from_text(error));
        return;
    }
    legado::LoginForm form = legado::login_form(source->fields.login_ui);
    // A loginUi that cannot be parsed and one with no fields are reported separately.
    if (!form.error.empty()) {
        status_->setText(QStringLiteral("登录表单无法读取：%1").arg(from_text(form.error)));
        return;
    }
    if (form.fields.empty()) {
        status_->setText(QStringLiteral("%1 没有登录表单").arg(from_text(source->fields.name)));
        return;
    }
    // The dialog gets the shared runtime and the source; it is shown without blocking, and
    // WA_DeleteOnClose deletes it when it closes.
    auto* dialog = new LoginDialog(runtime, std::move(source), std::move(form), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    emit login_dialog_opened(dialog);
}

void SourceManagerWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting only URLs or text means a drop reaches dropEvent with one of the two.
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
        event->acceptProposedAction();
    }
}

void SourceManagerWindow::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    // Only the first URL is used: a local file is read from disk, while any other URL is handed to
    // the import as text to fetch.
    if (data->hasUrls() && data->urls().front().isLocalFile()) {
        import_file(data->urls().front().toLocalFile());
    } else if (data->hasUrls()) {
        const QString url = data->urls().front().toString();
        import_input(to_text(url), url);
    } else if (data->hasText()) {
        import_input(to_text(data->text()), QStringLiteral("拖入的文字"));
    }
    event->acceptProposedAction();
}

void SourceManagerWindow::closeEvent(QCloseEvent* event) {
    // Saves the window's place before the base class handles the close.
    remember_window_place(this);
    QWidget::closeEvent(event);
}

} // namespace tovani::ui
