#include "commands/session_services.hpp"

#include "database/connection.hpp"
#include "lib/app_state.hpp"
#include "sync/folder_structure.hpp"
#include "sync/local_watcher.hpp"
#include "sync/sync_engine.hpp"
#include "sync/sync_scheduler.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::auth_commands");
}

} // namespace

void ensure_drive(lib::AppState& state) {
    const std::filesystem::path drive = state.db->resolve_drive_folder();
    if (auto made = sync::ensure_drive_structure(drive); !made) {
        logger().warn("Failed to ensure drive structure: {}", made.error().message());
    }
}

void start_scheduler_if_stopped(lib::AppState& state) {
    if (!state.scheduler->is_running()) {
        state.scheduler->start_scheduler();
    }
}

void start_local_watcher(lib::AppState& state) {
    std::weak_ptr<sync::SyncEngine> engine = state.sync_engine;
    sync::start_local_watcher(*state.drive_watcher,
                              sync::LocalChangeHooks{state.scheduler->trigger_handle(), [engine] {
                                                         auto held = engine.lock();
                                                         return held ? held->app_handle()
                                                                     : nullptr;
                                                     }});
}

void stop_session_services(lib::AppState& state) {
    sync::stop_watching(*state.drive_watcher);
    state.scheduler->stop_scheduler();
}

} // namespace vantel::commands
