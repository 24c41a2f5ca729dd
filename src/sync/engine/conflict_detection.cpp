/*
 * Finds the pulled files that changed both here and on the service, and settles or holds them.
 * settle_conflicts drives the step: conflicts left from before are announced first, then observe
 * pairs the remote files with their rows, and decide_conflict judges each pair without touching
 * the store. The verdict leads to the held set, to the user's list or to apply_conflict_action.
 * The row's "conflict" status is what carries a hold from one cycle to the next.
 */
#include "sync/engine/conflict_detection.hpp"

#include <fmt/format.h>

#include "database/connection.hpp"
#include "database/engine_writes.hpp"
#include "runtime/event_sink.hpp"
#include "sync/engine/conflict_on_disk.hpp"
#include "sync/engine/conflict_resolver.hpp"
#include "sync/engine/sync_engine.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// Reads `seen.row` without a check, so the caller must have made sure that the row exists, as
// decide_conflict does.
bool holds_unsent_edit(const ConflictObservation& seen) {
    return seen.queued_update ||
           (seen.row->sync_status == "modified" && seen.row->local_updated_at.has_value());
}

void announce(SyncEngine& engine, const std::vector<PendingConflict>& added) {
    const auto app = engine.app_handle();
    if (!app) {
        return;
    }
    const auto root = engine.drive_root();
    for (const auto& conflict : added) {
        // The disk is read at the moment of sending, and the refreshed copy goes into the event
        // alone: the records in `added` keep the row's values.
        app->emit("sync_conflict", to_json(with_file_on_disk(conflict, root)));
    }
}

// Conflicts held by an earlier process lived only in its memory: list them again.
void restore_held_conflicts(SyncEngine& engine) {
    auto rows = engine.db()->list_sync_states_by_status("conflict");
    if (!rows) {
        // Only the listing is lost here. Pulled files with such a row still come out as Held,
        // because decide_conflict goes by the row's status and not by the list.
        logger().warn("Failed to list files held in conflict: {}", rows.error().to_string());
        return;
    }
    std::vector<PendingConflict> held;
    for (const auto& row : *rows) {
        if (row.type == "file") {
            held.push_back(pending_conflict_for(row));
        }
    }
    const auto added = engine.add_pending_conflicts(std::move(held));
    if (!added.empty()) {
        logger().info("{} conflicts pending user resolution", added.size());
    }
    announce(engine, added);
}

std::expected<std::vector<ConflictObservation>, SyncError>
observe(database::Database& db, const std::vector<services::RemoteFile>& files) {
    // Read once for the whole pull, so that each file below costs a set lookup and not another
    // query of the queue.
    auto queued = database::files_with_queued_updates(db);
    if (!queued) {
        return std::unexpected(SyncError::database(queued.error().to_string()));
    }
    std::vector<ConflictObservation> seen;
    for (const auto& file : files) {
        if (file.deleted()) {
            continue;
        }
        auto row = db.get_sync_state(file.id);
        if (!row) {
            return std::unexpected(SyncError::database(row.error().to_string()));
        }
        // The observation points into `files`, so that vector must outlive it and stay unchanged.
        // A file new to this device is kept with an empty row, which decide_conflict answers with
        // None.
        seen.push_back({&file, std::move(*row), queued->contains(file.id)});
    }
    return seen;
}

} // namespace

ConflictVerdict decide_conflict(const ConflictObservation& seen) {
    if (!seen.remote || seen.remote->deleted() || !seen.row || seen.row->type != "file") {
        return ConflictVerdict::None;
    }
    // Tested before the unsent edit: holding a file replaced its "modified" status, so without a
    // queued update it would fall through to None and be applied over the version the user is
    // still to choose.
    if (seen.row->sync_status == "conflict") {
        return ConflictVerdict::Held;
    }
    if (!holds_unsent_edit(seen)) {
        return ConflictVerdict::None;
    }
    // Any difference counts, not only a later time. A row without a `remote_updated_at` differs
    // from every time too, so an unsent edit on such a row is a conflict.
    const bool service_moved_on = seen.row->remote_updated_at != seen.remote->updated_at;
    return service_moved_on ? ConflictVerdict::Conflict : ConflictVerdict::None;
}

