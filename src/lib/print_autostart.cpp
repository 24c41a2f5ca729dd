/*
 * Starts the print watcher from a delayed task and passes the PDFs it detects to the front-end
 * from a second task. Both ends share one channel: the watcher writes to it and the forwarding
 * loop reads until it ends. The running watcher is kept in the application state's slot, where it
 * takes the place of an earlier one.
 */
#include "lib/print_autostart.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/print_folder_guard.hpp"
#include "lib/settings_access.hpp"
#include "utils/log.hpp"

namespace vantel::lib {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::lib::print_autostart");
}
} // namespace

void auto_start_print_watcher(const std::shared_ptr<framework::AppHandle>& app,
                              const std::shared_ptr<AppState>& state,
                              const std::string& print_folder, const Spawner& spawn) {
    std::error_code error;
    if (!std::filesystem::exists(print_folder, error)) {
        std::filesystem::create_directories(print_folder, error); // ignored: start reports it
    }
    auto channel = services::print_event_channel();
    services::PrintWatcher watcher(print_folder, state->detected_pdfs);
    // The folder check has to be armed before the watcher starts.
    stop_watching_in_drive(watcher, state->db, app);
    // On failure the slot keeps the watcher it had, and no forwarding task is spawned.
    if (auto started = watcher.start(channel); !started) {
        logger().error("Failed to auto-start print watcher: {}", started.error());
        return;
    }
    {
        // One lock covers both steps, so others that take this mutex never find the slot empty in
        // between.
        std::lock_guard lock(state->print_watcher->mutex);
        state->print_watcher->value.reset(); // the old watcher's stream ends here
        state->print_watcher->value.emplace(std::move(watcher));
    }
    spawn([app, channel] { forward_detected_pdf(app, channel); });
    logger().info("Print watcher auto-started");
}

void forward_detected_pdf(const std::shared_ptr<framework::AppHandle>& app,
                          const std::shared_ptr<services::DetectedPdfChannel>& receiver) {
    while (auto pdf = receiver->recv()) {
        logger().info("Auto-start: Detected PDF: {}", pdf->name);
        services::emit_print_pdf_detected(*app, *pdf);
    }
}

void spawn_print_autostart(std::shared_ptr<framework::AppHandle> app, StateRegistry& registry,
                           const Spawner& spawn, std::chrono::milliseconds delay) {
    // The registry is captured by reference and must outlive the task. The spawner is copied,
    // because it is used again after this call has returned.
    spawn([app = std::move(app), &registry, spawn, delay] {
        std::this_thread::sleep_for(delay);
        // Looked up after the delay, so a state registered in the meantime is still found.
        const auto state = registry.get();
        if (!state) {
            return;
        }
        auto_start_print_watcher(app, state, print_folder_setting(*state), spawn);
    });
}

} // namespace vantel::lib
