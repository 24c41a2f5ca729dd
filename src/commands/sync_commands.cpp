/*
 * Answers the user interface's questions about syncing and carries out its sync requests. Each
 * command row at the end unpacks its arguments and calls the change queue or the sync engine, then
 * turns the result into JSON or an error text. The engine may be absent: the status then reads as
 * idle and the conflict list is empty, while a sync or a conflict resolution fails. The item
 * builders in between shape queue rows for the activity list and the pending list, which differ in
 * a few fields.
 */
#include "commands/sync_commands.hpp"

#include <fmt/format.h>
#include <optional>
#include <string>

#include "database/connection.hpp"
#include "database/push_results.hpp"
#include "database/settings.hpp"
#include "lib/app_state.hpp"
#include "services/api_client.hpp"
#include "sync/engine/conflict_on_disk.hpp"
#include "sync/engine/conflicts.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/local/removal_notice.hpp"
#include "sync/push/owner_wait.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::commands {

namespace {

using database::ChangeOperation;
using database::ChangeQueueEntry;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::sync_commands");
}

CommandResult error(std::string text) {
    return std::unexpected(std::move(text));
}

inline constexpr std::uint32_t kDefaultActivityLimit = 50;
// The failed changes shown with the status, newest first.
inline constexpr std::int64_t kStatusErrorLimit = 50;

// The four store reads come first and any failure among them fails the whole command, so a partial
// status is not returned. The error list is then filled in a fixed order: missing Drive, held-back
// removals, folders waiting for an owner, failed changes.
CommandResult get_sync_status(lib::AppState& state) {
    auto pending = state.db->count_pending_changes();
    if (!pending) {
        return error(pending.error().to_string());
    }
    auto last_synced = state.db->get_setting(database::setting_keys::kLastSyncedAt);
    if (!last_synced) {
        return error(last_synced.error().to_string());
    }
    auto failed = database::list_change_errors(*state.db, kStatusErrorLimit);
    if (!failed) {
        return error(failed.error().to_string());
    }
    // The list stops at its limit; the counts are of every failed change.
    auto failed_counts = database::count_change_errors(*state.db);
    if (!failed_counts) {
        return error(failed_counts.error().to_string());
    }
    auto removals_not_sent = sync::read_removal_notice(*state.db);
    if (!removals_not_sent) {
        return error(removals_not_sent.error().to_string());
    }
    // Without an engine there is nothing to ask, so the status falls back to "idle"; the queue
    // counts below still come from the store.
    const std::string_view status =
        state.sync_engine ? state.sync_engine->reported_status() : std::string_view("idle");
    // A Drive that is not where it was comes first: nothing syncs until it is back.
    auto errors = nlohmann::ordered_json::array();
    if (state.sync_engine) {
        // The condition lasts as long as the Drive is missing and has no stored time, so the entry
        // carries the time of this call.
        if (auto missing = state.sync_engine->drive_error()) {
            errors.push_back(nlohmann::ordered_json{
                {"file_path", state.sync_engine->drive_root()},
                {"error_message", *missing},
                {"timestamp", utils::format_utc_millis(std::chrono::system_clock::now())},
                {"refused", false}});
        }
    }
    // Removals too many to be the user's deletes, held back and brought back from the service.
    if (const auto& notice = *removals_not_sent) {
        errors.push_back(nlohmann::ordered_json{{"file_path", notice->drive_root},
                                                {"error_message", notice->message},
                                                {"timestamp", notice->timestamp},
                                                {"refused", false}});
    }
    if (state.sync_engine) {
        // One entry per contact or company folder whose new files wait for their owner.
        for (const auto& folder : state.sync_engine->owners_missing()) {
            errors.push_back(nlohmann::ordered_json{
                {"file_path", state.sync_engine->drive_root() + "/" + folder},
                {"error_message", sync::owner_missing_message(folder)},
                {"timestamp", utils::format_utc_millis(std::chrono::system_clock::now())}});
        }
    }
    // These rows come from the limited list, so with 80 failed changes 50 are shown here while the
    // two counts below still add up all 80.
    for (const auto& e : *failed) {
        errors.push_back({{"file_path", e.file_path},
                          {"error_message", e.error_message},
                          {"timestamp", e.timestamp},
                          {"refused", e.refused}});
    }
    // A store that has not synced yet gives null for "last_synced_at", not an empty text. The same
    // null appears after move_drive_root has been asked for a rebuild.
    return nlohmann::ordered_json{
        {"status", status},
        {"last_synced_at",
         *last_synced ? nlohmann::ordered_json(**last_synced) : nlohmann::ordered_json(nullptr)},
        {"pending_changes", static_cast<std::uint32_t>(*pending)},
        {"errors", std::move(errors)},
        // Given up (the service refused them): never sent, not in `pending_changes`.
        {"refused_changes", static_cast<std::uint32_t>(failed_counts->refused)},
        // Failed and waiting for another try: also counted in `pending_changes`.
        {"retrying_changes", static_cast<std::uint32_t>(failed_counts->retrying)},
    };
}

