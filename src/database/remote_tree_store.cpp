/*
 * Applies what the service reports to the local store: rows of sync_state are written or removed,
 * and change_queue gets a row that tells of it. The writing functions reach the connection through
 * with_connection and run their statements inside in_transaction, where the first error is
 * returned at once and the statements after it do not run. The two has_ functions only read
 * change_queue, so that a caller can learn whether local work still waits for an item before it
 * acts on that item.
 */
#include "database/remote_tree_store.hpp"

#include <fmt/format.h>

#include "database/change_queue.hpp"
#include "database/own_upload_activity.hpp"

namespace vantel::database {

namespace {

// The row goes in already completed, so has_queued_changes does not take it for waiting work. It
// must be called with the connection of the transaction that changes the item, or the two could be
// stored apart.
DbResult<void> add_activity(Connection& c, const RemoteActivity& activity) {
    return execute_void(c,
                        "INSERT INTO change_queue (operation, entity_type, entity_id, local_path, "
                        "status, processed_at, origin) VALUES (?1, ?2, ?3, ?4, 'completed', ?5, "
                        "'remote')",
                        activity.operation, activity.entity_type, activity.entity_id,
                        activity.local_path, change_time_now());
}

// A new file the service reports that this device has just uploaded itself is not "added on
// Vantel" by anyone else: its row is written, its activity is not.
DbResult<bool> is_own_upload_coming_back(Connection& c, const RemoteActivity& activity) {
    // Only a new file can be an upload of our own coming back. Other operations, and an activity
    // without an id to look up, keep their activity row.
    if (activity.operation != "upload" || !activity.entity_id) {
        return false;
    }
    // A SELECT without a table gives one row when the condition holds and none when it does not,
    // which query_exists turns into true or false.
    return query_exists(c, fmt::format("SELECT 1 WHERE {}", kLatestActivityIsOwnUploadSql),
                        *activity.entity_id);
}

} // namespace

DbResult<void> write_remote_item(Database& db, const SyncStateRecord& row,
                                 const RemoteActivity& activity) {
    return db.with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            auto stmt = tx.prepare_cached(kUpsertSyncStateSql);
            if (!stmt) {
                return std::unexpected(stmt.error());
            }
            auto bound = bind_sync_state(**stmt, row);
            // A failed bind skips the run and is passed on as the result. The reset comes before
            // the check so that the cached statement is reset on failure too, ready for its next
            // use.
            auto ran = bound ? (*stmt)->run() : bound;
            (*stmt)->reset();
            if (!ran) {
                return ran;
            }
            // A lookup that fails is an error, not a "no": the row written above is then not kept
            // without its activity having been decided.
            auto own = is_own_upload_coming_back(tx, activity);
            if (!own) {
                return std::unexpected(own.error());
            }
            return *own ? DbResult<void>{} : add_activity(tx, activity);
        });
    });
}

DbResult<void> delete_remote_item(Database& db, std::string_view id,
                                  const RemoteActivity& activity) {
    return db.with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            // Deleting an id that has no row is no error in SQLite, so the activity is added in
            // that case too.
            if (auto done = execute_void(tx, "DELETE FROM sync_state WHERE id = ?1", id); !done) {
                return done;
            }
            return add_activity(tx, activity);
        });
    });
}

