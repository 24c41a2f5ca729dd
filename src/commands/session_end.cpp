#include "commands/session_end.hpp"

#include <optional>
#include <string>

#include "commands/release_all_locks.hpp"
#include "commands/session_services.hpp"
#include "lib/app_state.hpp"
#include "lib/tray.hpp"
#include "services/api_client.hpp"
#include "services/auth_service.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/engine/wipe.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::auth_commands");
}

// The steps both ways out share, up to the dropped credentials. Gives the session's access
// token as it was (memory, else keychain), for the sign-out request.
std::optional<std::string> end_session(const std::shared_ptr<framework::AppHandle>& app,
                                       lib::AppState& state) {
    if (app) {
        lib::update_tray_menu(*app, false);
    }
    const services::ApiClient& shared = *state.api_client;
    // From here on no request loads the session's tokens back, and its storage transfers stop:
    // a file whose upload is cut off stays unsent (and is recovered like any unsent work).
    shared.end_session();
    release_all_locks(shared, state.lock_keepalives, state.file_monitors);
    stop_session_services(state);

    const services::AuthService auth(shared.settings());
    std::optional<std::string> token = shared.access_token();
    if (!token) {
        if (auto stored = auth.tokens().get_access_token(); stored && *stored) {
            token = **stored;
        }
    }
    // The keychain entries go before the tokens in memory: a request still running that finds
    // memory empty then finds nothing to load either.
    auth.tokens().delete_tokens();
    shared.set_access_token(std::nullopt);
    shared.set_refresh_token(std::nullopt);
    if (state.sync_engine) {
        state.sync_engine->clear_pending_conflicts();
    }
    return token;
}

} // namespace

void signout(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state) {
    logger().info("Signing out...");
    const std::optional<std::string> token = end_session(app, state);
    {
        // A cycle still running finishes before the wipe; no new one starts during it.
        const sync::MaintenanceGuard guard = state.sync_engine->enter_maintenance();
        (void)sync::wipe_local_data(*state.db, state.app_data_dir / "recovered");
    }
    const services::AuthService auth(state.api_client->settings());
    (void)auth.signout_request(token);
}

void clear_session(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state) {
    logger().info("Clearing expired session (no wipe)...");
    (void)end_session(app, state);
}

} // namespace vantel::commands
