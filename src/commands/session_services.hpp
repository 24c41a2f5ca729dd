#pragma once

// What a session keeps running while the user is signed in: the Drive folder structure, the
// scheduler loop and the local watcher. Sign-in and the start-up session check bring them up;
// sign-out and an expired session stop them.

#include <filesystem>

#include "sync/local/local_change_task.hpp"

namespace vantel::lib {
struct AppState;
}

namespace vantel::commands {

// Starts the scheduler loop unless it runs already.
void start_scheduler_if_stopped(lib::AppState& state);

// The Drive folder (the setting `drive_folder_path` when usable, else the default) with its
// root folders; a failure is logged at warn ("Failed to ensure drive structure: {}"). Waits for
// a Drive move holding the watcher slot and does nothing while the engine is under maintenance
// or the synced Drive folder is not there ("Drive folder not found: {}").
void ensure_drive(lib::AppState& state);

// What the local-change task wakes and tells: the scheduler and the front-end.
sync::LocalChangeHooks local_change_hooks(lib::AppState& state);

// Starts the local watcher of the AppState's slot, waking the scheduler after each queued
// change. Does nothing when it runs already, and while the engine is under maintenance (after
// waiting for a Drive move that holds the slot); a failure is logged by the watcher.
void start_local_watcher(lib::AppState& state);

// Stops the local watcher and the scheduler loop (a running cycle is not interrupted).
void stop_session_services(lib::AppState& state);

} // namespace vantel::commands
