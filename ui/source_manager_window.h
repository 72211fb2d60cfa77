#pragma once
// "书源管理": every book source the program knows (the built-in rules, the user's rule files and
// the imported Legado sources, switched off ones too) with its name, group, site, whether it is
// on and whether it can run here (what it needs that this program lacks as the tooltip). Legado
// collections are imported from a file, a URL, the clipboard or a file dropped on the window;
// imported sources are switched on and off, removed, checked, and logged in to through their
// loginUi form (登录).

#include <QWidget>

#include <string>
#include <vector>

#include "sources/source_listing.h"
#include "ui/background_runner.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tovani::ui {

struct AppState;
class Prompter;

/// The table of `state` again, with the Legado sources as the store now holds them (a fresh
/// runtime reads it); the other sources stay as they were.
void reload_legado_sources(AppState& state);

class SourceManagerWindow final : public QWidget {
    Q_OBJECT
public:
    SourceManagerWindow(AppState& state, Prompter& prompter, QWidget* opener = nullptr);

    /// Lists the sources again, as the filter lets them through.
    void refresh();
    /// Imports a collection: JSON text, or the URL of one (fetched by the import).
    void import_input(const std::string& input, const QString& from);
    void import_file(const QString& path);
    void import_from_url();
    void import_from_clipboard();
    /// Switches the selected imported sources on or off.
    void set_selected_enabled(bool enabled);
    /// Forgets the selected imported sources, after asking.
    void remove_selected();
    /// Checks the selected sources (search, details, chapter list, chapter text).
    void check_selected();
    /// Opens the login form of the selected imported source.
    void log_in_selected();
    /// Trusts the certificates of the selected imported sources' sites, after asking; when
    /// all of them are trusted already, checks them again.
    void toggle_selected_trust();

    bool is_busy() const { return busy_; }
    QTreeWidget* list() const { return list_; }
    QLineEdit* filter() const { return filter_; }
    /// What the status line says.
    QString status() const;
    /// The listings shown, row by row.
    const std::vector<SourceListing>& shown() const { return shown_; }

signals:
    /// The sources changed: the main window shows them again.
    void sources_changed();
    /// An import has ended and the list shows its result.
    void imported();
    void health_window_opened(QWidget* window);
    void login_dialog_opened(QWidget* dialog);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<int> selected_ids(bool imported_only) const;
    void changed();
    void set_busy(bool busy);

    AppState& state_;
    Prompter& prompter_;
    std::vector<SourceListing> shown_;
    QTreeWidget* list_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<QWidget*> buttons_;
    bool busy_ = false;
    BackgroundRunner runner_{this};
};

} // namespace tovani::ui
