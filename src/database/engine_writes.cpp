/*
 * Settles what sync_state and change_queue say about a file once a local edit, move or download
 * has ended in a given way. The functions reach the tables through with_connection, and those that
 * run several statements wrap them in in_transaction, so the file's row and its queued changes
 * move together. Several writes carry the state they expect in their WHERE clause, and the number
 * of changed rows then tells whether that state still held. When it did not, the caller gets
 * false, or finds the id missing from the returned set, and not an error.
 */
#include "database/engine_writes.hpp"

#include <fmt/format.h>

#include "database/own_upload_activity.hpp"

namespace vantel::database {

namespace {

// The file's edits still waiting to be sent: a version given up or lost is never sent after it.
DbResult<void> drop_unsent_updates(Connection& c, std::string_view file_id) {
    // Takes the connection, not the Database, so that it runs inside the caller's transaction.
    // Only 'pending' rows go: an update already 'processing' keeps its row.
    return execute_void(c,
                        "DELETE FROM change_queue WHERE entity_id = ?1 AND operation = 'update' "
                        "AND status = 'pending'",
                        file_id);
}

} // namespace

// Unconditional, unlike the take_back functions below: the row is set to be downloaded again
// whatever its status was, and the queue is cleared even when no row has this id.
DbResult<void> give_up_local_edit(Database& db, std::string_view file_id,
                                  const std::optional<std::string>& remote_updated_at,
                                  const std::optional<std::string>& given_up_mtime) {
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<void> {
            // COALESCE keeps the stored time when the caller passes nullopt, so an unknown time
            // never overwrites a known one with NULL.
            if (auto done = execute_void(
                    c,
                    "UPDATE sync_state SET sync_status = 'pending_download', is_downloaded = 0, "
                    "remote_updated_at = COALESCE(?2, remote_updated_at), "
                    "local_updated_at = COALESCE(?3, local_updated_at) WHERE id = ?1",
                    file_id, remote_updated_at, given_up_mtime);
                !done) {
                return done;
            }
            // Moves, renames and deletes go along with the updates, including those already
            // 'processing'. Queued uploads, and failed or completed rows, stay.
            return execute_void(c,
                                "DELETE FROM change_queue WHERE entity_id = ?1 AND operation IN "
                                "('update', 'delete', 'move', 'rename') AND status IN "
                                "('pending', 'processing')",
                                file_id);
        });
    });
}

// Gives true only when the row was really taken back. A row that is no longer 'modified', or that
// has another kind of change under way, is left alone together with its queue.
DbResult<bool> take_back_lost_edit(Database& db, std::string_view file_id) {
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<bool> {
            // The check and the write are one statement. A queued 'update' does not block it,
            // since that is the edit being dropped, but a pending 'rename' of the same file does:
            // no row changes and the result is false.
            auto changed = execute_changed(
                c,
                "UPDATE sync_state SET sync_status = 'pending_download', is_downloaded = 0 "
                "WHERE id = ?1 AND type = 'file' AND sync_status = 'modified' AND NOT EXISTS "
                "(SELECT 1 FROM change_queue WHERE entity_id = ?1 AND operation != 'update' AND "
                "status IN ('pending', 'processing'))",
                file_id);
            // Passes on both an error and a plain false, before the queue is touched.
            if (!changed || !*changed) {
                return changed;
            }
            if (auto dropped = drop_unsent_updates(c, file_id); !dropped) {
                return std::unexpected(dropped.error());
            }
            return true;
        });
    });
}

// Here the lost move shows up as a queued 'delete', named by change_id; the file is fetched again
// in place of being deleted.
DbResult<bool> take_back_lost_move(Database& db, std::int64_t change_id, std::string_view file_id) {
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<bool> {
            // Deleting the queue row comes first because it decides the rest. If the change is
            // already 'processing', or belongs to another entity, nothing is deleted and the
            // file's row keeps its state.
            auto dropped = execute_changed(c,
                                           "DELETE FROM change_queue WHERE id = ?1 AND entity_id = "
                                           "?2 AND operation = 'delete' AND status = 'pending'",
                                           change_id, file_id);
            if (!dropped || !*dropped) {
                return dropped;
            }
            if (auto back = execute_void(c,
                                         "UPDATE sync_state SET sync_status = 'pending_download', "
                                         "is_downloaded = 0 WHERE id = ?1 AND type = 'file'",
                                         file_id);
                !back) {
                return std::unexpected(back.error());
            }
            if (auto updates = drop_unsent_updates(c, file_id); !updates) {
                return std::unexpected(updates.error());
            }
            return true;
        });
    });
}

