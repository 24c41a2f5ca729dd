#pragma once

// What a session keeps running while the user is signed in: the Drive folder structure, the
// scheduler loop and the local watcher. Sign-in and the start-up session check bring them up;
// sign-out and an expired session stop them.

#include <filesystem>

namespace vantel::lib {
struct AppState;
}

namespace vantel::commands {

// The Drive folder (the setting `drive_folder_path` when usable, else the default) with its
// root folders; a failure is logged at warn ("Failed to ensure drive structure: {}").
void ensure_drive(lib::AppState& state);

// Starts the scheduler loop unless it runs already.
void start_scheduler_if_stopped(lib::AppState& state);

// Starts the local watcher of the AppState's slot, waking the scheduler after each queued
// change. Does nothing when it runs already; a failure is logged by the watcher.
void start_local_watcher(lib::AppState& state);

// Stops the local watcher and the scheduler loop (a running cycle is not interrupted).
void stop_session_services(lib::AppState& state);

} // namespace vantel::commands
