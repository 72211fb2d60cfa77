#include "ui/window_places.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>

namespace tovani::ui {
namespace {

QString key_of(const QWidget* window) {
    return QStringLiteral("windows/") + window->objectName() + QStringLiteral("/geometry");
}

constexpr int cascade_step = 32;

// Keeps `window` on its screen: no larger than the screen's free area (while its layout lets
// it be that small) and moved back inside it, so its frame and its last controls can be reached
// on a small or scaled screen.
void fit_to_screen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // Room for a window manager's frame, unknown before the window is mapped.
    const QMargins frame(8, 32, 8, 8);
    const QSize room = area.size().shrunkBy(frame);
    const QSize fitted = window->size().boundedTo(room).expandedTo(window->minimumSizeHint());
    if (fitted != window->size()) {
        window->resize(fitted);
    }
    // move() places the frame's corner.
    const QSize outer = fitted.grownBy(frame);
    QPoint at = window->pos();
    at.setX(std::clamp(at.x(), area.left(),
                       std::max(area.left(), area.x() + area.width() - outer.width())));
    at.setY(std::clamp(at.y(), area.top(),
                       std::max(area.top(), area.y() + area.height() - outer.height())));
    window->move(at);
}

} // namespace

void place_window(QWidget* window, const QWidget* opener) {
    QSettings settings;
    const QByteArray saved = settings.value(key_of(window)).toByteArray();
    if (!saved.isEmpty() && window->restoreGeometry(saved)) {
        return;
    }
    if (opener != nullptr) {
        QPoint at = opener->frameGeometry().topLeft() + QPoint(cascade_step, cascade_step);
        // Back to the screen's corner when the cascade would leave the screen.
        if (const QScreen* screen = opener->screen()) {
            const QRect area = screen->availableGeometry();
            if (!area.contains(QRect(at, window->size()))) {
                at = area.topLeft() + QPoint(cascade_step, cascade_step);
            }
        }
        window->move(at);
    }
    fit_to_screen(window);
}

void remember_window_place(const QWidget* window) {
    QSettings settings;
    settings.setValue(key_of(window), window->saveGeometry());
}

} // namespace tovani::ui
