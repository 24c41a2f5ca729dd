#pragma once

// Ending a session: the full sign-out and the clearing of an expired session.

#include <memory>

namespace vantel::framework {
class AppHandle;
}
namespace vantel::lib {
struct AppState;
}

namespace vantel::commands {

// The full sign-out: signed-out tray, locks released, watcher and scheduler stopped, tokens gone
// from memory and keychain, then (holding the engine's maintenance guard, so a running cycle
// ends first and none starts) unsent work moved to "recovered/" and the managed folders and sync
// tables wiped, and last the service told with the session's token. Never fails.
void signout(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state);

// Ends an expired session as `signout` does, but keeps the Drive folder, the database and the
// settings, and does not call the service. Never fails.
void clear_session(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state);

} // namespace vantel::commands
