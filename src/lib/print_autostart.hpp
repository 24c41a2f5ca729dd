#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/spawner.hpp"
#include "services/print_watcher.hpp"

namespace vantel::framework {
class AppHandle;
}

namespace vantel::lib {

struct AppState;
class StateRegistry;

// Starts print capture at start-up when the user switched it on: after `delay`, the watcher
// on the print folder goes into the print-watcher slot and each detected PDF is forwarded to
// the front-end as "print_pdf_detected".
void auto_start_print_watcher(const std::shared_ptr<framework::AppHandle>& app,
                              const std::shared_ptr<AppState>& state,
                              const std::string& print_folder, const Spawner& spawn);

// Forwards every record of the channel until it is closed and drained.
void forward_detected_pdf(const std::shared_ptr<framework::AppHandle>& app,
                          const std::shared_ptr<services::DetectedPdfChannel>& receiver);

// Spawns the auto-start task; it waits one second first, then looks AppState up in `registry`.
void spawn_print_autostart(std::shared_ptr<framework::AppHandle> app, StateRegistry& registry,
                           const Spawner& spawn,
                           std::chrono::milliseconds delay = std::chrono::seconds(1));

} // namespace vantel::lib
