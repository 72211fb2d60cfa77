/*
 * Disables or re-enables each given control and sets or clears the window's busy cursor by one
 * flag.
 */
#include "ui/busy_look.h"

#include <QWidget>

namespace tovani::ui {

void show_busy(QWidget* window, const std::vector<QWidget*>& controls, bool busy) {
    for (QWidget* w : controls) {
        w->setEnabled(!busy);
    }
    if (busy) {
        window->setCursor(Qt::BusyCursor);
    } else {
        window->unsetCursor();
    }
}

} // namespace tovani::ui