DbResult<void> retire_edited_file(Database& db, std::string_view id, std::string_view full_path,
                                  std::string_view upload_payload, std::string_view reason,
                                  const std::optional<RemoteActivity>& activity) {
    return db.with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            if (auto done = execute_void(tx, "DELETE FROM sync_state WHERE id = ?1", id); !done) {
                return done;
            }
            // Only rows still waiting are touched; those already completed or failed keep their
            // status, error and time.
            if (auto done = execute_void(tx,
                                         "UPDATE change_queue SET status = 'failed', error = ?2, "
                                         "processed_at = ?3 WHERE entity_id = ?1 AND status IN "
                                         "('pending', 'processing')",
                                         id, reason, change_time_now());
                !done) {
                return done;
            }
            // The upload carries no entity_id because the file goes up as a new item. A NULL never
            // equals ?1, so the update above cannot match this row, whichever of the two runs
            // first.
            if (auto done = execute_void(tx,
                                         "INSERT INTO change_queue (operation, entity_type, "
                                         "entity_id, local_path, payload_json, origin) VALUES "
                                         "('upload', 'file', NULL, ?1, ?2, 'local')",
                                         full_path, upload_payload);
                !done) {
                return done;
            }
            if (!activity) {
                return {};
            }
            return add_activity(tx, *activity);
        });
    });
}

// The path is asked for as well as the id because a change can be queued without an entity_id, as
// the upload in retire_edited_file is. Failed rows do not count here, not even those waiting for
// another try; has_unsent_local_move does count them for renames and moves.
DbResult<bool> has_queued_changes(Database& db, std::string_view entity_id,
                                  std::string_view full_path) {
    return db.with_connection([&](Connection& c) {
        return query_exists(c,
                            "SELECT 1 FROM change_queue WHERE status IN ('pending', 'processing') "
                            "AND (entity_id = ?1 OR local_path = ?2) LIMIT 1",
                            entity_id, full_path);
    });
}

DbResult<bool> has_unsent_local_move(Database& db, std::string_view entity_id) {
    // Given up is "failed" with exactly the quick tries' count; any other failed row is tried
    // again.
    return db.with_connection([&](Connection& c) {
        // With the quick tries' count at 3, a failed move with retry_count 4 counts as unsent and
        // one with exactly 3 does not. The comparison must stay "not equal": "less than" would
        // lose the changes that are retried after a pause.
        return query_exists(c,
                            "SELECT 1 FROM change_queue WHERE entity_id = ?1 AND origin = 'local' "
                            "AND operation IN ('rename', 'rename_folder', 'move', 'move_folder') "
                            "AND (status IN ('pending', 'processing') OR (status = 'failed' AND "
                            "retry_count != ?2)) LIMIT 1",
                            entity_id, kMaxChangeRetries);
    });
}

DbResult<void> forget_removed_folder(Database& db, std::string_view relative,
                                     std::optional<std::string_view> folder_row_id,
                                     const RemoteActivity& activity) {
    // The slash ends the prefix at a folder boundary. For "Docs" the prefix is "Docs/":
    // "Docs/a.txt" matches, while "Docs2/a.txt" and the folder's own row "Docs" do not.
    std::string below(relative);
    below.push_back('/');
    return db.with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            // The order matters: pins and locks find their file ids through sync_state, so they
            // must go before the third statement removes those rows, or they would stay behind.
            // Comparing with substr takes "%" and "_" in a folder name literally, which LIKE would
            // read as wildcards.
            for (std::string_view sql : {
                     "DELETE FROM pinned_files WHERE file_id IN (SELECT id FROM sync_state WHERE "
                     "substr(local_path, 1, length(?1)) = ?1)",
                     "DELETE FROM file_locks WHERE file_id IN (SELECT id FROM sync_state WHERE "
                     "substr(local_path, 1, length(?1)) = ?1)",
                     "DELETE FROM sync_state WHERE substr(local_path, 1, length(?1)) = ?1",
                 }) {
                if (auto done = execute_void(tx, sql, below); !done) {
                    return done;
                }
            }
            // The folder's own path has no slash at its end, so the statements above did not match
            // it and it needs a delete of its own.
            auto own =
                folder_row_id
                    ? execute_void(tx, "DELETE FROM sync_state WHERE id = ?1", *folder_row_id)
                    : execute_void(tx, "DELETE FROM sync_state WHERE local_path = ?1", relative);
            if (!own) {
                return own;
            }
            return add_activity(tx, activity);
        });
    });
}

} // namespace vantel::database
