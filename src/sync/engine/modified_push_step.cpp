/*
 * Uploads locally edited files through a TransferPool and counts those that went up.
 * push_modified_files reads the "modified" rows and the queued updates, filters the rows in the
 * calling thread, and gives each remaining one to a task running push_one, which opens the file,
 * uploads it and then records the new version. A failed store read ends the step with an error; a
 * failed file only lowers the count.
 */
#include "sync/engine/modified_push_step.hpp"

#include <atomic>
#include <filesystem>

#include "database/connection.hpp"
#include "database/engine_writes.hpp"
#include "database/push_results.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/drive_open.hpp"
#include "sync/drive/linked_folders.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/local/local_observation.hpp"
#include "sync/push/file_upload.hpp"
#include "sync/push/service_version.hpp"
#include "sync/push/transfer_pool.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// Sends the content of one modified file; true when it went up.
bool push_one(database::Database& db, SyncEngine& engine, const database::SyncStateRecord& row,
              const std::string& root, const std::optional<std::string>& pulled_at) {
    const auto unseen_version_check = [&] {
        return check_before_overwrite(db, *engine.api_client(), row.id, pulled_at);
    };
    auto source = open_drive_file(root, *row.local_path);
    if (!source) {
        logger().error("Failed to push {}: {}", row.name, source.error());
        return false;
    }
    auto uploaded = upload_file_update(*engine.api_client(), row.id, std::move(*source),
                                       services::build_transfer_client(), unseen_version_check);
    if (!uploaded) {
        logger().error("Failed to push {}: {}", row.name, uploaded.error().to_string());
        return false;
    }
    (void)database::record_pushed_version(db, row.id, uploaded->updated_at, uploaded->size,
                                          mtime_text(uploaded->sent.mtime_ns),
                                          [&] { return uploaded->still_on_disk(); });
    // The content is already on the service by now, so a failure here is only logged and the file
    // still counts as sent.
    if (auto closed = database::close_failed_updates(db, row.id); !closed) {
        logger().warn("Could not close the failed updates of {} sent now: {}", row.name,
                      closed.error().to_string());
    }
    return true;
}

} // namespace

std::expected<std::uint32_t, SyncError>
push_modified_files(SyncEngine& engine, const std::set<std::string>& queued_updates,
                    const std::optional<std::string>& pulled_at) {
    auto& db = *engine.db();
    auto rows = db.list_sync_states_by_status("modified");
    if (!rows) {
        return std::unexpected(SyncError::database(rows.error().to_string()));
    }
    if (rows->empty()) {
        return 0u;
    }
    // Read after the cycle's queue pass, while queued_updates was taken before it: an update
    // queued during that pass shows up only in this second set. A row found in either set is
    // skipped.
    auto still_queued = database::files_with_queued_updates(db);
    if (!still_queued) {
        return std::unexpected(SyncError::database(still_queued.error().to_string()));
    }
    // Counts the rows before the filters below: with 5 rows, 2 skipped and 1 failed upload, this
    // logs 5 and the function returns 2.
    logger().info("Pushing {} local changes", rows->size());
    const std::string root = engine.drive_root();
    // Each row is its own file, so their uploads go a few at a time.
    std::atomic<std::uint32_t> pushed = 0;
    TransferPool pool;
    for (const auto& row : *rows) {
        if (row.type != "file" || !row.is_downloaded || !row.local_path ||
            queued_updates.contains(row.id) || still_queued->contains(row.id)) {
            continue;
        }
        if (entry_kind(join_path(root, *row.local_path)) != EntryKind::File ||
            LinkedFolderNotes::global().blocked(root, *row.local_path)) {
            continue;
        }
        // The task refers to row, root and pushed instead of copying them, so rows must stay
        // unchanged while the pool works. The catch keeps one file's exception inside its own
        // task.
        pool.run([&db, &engine, &pulled_at, &pushed, &row, &root] {
            try {
                if (push_one(db, engine, row, root, pulled_at)) {
                    ++pushed;
                }
            } catch (const std::exception& error) {
                logger().error("Failed to push {}: {}", row.name, error.what());
            }
        });
    }
    // Has to come before the count is read and before the locals the tasks refer to go away.
    pool.wait();
    return pushed.load();
}

} // namespace vantel::sync
