#include "commands/session_services.hpp"

#include "database/connection.hpp"
#include "lib/app_state.hpp"
#include "sync/drive/drive_presence.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "sync/local/local_watcher.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::auth_commands");
}

} // namespace

void ensure_drive(lib::AppState& state) {
    // Waits for a Drive move that holds the slot: the folder it then reads is the moved one.
    auto slot = state.hold_drive_watcher();
    if (state.sync_engine && state.sync_engine->under_maintenance()) {
        return; // the Drive is being moved or wiped: whoever holds it builds what is needed
    }
    const std::string drive = state.db->resolve_drive_folder();
    if (auto missing = sync::drive_not_found(*state.db, drive)) {
        logger().warn("{}", *missing); // never created in place of a synced Drive that is gone
        return;
    }
    if (auto made = sync::ensure_drive_structure(drive); !made) {
        logger().warn("Failed to ensure drive structure: {}", made.error().message());
    }
}

void start_scheduler_if_stopped(lib::AppState& state) {
    if (!state.scheduler->is_running()) {
        state.scheduler->start_scheduler();
    }
}

sync::LocalChangeHooks local_change_hooks(lib::AppState& state) {
    std::weak_ptr<sync::SyncEngine> engine = state.sync_engine;
    return sync::LocalChangeHooks{state.scheduler->trigger_handle(), [engine] {
                                      auto held = engine.lock();
                                      return held ? held->app_handle() : nullptr;
                                  }};
}

void start_local_watcher(lib::AppState& state) {
    auto slot = state.hold_drive_watcher();
    if (state.sync_engine && state.sync_engine->under_maintenance()) {
        return; // the maintenance operation starts it again on the Drive it leaves behind
    }
    sync::start_local_watcher(*slot, local_change_hooks(state));
}

void stop_session_services(lib::AppState& state) {
    {
        auto slot = state.hold_drive_watcher();
        sync::stop_watching(*slot);
    }
    state.scheduler->stop_scheduler();
}

} // namespace vantel::commands
