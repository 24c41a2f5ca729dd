/*
 * Decides at sign-in whether the local store can stay for the arriving account. The account's
 * "account/user" text is compared with the owner read from the settings: a match, or no owner at
 * all, keeps the store, while a different or unreadable owner has it wiped under the engine's
 * maintenance guard. The new owner is written last, so a failed wipe ends the sign-in before the
 * new name is recorded.
 */
#include "commands/store_account.hpp"

#include <fmt/format.h>
#include <optional>

#include "commands/auth_commands.hpp"
#include "database/connection.hpp"
#include "database/settings.hpp"
#include "lib/app_state.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/engine/wipe.hpp"
#include "utils/json_decode.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

namespace keys = database::setting_keys;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::auth_commands");
}

// The recorded owner; none for a store that names nobody; the error text when it cannot be read.
std::expected<std::optional<std::string>, std::string> recorded_owner(database::Database& db) {
    auto owner = db.get_setting(keys::kStoreAccount);
    if (!owner) {
        return std::unexpected(owner.error().to_string());
    }
    if (*owner && !(*owner)->empty()) {
        return **owner;
    }
    // With no owner recorded, or an empty one, the owner is derived from the stored user info
    // instead.
    auto user_text = db.get_setting(keys::kUserInfo);
    if (!user_text) {
        return std::unexpected(user_text.error().to_string());
    }
    if (!*user_text || (*user_text)->empty()) {
        return std::nullopt;
    }
    auto user = utils::json_decode::decode_text<AuthUserInfo>(**user_text);
    // Text that does not decode is an error rather than "no owner": otherwise claim_store_for
    // would keep a store whose owner is unknown.
    if (!user) {
        return std::unexpected(fmt::format("unreadable {}", keys::kUserInfo));
    }
    return store_account_of(*user);
}

} // namespace

std::string store_account_of(const AuthUserInfo& user) {
    return fmt::format("{}/{}", user.account_id, user.id);
}

std::expected<void, std::string> claim_store_for(lib::AppState& state, const AuthUserInfo& user) {
    const std::string mine = store_account_of(user);
    const auto owner = recorded_owner(*state.db);
    // An owner that was read but is absent fails both tests, so the store is kept and the wipe is
    // skipped.
    if (!owner || (*owner && **owner != mine)) {
        if (!owner) {
            logger().error("The owner of the local store cannot be read ({}); starting clean",
                           owner.error());
        } else {
            logger().warn("The local store belongs to another account; its unsent work goes to "
                          "the recovery folder and the Drive starts clean");
        }
        // Entered before the conflicts are cleared and the data wiped, and held to the end of this
        // block, the early return included.
        const sync::MaintenanceGuard guard = state.sync_engine->enter_maintenance();
        state.sync_engine->clear_pending_conflicts();
        if (!sync::wipe_local_data(*state.db, state.app_data_dir / "recovered")) {
            return std::unexpected(
                std::string("The previous account's data could not be cleared from this device"));
        }
    }
    // A failure here is logged and not returned, so the claim still succeeds.
    if (auto recorded = state.db->set_setting(keys::kStoreAccount, mine); !recorded) {
        logger().error("Failed to record the account of the local store: {}",
                       recorded.error().to_string());
    }
    return {};
}

} // namespace vantel::commands