// Needs a client, a token and an engine, checked in that order. Lack of any of them gives the same
// "Unauthenticated" text, so the caller handles one case.
CommandResult trigger_sync(lib::AppState& state) {
    logger().info("Manual sync triggered from UI");
    auto& client = state.api_client;
    if (!client || !client->access_token()) {
        logger().warn("No token in ApiClient before sync — attempting reload from keyring");
        // The reload's own result is dropped because the token check that follows decides: a
        // failed reload leaves no token and ends there.
        if (client) {
            (void)client->load_token_from_keyring();
        }
        if (!client || !client->access_token()) {
            logger().error("No token available after keyring reload — user must sign in");
            return error("Unauthenticated");
        }
    }
    if (!state.sync_engine) {
        return error("Unauthenticated");
    }
    // The call returns once the engine's run has ended, so a failure of the run reaches the caller
    // as this command's error.
    auto ran = state.sync_engine->run_sync(/*user_asked=*/true);
    if (!ran) {
        return error(ran.error().to_string());
    }
    return nullptr;
}

// Each conflict is combined with the file as it is on disk under the Drive root at the time of the
// call, so asking again can give a different answer for the same conflict.
CommandResult get_pending_conflicts(lib::AppState& state) {
    auto list = nlohmann::ordered_json::array();
    if (state.sync_engine) {
        const auto root = state.sync_engine->drive_root();
        for (const auto& conflict : state.sync_engine->pending_conflicts()) {
            list.push_back(sync::to_json(sync::with_file_on_disk(conflict, root)));
        }
    }
    return list;
}

CommandResult resolve_conflict(lib::AppState& state, const std::string& file_id,
                               const std::string& resolution) {
    // The text is checked before the engine, so an invalid choice is reported as such even when no
    // engine exists.
    const auto chosen = sync::parse_user_resolution(resolution);
    if (!chosen) {
        return error(fmt::format("Invalid resolution: {}", resolution));
    }
    if (!state.sync_engine) {
        // Without an engine no conflict can be pending, so the error has the Conflict kind and
        // names the file, unlike the "Unauthenticated" of trigger_sync.
        return error(sync::SyncError{sync::SyncError::Kind::Conflict,
                                     fmt::format("No pending conflict for file {}", file_id)}
                         .to_string());
    }
    auto resolved = state.sync_engine->resolve_conflict(file_id, *chosen);
    if (!resolved) {
        return error(resolved.error().to_string());
    }
    return nullptr;
}

} // namespace

std::string_view activity_action(ChangeOperation operation) {
    switch (operation) {
    case ChangeOperation::Upload:
    case ChangeOperation::CreateFolder:
        return "uploaded";
    case ChangeOperation::Delete:
    case ChangeOperation::DeleteFolder:
        return "deleted";
    case ChangeOperation::Download:
        return "downloaded";
    // Updates, moves and renames, of files and folders alike, share this word. An operation added
    // later lands here too unless it gets a case of its own.
    default:
        return "modified";
    }
}

std::string activity_file_name(const std::optional<std::string>& local_path) {
    if (!local_path) {
        return "Unknown";
    }
    // Both separators count: "Contacts/Ann\offer.pdf" gives "offer.pdf". A path ending in a
    // separator gives an empty name, and one without a separator is returned whole.
    const auto cut = local_path->find_last_of("/\\");
    return cut == std::string::npos ? *local_path : local_path->substr(cut + 1);
}

