/*
 * Decides what a window event leads to: a close request is answered at once with an outcome for
 * the window layer, while a focus gain hands a sync to the spawner and returns without waiting for
 * it.
 */
#include "lib/window_events.hpp"

#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "utils/log.hpp"

namespace vantel::lib {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::lib::window_events");
}
} // namespace

CloseOutcome on_window_event(const std::shared_ptr<framework::AppHandle>& app,
                             std::shared_ptr<AppState> state, WindowEvent event,
                             const Spawner& spawn) {
    switch (event) {
    case WindowEvent::CloseRequested:
        // Checked at each close, since a window hidden without a visible tray icon could not be
        // brought back.
        if (app->tray_available()) {
            app->hide_window();
            return CloseOutcome::Hidden;
        }
        return CloseOutcome::Minimise;
    case WindowEvent::FocusGained:
        // The job owns a share of the state, so it stays valid however late the job runs.
        spawn([state = std::move(state)] { focus_sync_task(state); });
        return CloseOutcome::Proceed;
    case WindowEvent::FocusLost:
    case WindowEvent::Other:
        break;
    }
    return CloseOutcome::Proceed;
}

void focus_sync_task(const std::shared_ptr<AppState>& state) {
    if (!state || !state->scheduler) {
        return;
    }
    // Checked inside the job, so it reflects the scheduler when the job runs, not when focus came.
    if (!state->scheduler->is_running()) {
        return;
    }
    if (auto result = sync::trigger_now(*state->scheduler); !result) {
        logger().warn("Focus-triggered sync failed: {}", result.error().to_string());
    }
}

} // namespace vantel::lib