PendingConflict pending_conflict_for(const services::RemoteFile& remote,
                                     const database::SyncStateRecord& row) {
    // Filled by position, so a field added in the middle of PendingConflict shifts these values.
    // The name and folder come from the service, the path from the row.
    return PendingConflict{remote.id,
                           remote.name,
                           row.local_path.value_or(""),
                           row.local_updated_at.value_or(""),
                           row.size,
                           remote.updated_at,
                           remote.size,
                           std::nullopt,
                           remote.folder_id,
                           true};
}

PendingConflict pending_conflict_for(const database::SyncStateRecord& row) {
    // The row's one size goes to the local side and the remote size stays unknown. The two fields
    // left out take their defaults, which mark the service's folder as not known.
    return PendingConflict{row.id,
                           row.name,
                           row.local_path.value_or(""),
                           row.local_updated_at.value_or(""),
                           row.size,
                           row.remote_updated_at.value_or(""),
                           std::nullopt,
                           std::nullopt};
}

std::expected<ConflictStepResult, SyncError>
settle_conflicts(SyncEngine& engine, const std::vector<services::RemoteFile>& files) {
    auto& db = *engine.db();
    // Done before observe, so these conflicts are listed and announced even when the store fails
    // there and ends the step.
    if (engine.take_restore_held_conflicts()) {
        restore_held_conflicts(engine);
    }
    announce(engine, engine.take_skipped_conflicts());
    // All rows are read before the loop writes a status, so a failed read returns with none of the
    // pulled files half settled.
    auto seen = observe(db, files);
    if (!seen) {
        return std::unexpected(std::move(seen.error()));
    }
    const auto setting = db.get_setting(database::setting_keys::kConflictResolution);
    // A setting that cannot be read counts as absent, and the user is asked.
    const auto mode = automatic_resolution(setting ? *setting : std::nullopt);

    ConflictStepResult result;
    std::vector<PendingConflict> asked;
    for (const auto& observation : *seen) {
        switch (decide_conflict(observation)) {
        case ConflictVerdict::None:
            continue;
        case ConflictVerdict::Held:
            result.held_file_ids.insert(observation.row->id);
            continue;
        case ConflictVerdict::Conflict:
            break;
        }
        const auto& remote = *observation.remote;
        auto conflict = pending_conflict_for(remote, *observation.row);
        if (!mode) {
            // A failed write is only logged: the file still enters the held set and the user's
            // list below, so this cycle treats it as held although its row does not say so.
            if (auto held = db.update_sync_status(remote.id, "conflict"); !held) {
                logger().warn("Failed to hold {} in conflict: {}", remote.name,
                              held.error().to_string());
            }
            result.held_file_ids.insert(remote.id);
            asked.push_back(std::move(conflict));
            continue;
        }
        const auto action = conflict_action(conflict, *mode);
        logger().info("Conflict auto-resolved for {}: {}", remote.name, debug_string(action));
        // Only "keep both" can fail here, and apply_conflict_action has then already set the row
        // to "conflict", so no status is written in this branch.
        if (!apply_conflict_action(engine, action, remote.updated_at)) {
            // No copy could be made: the file is held and shown to the user instead.
            result.held_file_ids.insert(remote.id);
            asked.push_back(std::move(conflict));
            continue;
        }
        // automatic_resolution does not yield Skip, so an action that gets here did pick a side or
        // keep both.
        ++result.resolved;
    }
    if (!asked.empty()) {
        logger().info("{} conflicts pending user resolution", asked.size());
        announce(engine, engine.add_pending_conflicts(std::move(asked)));
    }
    return result;
}

} // namespace vantel::sync
