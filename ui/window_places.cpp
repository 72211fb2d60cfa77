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
    const QMargins frame(0, 32, 0, 0); // room for a title bar before the window is mapped
    const QSize room = area.size().shrunkBy(frame);
    const QSize fitted = window->size().boundedTo(room).expandedTo(window->minimumSizeHint());
    if (fitted != window->size()) {
        window->resize(fitted);
    }
    QPoint at = window->pos();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - fitted.width())));
    at.setY(std::clamp(at.y(), area.top(),
                       std::max(area.top(), area.bottom() - fitted.height() - frame.top())));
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
