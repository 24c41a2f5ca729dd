#pragma once

#include <functional>
#include <memory>

#include "lib/spawner.hpp"

namespace vantel::framework {
class AppHandle;
}

namespace vantel::lib {

struct AppState;

enum class WindowEvent { CloseRequested, FocusGained, FocusLost, Other };

// What the window layer does with a close request after the handler ran.
enum class CloseOutcome {
    Proceed,  // not a close request: nothing to prevent
    Hidden,   // the window went to the tray; the close is prevented
    Minimise, // no tray host shows the icon: minimise instead, the close is prevented
};

// Close requested: hide to the tray when a tray host is connected, else ask for minimising, so
// the window can always be found again. Focus gained: one sync run in the background when the
// scheduler runs. Everything else: nothing.
CloseOutcome on_window_event(const std::shared_ptr<framework::AppHandle>& app,
                             std::shared_ptr<AppState> state, WindowEvent event,
                             const Spawner& spawn);

// The focus-triggered sync: runs `trigger_now` when the scheduler runs and logs a failure.
void focus_sync_task(const std::shared_ptr<AppState>& state);

} // namespace vantel::lib