// The operation outranks the stored type. parse_entity_type reads any text but "folder" as a file,
// so a create_folder row stored under another type would otherwise show as a file.
std::string_view activity_entity_type(const ChangeQueueEntry& entry) {
    switch (entry.operation) {
    case ChangeOperation::CreateFolder:
    case ChangeOperation::DeleteFolder:
    case ChangeOperation::MoveFolder:
    case ChangeOperation::RenameFolder:
        return "folder"; // the category folders of the sweeps are stored with their own type
    default:
        return database::to_string(entry.entity_type);
    }
}

// The id is sent as text here but as a number in pending_change_item, so the two lists cannot
// share one id type on the receiving side. A row without a processing time shows its creation
// time, and a missing path becomes an empty text while its name becomes "Unknown".
nlohmann::ordered_json activity_item(const ChangeQueueEntry& entry) {
    return nlohmann::ordered_json{
        {"id", std::to_string(entry.id)},
        {"action", activity_action(entry.operation)},
        {"file_name", activity_file_name(entry.local_path)},
        {"file_path", entry.local_path.value_or("")},
        {"timestamp", entry.processed_at.value_or(entry.created_at)},
        {"origin", entry.origin == database::ChangeOrigin::Remote ? "remote" : "local"},
        // What was changed, so the dashboard can tell a folder from a file.
        {"entity_type", activity_entity_type(entry)},
    };
}

// Operation and type are passed on as the queue holds them, without the wording of activity_action
// or the folder correction of activity_entity_type.
nlohmann::ordered_json pending_change_item(const ChangeQueueEntry& entry) {
    return nlohmann::ordered_json{
        {"id", entry.id},
        {"operation", database::to_string(entry.operation)},
        {"entity_type", database::to_string(entry.entity_type)},
        {"file_name", activity_file_name(entry.local_path)},
        {"created_at", entry.created_at},
    };
}

std::vector<CommandRow> sync_commands() {
    return {
        command("get_sync_status", kState).body([](const CommandContext& call) {
            return get_sync_status(*call.state);
        }),
        command("trigger_sync", kState).body([](const CommandContext& call) {
            return trigger_sync(*call.state);
        }),
        command("get_recent_activity", kState)
            .arg<std::optional<std::uint32_t>>("limit")
            .body([](const CommandContext& call,
                     const std::optional<std::uint32_t>& limit) -> CommandResult {
                // An absent limit means 50, while an explicit 0 is passed on and gives an empty
                // list. The unsigned type also keeps negative numbers out, which SQLite would take
                // as no limit.
                auto rows =
                    call.state->db->list_recent_activity(limit.value_or(kDefaultActivityLimit));
                if (!rows) {
                    return error(rows.error().to_string());
                }
                auto items = nlohmann::ordered_json::array();
                for (const auto& row : *rows) {
                    items.push_back(activity_item(row));
                }
                // The activity comes wrapped in an object under "items"; the pending detail below
                // returns the bare array.
                return nlohmann::ordered_json{{"items", std::move(items)}};
            }),
        command("get_pending_changes_detail", kState)
            .body([](const CommandContext& call) -> CommandResult {
                // What `pending_changes` counts: failed changes waiting for a retry too.
                auto rows = call.state->db->list_unsent_changes();
                if (!rows) {
                    return error(rows.error().to_string());
                }
                auto items = nlohmann::ordered_json::array();
                for (const auto& row : *rows) {
                    items.push_back(pending_change_item(row));
                }
                return items;
            }),
        command("clear_activity_history", kState)
            .body([](const CommandContext& call) -> CommandResult {
                // Removes completed rows alone, so changes still waiting and failed ones with
                // their errors stay in the status.
                if (auto cleared = call.state->db->clear_completed_changes(); !cleared) {
                    return error(cleared.error().to_string());
                }
                return nullptr;
            }),
        command("get_pending_conflicts", kState).body([](const CommandContext& call) {
            return get_pending_conflicts(*call.state);
        }),
        command("resolve_conflict", kState)
            .arg<std::string>("fileId")
            .arg<std::string>("resolution")
            .body([](const CommandContext& call, const std::string& file_id,
                     const std::string& resolution) {
                return resolve_conflict(*call.state, file_id, resolution);
            }),
    };
}

} // namespace vantel::commands