// Ends the contest without asking for a download: the row becomes 'synced' with is_downloaded 0,
// where the functions above set 'pending_download'.
DbResult<bool> keep_contested_file(Database& db, std::int64_t change_id, std::string_view file_id,
                                   const std::optional<std::string>& remote_updated_at) {
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<bool> {
            // Must run before the wider delete below, which could remove this same change and make
            // the count here 0, so that the function would report false.
            auto waiting = execute_changed(c,
                                           "DELETE FROM change_queue WHERE id = ?1 AND status IN "
                                           "('pending', 'processing')",
                                           change_id);
            if (!waiting || !*waiting) {
                return waiting;
            }
            if (auto kept = execute_void(
                    c,
                    "UPDATE sync_state SET sync_status = 'synced', is_downloaded = 0, "
                    "remote_updated_at = COALESCE(?2, remote_updated_at) WHERE id = ?1",
                    file_id, remote_updated_at);
                !kept) {
                return std::unexpected(kept.error());
            }
            if (auto dropped =
                    execute_void(c,
                                 "DELETE FROM change_queue WHERE entity_id = ?1 AND operation IN "
                                 "('update', 'delete', 'move', 'rename') AND status IN ('pending', "
                                 "'processing')",
                                 file_id);
                !dropped) {
                return std::unexpected(dropped.error());
            }
            return true;
        });
    });
}

// The file's own row does not count, so a file already at local_path does not stand in its own
// way.
DbResult<bool> path_held_by_another_row(Database& db, std::string_view local_path,
                                        std::string_view file_id) {
    return db.with_connection([&](Connection& c) {
        return query_exists(c,
                            "SELECT 1 FROM sync_state WHERE local_path = ?1 AND id <> ?2 LIMIT 1",
                            local_path, file_id);
    });
}

// One statement both checks and moves, so free_path cannot be taken in between. False means the
// row has left from_path, is not a file, or free_path has a row; passing the same path twice gives
// false too, as the row itself holds it.
DbResult<bool> move_file_row_aside(Database& db, std::string_view file_id,
                                   std::string_view from_path, std::string_view free_path) {
    return db.with_connection([&](Connection& c) {
        return execute_changed(c,
                               "UPDATE sync_state SET local_path = ?3 WHERE id = ?1 AND "
                               "type = 'file' AND local_path = ?2 AND NOT EXISTS (SELECT 1 FROM "
                               "sync_state WHERE local_path = ?3)",
                               file_id, from_path, free_path);
    });
}

// Returns the ids whose rows were updated. An id left out had a row that was gone or had changed
// since the download's starting state was noted; a failing statement ends the batch with its
// error.
DbResult<std::set<std::string>> record_downloads(Database& db,
                                                 std::span<const CompletedDownload> downloads,
                                                 std::string_view synced_at) {
    // An empty batch returns before taking the mutex or opening a transaction.
    if (downloads.empty()) {
        return std::set<std::string>{};
    }
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<std::set<std::string>> {
            std::set<std::string> recorded;
            for (const auto& done : downloads) {
                // Matches on the status and local time noted beforehand, so an edit recorded
                // during the download is not overwritten as 'synced'. IS is needed for the time
                // because in SQL NULL = NULL is not true, and a row without a local time would
                // never match.
                auto updated = execute_changed(
                    c,
                    "UPDATE sync_state SET is_downloaded = 1, sync_status = 'synced', size = ?2, "
                    "last_synced_at = ?3, local_updated_at = ?4 WHERE id = ?1 AND sync_status = "
                    "?5 AND local_updated_at IS ?6",
                    done.id, done.size, synced_at, done.written_at, done.status_before,
                    done.local_updated_before);
                if (!updated) {
                    return std::unexpected(updated.error());
                }
                if (*updated) {
                    recorded.insert(done.id);
                }
            }
            return recorded;
        });
    });
}

DbResult<void> log_download_activity(Database& db, std::span<const CompletedDownload> downloads,
                                     DownloadCause cause, std::string_view processed_at) {
    if (downloads.empty()) {
        return {};
    }
    // INSERT from a SELECT, so that a file whose row has vanished adds no history and still counts
    // as success. For DownloadCause::Sync a further condition skips files whose latest activity is
    // this side's own upload; other causes are logged regardless.
    const std::string log_sql = fmt::format(
        "INSERT INTO change_queue (operation, entity_type, entity_id, local_path, status, "
        "processed_at, origin) SELECT 'download', 'file', ?1, ?2, 'completed', ?3, 'local' WHERE "
        "EXISTS (SELECT 1 FROM sync_state WHERE id = ?1){}",
        cause == DownloadCause::Sync ? fmt::format(" AND NOT {}", kLatestActivityIsOwnUploadSql)
                                     : std::string());
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<void> {
            for (const auto& done : downloads) {
                if (auto logged = execute_void(c, log_sql, done.id, done.local_path, processed_at);
                    !logged) {
                    return logged;
                }
            }
            return {};
        });
    });
}

DbResult<std::set<std::string>> files_with_queued_updates(Database& db) {
    return db.with_connection([&](Connection& c) -> DbResult<std::set<std::string>> {
        // A change may carry no entity id, and such rows are filtered out because the set holds
        // plain ids.
        auto ids = query_all(
            c,
            "SELECT DISTINCT entity_id FROM change_queue WHERE operation = 'update' AND status "
            "IN ('pending', 'processing') AND entity_id IS NOT NULL",
            [](const Statement& stmt) { return stmt.text(0); });
        if (!ids) {
            return std::unexpected(ids.error());
        }
        return std::set<std::string>(ids->begin(), ids->end());
    });
}

} // namespace vantel::database
