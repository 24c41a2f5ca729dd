#include "sync/engine/sync_cycle.hpp"

#include <algorithm>

#include "database/connection.hpp"
#include "database/engine_writes.hpp"
#include "services/api_client.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/engine/auto_download_step.hpp"
#include "sync/engine/conflict_detection.hpp"
#include "sync/engine/modified_push_step.hpp"
#include "sync/remote/apply_changes.hpp"
#include "sync/remote/build_from_snapshot.hpp"
#include "sync/remote/sent_upload.hpp"
#include "sync/remote/sync_pull.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

SyncError database_error(const database::DbError& error) {
    return SyncError::database(error.to_string());
}

// Sets the work flag when the cycle pulled something or local changes wait.
void flag_work(SyncEngine& engine, std::uint32_t pulled) {
    if (pulled > 0) {
        engine.mark_cycle_has_changes();
        return;
    }
    if (const auto waiting = engine.db()->count_pending_changes(); waiting && *waiting > 0) {
        engine.mark_cycle_has_changes();
    }
}

// The pulled files without those held for the user; the service's deletes still go through.
services::ChangesResponse without_held(const services::ChangesResponse& changes,
                                       const std::set<std::string>& held) {
    services::ChangesResponse kept = changes;
    std::erase_if(kept.files, [&](const services::RemoteFile& file) {
        return !file.deleted() && held.contains(file.id);
    });
    return kept;
}

// Applies the pulled data: the whole tree (a first sync, a rebuild, a reset) builds the tree, a
// delta is applied. Which of the two it is was decided by the pull: a rebuild asked for while
// this cycle ran never takes a delta for the whole tree. Per-item errors are logged, never fatal;
// gives them.
std::vector<ApplyError> apply_pulled(SyncEngine& engine, const PulledChanges& pulled,
                                     const std::set<std::string>& held) {
    FolderStructure ctx{engine.drive_root(), engine.db(), &engine.self_write_registry()};
    ctx.holds_same_bytes = [api = engine.api_client(), root = engine.drive_root()](
                               const services::RemoteFile& file, const std::string& full_path) {
        const auto relative = relative_to(root, full_path);
        return api && relative && service_holds_bytes(*api, file.id, root, *relative);
    };
    ctx.holds_content = [api = engine.api_client()](const services::RemoteFile& file,
                                                    const std::string& sha256) {
        return api && service_holds_content(*api, file.id, sha256);
    };
    // A snapshot build retires rows the snapshot does not list, so held files stay in it (their
    // rows and files kept as they are there); a change set leaves them out.
    const ApplyOutcome outcome = pulled.whole_tree
                                     ? build_from_snapshot(ctx, pulled.changes, held)
                                     : apply_changes(ctx, without_held(pulled.changes, held));
    if (!outcome.errors.empty()) {
        logger().warn("Applied changes with {} errors", outcome.errors.size());
        for (const auto& error : outcome.errors) {
            logger().warn("  {} ({}): {}", error.entity_id, error.entity_type, error.message);
        }
    }
    return outcome.errors;
}

// Whether the sync position stays where it is after this cycle's apply errors. Only failures
// that can clear (the store's) hold it, and only for `kMaxHeldCycles` cycles in a row:
//   cycle 1: a store write fails -> position kept, the delta is pulled again next time;
//   ...
//   cycle 4: still failing -> the position advances and the items are logged as given up.
// Any other failure (a name the disk refuses, ...) would fail the same way on every cycle,
// re-applying an ever growing delta: the position advances past it at once.
constexpr int kMaxHeldCycles = 3;

bool hold_position(SyncEngine& engine, const std::vector<ApplyError>& errors) {
    // A Drive folder that could not be set up took nothing in: the pass is made again, however
    // long that takes.
    if (std::any_of(errors.begin(), errors.end(),
                    [](const ApplyError& error) { return error.entity_type == "drive"; })) {
        logger().warn("Sync position kept: the Drive folder could not be prepared");
        return true;
    }
    const bool can_clear = std::any_of(errors.begin(), errors.end(),
                                       [](const ApplyError& error) { return error.can_clear; });
    if (can_clear && engine.note_held_position() <= kMaxHeldCycles) {
        logger().warn("Sync position kept: {} pulled items failed to apply", errors.size());
        return true;
    }
    engine.clear_held_position();
    if (!errors.empty()) {
        logger().warn("Sync position advanced past {} items that could not be applied",
                      errors.size());
        for (const auto& error : errors) {
            logger().warn("  gave up {} ({}): {}", error.entity_id, error.entity_type,
                          error.message);
        }
    }
    return false;
}

// Files the service deleted are no longer waiting for the user.
void drop_deleted_conflicts(SyncEngine& engine, const services::ChangesResponse& changes) {
    for (const auto& file : changes.files) {
        if (file.deleted()) {
            (void)engine.take_pending_conflict(file.id);
        }
    }
}

} // namespace

std::expected<SyncSummary, SyncError> sync_cycle(SyncEngine& engine) {
    auto& db = *engine.db();
    SyncSummary summary;

    auto pull = pull_changes(db, *engine.api_client());
    if (!pull) {
        return std::unexpected(std::move(pull.error()));
    }
    const services::ChangesResponse& pulled = pull->changes;
    summary.pulled = static_cast<std::uint32_t>(pulled.files.size() + pulled.folders.size());
    flag_work(engine, summary.pulled);

    auto conflicts = settle_conflicts(engine, pulled.files);
    if (!conflicts) {
        return std::unexpected(std::move(conflicts.error()));
    }
    summary.conflicts = conflicts->resolved;
    drop_deleted_conflicts(engine, pulled);

    const auto apply_errors = apply_pulled(engine, *pull, conflicts->held_file_ids);

    download_missing_files(engine);

    if (auto discarded = db.discard_redundant_folder_creates(engine.drive_root()); !discarded) {
        logger().warn("Failed to reconcile queued folder creations: {}",
                      discarded.error().to_string());
    }

    auto queued_updates = database::files_with_queued_updates(db);
    if (!queued_updates) {
        return std::unexpected(database_error(queued_updates.error()));
    }
    // The position this cycle stores is also the time the pushes ask the service from, right
    // before they write over a file, for a version this cycle's pull did not bring.
    const std::string position = next_sync_position(pulled.server_time);
    const auto pulled_at = position.empty() ? std::nullopt : std::optional(position);
    auto pushed = engine.process_change_queue(pulled_at);
    if (!pushed) {
        return std::unexpected(std::move(pushed.error()));
    }
    summary.pushed = *pushed;
    auto modified = push_modified_files(engine, *queued_updates, pulled_at);
    if (!modified) {
        return std::unexpected(std::move(modified.error()));
    }
    summary.pushed += *modified;

    // An item that failed for a reason that can clear is pulled again next time (a few times).
    if (hold_position(engine, apply_errors)) {
        // pulled again next time
    } else if (position.empty()) {
        logger().warn("The service sent no serverTime; the sync position stays where it was");
    } else if (auto stored = db.set_setting_if(database::setting_keys::kLastSyncedAt,
                                               pull->position, position);
               !stored) {
        return std::unexpected(database_error(stored.error()));
    } else if (!*stored) {
        logger().info("A rebuild from the service was asked for during this sync; the next "
                      "sync rebuilds");
    }
    logger().info("Sync cycle complete: {} pulled, {} pushed, {} conflicts", summary.pulled,
                  summary.pushed, summary.conflicts);
    return summary;
}

} // namespace vantel::sync
