#pragma once
// What runs when the main window has closed and the message loop has ended.

namespace tovani::ui {

struct AppState;

/// Cancels the downloads still running without waiting for them (their threads keep what they
/// need), frees the state's texts, then closes and deletes every remaining top-level window
/// (chapter windows, readers, details).
void exit_clean_up(AppState& state);

} // namespace tovani::ui
