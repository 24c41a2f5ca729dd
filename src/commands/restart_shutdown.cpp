/*
 * Winds the old process down in two guarded steps, locks first and then the watcher and scheduler,
 * so a partly built state skips what it lacks.
 */
#include "commands/restart_shutdown.hpp"

#include "commands/release_all_locks.hpp"
#include "commands/session_services.hpp"
#include "lib/app_state.hpp"
#include "utils/log.hpp"

namespace vantel::lib {

void shut_down_before_restart(const std::shared_ptr<AppState>& state) {
    if (!state) {
        return;
    }
    log::get("vantel_desktop_lib::lib").info("Shutting down before the restart");
    if (state->api_client) {
        commands::release_all_locks(*state->api_client, state->lock_keepalives,
                                    state->file_monitors);
    }
    // stop_session_services uses the scheduler without a null check of its own.
    if (state->drive_watcher && state->scheduler) {
        commands::stop_session_services(*state);
    }
}

} // namespace vantel::lib
