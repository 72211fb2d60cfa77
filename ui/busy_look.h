#pragma once
// How a window looks while it waits for a site: its controls off and the busy cursor on.

#include <vector>

class QWidget;

namespace tovani::ui {

/// While `busy`, `window` shows the busy cursor and `controls` are disabled; after, both are
/// back.
void show_busy(QWidget* window, const std::vector<QWidget*>& controls, bool busy);

} // namespace tovani::ui
