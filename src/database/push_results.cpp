/*
 * Writes the outcome of sent changes back to the store and decides when failed ones are tried
 * again. settle_change closes one change and marks the next as processing in a single transaction;
 * a completed new file also gets its sync_state row there. A failed change keeps its retry count
 * and failure time, from which requeue_due_retries works out whether its pause is over and makes
 * it pending again. The error lists and the waiting-upload queries read the same change_queue
 * rows, sharing kWaitingForRetrySql so that they agree on what still waits.
 */
#include "database/push_results.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "utils/time_format.hpp"

namespace vantel::database {

namespace {

// Runs a statement from the connection's cache. The reset comes before the result is returned, on
// failure too, so that the next use of the cached statement does not find it mid-run. A failed
// bind skips the run and is returned as the error.
template <class... Args>
DbResult<void> run_cached(Connection& c, std::string_view sql, const Args&... args) {
    auto stmt = c.prepare_cached(sql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    auto bound = (*stmt)->bind_all(args...);
    auto ran = bound ? (*stmt)->run() : bound;
    (*stmt)->reset();
    return ran;
}

// Where the new file of change `id` is now, Drive-relative, when a folder move rebased the
// change's path since the pass read it as `queued` (the stored path ends with the row's
// `relative` path); nothing when the path is unchanged or cannot be matched.
DbResult<std::optional<std::string>> rebased_path(Connection& c, std::int64_t id,
                                                  const std::string& queued,
                                                  const std::string& relative) {
    // The result has three layers: the query may fail, the row may be gone, and its path may be
    // NULL. Only the first is an error; the other two mean there is no new path.
    auto current = query_first_cached(
        c, "SELECT local_path FROM change_queue WHERE id = ?1",
        [](const Statement& stmt) { return stmt.optional_text(0); }, id);
    if (!current) {
        return std::unexpected(current.error());
    }
    if (!*current || !**current || **current == queued) {
        return std::nullopt;
    }
    const std::string& now_at = ***current;
    // The relative path must match whole folder names: with `A/x.txt`, the queued `/d/BA/x.txt`
    // ends with the same text but is turned away, because the character before it is not a slash.
    if (!queued.ends_with(relative) ||
        (queued.size() > relative.size() && queued[queued.size() - relative.size() - 1] != '/')) {
        return std::nullopt;
    }
    // Queued `/d/Drive/A/x.txt` with relative `A/x.txt` gives the root `/d/Drive/`; if the change
    // now stands at `/d/Drive/B/x.txt`, the result is `B/x.txt`. A path that has left that root,
    // or is nothing but the root, gives no result.
    const std::string root = queued.substr(0, queued.size() - relative.size());
    if (!now_at.starts_with(root) || now_at.size() == root.size()) {
        return std::nullopt;
    }
    return now_at.substr(root.size());
}

// A change that went through sent what the item is now: its failed changes of the same kind
// waiting for a retry (all of them, for a delete) are closed, never sent a second time.
DbResult<void> close_failed_of_same_change(Connection& c, std::int64_t id) {
    // The subqueries read the settled change's own row, which must therefore still exist; `id !=
    // ?1` keeps it from being deleted. A change without an entity_id closes nothing, since NULL
    // equals nothing in SQL.
    static const std::string sql = fmt::format(
        "DELETE FROM change_queue WHERE id != ?1 AND ({}) AND entity_id = (SELECT entity_id "
        "FROM change_queue WHERE id = ?1) AND (operation = (SELECT operation FROM change_queue "
        "WHERE id = ?1) OR (SELECT operation FROM change_queue WHERE id = ?1) IN ('delete', "
        "'delete_folder'))",
        kWaitingForRetrySql);
    return run_cached(c, sql, id);
}

// Must run inside the caller's transaction: the file row, the closing of older failures and the
// new status are separate statements that have to take effect together.
DbResult<void> write_settlement(Connection& c, const ChangeSettlement& settled,
                                const std::function<bool(const std::string&)>& new_file_still_sent,
                                const std::string& now) {
    switch (settled.kind) {
    case ChangeSettlement::Kind::Completed:
        if (settled.new_file) {
            auto upsert = c.prepare_cached(kUpsertSyncStateSql);
            if (!upsert) {
                return std::unexpected(upsert.error());
            }
            // Works on a copy, because both the path and the status may be corrected before the
            // row is written.
            SyncStateRecord row = *settled.new_file;
            if (settled.queued_path && row.local_path) {
                auto moved = rebased_path(c, settled.id, *settled.queued_path, *row.local_path);
                if (!moved) {
                    return std::unexpected(moved.error());
                }
                if (*moved) {
                    row.local_path = std::move(**moved);
                }
            }
            // Asked with the corrected path, so that the check looks at where the file is now. A
            // file that no longer matches what was sent is stored as "modified" instead of with
            // the status given. Without a callback the given status stands.
            if (new_file_still_sent && !new_file_still_sent(row.local_path.value_or(""))) {
                row.sync_status = "modified";
            }
            auto bound = bind_sync_state(**upsert, row);
            auto written = bound ? (*upsert)->run() : bound;
            (*upsert)->reset();
            if (!written) {
                return written;
            }
        }
        // Older failures are closed only once this change has gone through; the other outcomes
        // leave them waiting.
        if (auto closed = close_failed_of_same_change(c, settled.id); !closed) {
            return closed;
        }
        return run_cached(c,
                          "UPDATE change_queue SET status = 'completed', error = NULL, "
                          "processed_at = ?2 WHERE id = ?1",
                          settled.id, now);
    // Sets the count to a fixed 3 instead of adding one, so the stored value does not depend on
    // earlier attempts.
    case ChangeSettlement::Kind::Abandoned:
        return run_cached(c,
                          "UPDATE change_queue SET status = 'failed', error = ?2, "
                          "processed_at = ?3, retry_count = 3 WHERE id = ?1",
                          settled.id, settled.error, now);
    // Goes straight back to "pending" with no failure time, so retry_pause does not apply to it.
    case ChangeSettlement::Kind::Retry:
        return run_cached(c,
                          "UPDATE change_queue SET retry_count = retry_count + 1, "
                          "status = 'pending' WHERE id = ?1",
                          settled.id);
    // The time stored here is the start of the pause that requeue_due_retries measures, and the
    // raised count sets its length.
    case ChangeSettlement::Kind::Failed:
        return run_cached(c,
                          "UPDATE change_queue SET status = 'failed', error = ?2, "
                          "processed_at = ?3, retry_count = retry_count + 1 WHERE id = ?1",
                          settled.id, settled.error, now);
    }
    return {};
}

DbResult<ChangeError> read_change_error(const Statement& stmt) {
    ChangeError error;
    std::int32_t refused = 0;
    // The chain reads all four columns before `finish` takes the record.
    RowReader reader(stmt);
    reader.text(0, error.file_path)
        .text(1, error.error_message)
        .text(2, error.timestamp)
        .int32(3, refused);
    // The query yields its comparison as 0 or 1. It is converted before finish, which takes the
    // record by move.
    error.refused = refused != 0;
    return reader.finish(std::move(error));
}

} // namespace

// The pause doubles from one minute: a count one above kMaxChangeRetries gives 1 minute, four
// above gives 8, six above gives 32. Seven above would give 64 and is cut to 60. The clamp keeps
// lower counts at 1 minute and stops the shift at 6, so a large count cannot overflow it.
std::chrono::minutes retry_pause(std::int32_t retry_count) {
    const int doublings = std::clamp(retry_count - kMaxChangeRetries - 1, 0, 6);
    return std::min(std::chrono::minutes(1) * (1 << doublings), std::chrono::minutes(60));
}

// Gives the number of changes made pending again. Selection and updates share one transaction, so
// a row cannot change status between the two.
DbResult<std::int64_t> requeue_due_retries(Database& db,
                                           std::chrono::system_clock::time_point now) {
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<std::int64_t> {
            struct Waiting {
                std::int64_t id = 0;
                std::int32_t retry_count = 0;
                std::optional<std::string> processed_at;
            };
            // The rows are collected before any update, so the loop does not change the table
            // while a query is still reading it.
            auto waiting = query_all(
                c,
                fmt::format("SELECT id, retry_count, processed_at FROM change_queue WHERE {}",
                            kWaitingForRetrySql),
                [](const Statement& stmt) -> DbResult<Waiting> {
                    Waiting row;
                    RowReader reader(stmt);
                    reader.int64(0, row.id)
                        .int32(1, row.retry_count)
                        .optional_text(2, row.processed_at);
                    return reader.finish(std::move(row));
                });
            if (!waiting) {
                return std::unexpected(waiting.error());
            }
            std::int64_t requeued = 0;
            for (const auto& row : *waiting) {
                // A missing or unreadable failure time counts as due at once; otherwise such a
                // change would never be sent again. With a failure at 10:00 and a pause of 4
                // minutes, the change is passed over at 10:03 and requeued at exactly 10:04.
                const auto failed_at =
                    row.processed_at ? utils::parse_timestamp(*row.processed_at) : std::nullopt;
                if (failed_at && *failed_at + retry_pause(row.retry_count) > now) {
                    continue;
                }
                // Only the status changes. The retry count stays, so another failure leads to a
                // longer pause, and the old error stays until settle_change marks the change as
                // processing.
                if (auto done = run_cached(c,
                                           "UPDATE change_queue SET status = 'pending' WHERE id "
                                           "= ?1",
                                           row.id);
                    !done) {
                    return std::unexpected(done.error());
                }
                ++requeued;
            }
            return requeued;
        });
    });
}

DbResult<void> set_change_payload(Database& db, std::int64_t id, std::string_view payload_json) {
    return db.with_connection([&](Connection& c) {
        return execute_void(c, "UPDATE change_queue SET payload_json = ?2 WHERE id = ?1", id,
                            payload_json);
    });
}

namespace {
// The uploads not yet done: pending, processing, failed and waiting for a retry.
const std::string& waiting_uploads_sql() {
    // Built once and kept for the life of the program, which keeps the returned reference valid.
    // The inner brackets hold the shared condition together as one side of the OR.
    static const std::string sql =
        fmt::format("operation = 'upload' AND (status IN ('pending', 'processing') OR ({}))",
                    kWaitingForRetrySql);
    return sql;
}
} // namespace

// Matches either form of the path, full or Drive-relative. The newest change comes first, and one
// without a payload still takes its place in the list as an empty optional.
DbResult<std::vector<std::optional<std::string>>>
waiting_upload_payloads(Database& db, std::string_view full_path, std::string_view relative_path) {
    return db.with_connection([&](Connection& c) {
        return query_all(
            c,
            fmt::format("SELECT payload_json FROM change_queue WHERE {} AND "
                        "local_path IN (?1, ?2) ORDER BY id DESC",
                        waiting_uploads_sql()),
            [](const Statement& stmt) { return stmt.optional_text(0); }, full_path, relative_path);
    });
}

DbResult<std::vector<std::string>> waiting_upload_paths(Database& db) {
    return db.with_connection([&](Connection& c) {
        return query_all(c,
                         fmt::format("SELECT DISTINCT local_path FROM change_queue WHERE {} AND "
                                     "local_path IS NOT NULL",
                                     waiting_uploads_sql()),
                         [](const Statement& stmt) { return stmt.text(0); });
    });
}

// Lists every failed change, newest failure first, with the higher id first among equal times. A
// change without a path shows its entity id, and one without a processed time uses its creation
// time. The limit binds to ?1 and kMaxChangeRetries to ?2, although ?2 stands earlier in the text.
DbResult<std::vector<ChangeError>> list_change_errors(Database& db, std::int64_t limit) {
    return db.with_connection([&](Connection& c) {
        return query_all(c,
                         "SELECT COALESCE(local_path, entity_id, ''), COALESCE(error, ''), "
                         "COALESCE(processed_at, created_at), retry_count <= ?2 FROM change_queue "
                         "WHERE status = 'failed' "
                         "ORDER BY COALESCE(processed_at, created_at) DESC, id DESC LIMIT ?1",
                         read_change_error, limit, kMaxChangeRetries);
    });
}

// The refused count uses the same test as the `refused` flag of list_change_errors, so the two
// must change together.
DbResult<ChangeErrorCounts> count_change_errors(Database& db) {
    return db.with_connection([&](Connection& c) -> DbResult<ChangeErrorCounts> {
        auto refused = query_int64(c,
                                   "SELECT COUNT(*) FROM change_queue WHERE status = 'failed' "
                                   "AND retry_count <= ?1",
                                   kMaxChangeRetries);
        if (!refused) {
            return std::unexpected(refused.error());
        }
        auto retrying = query_int64(
            c, fmt::format("SELECT COUNT(*) FROM change_queue WHERE {}", kWaitingForRetrySql));
        if (!retrying) {
            return std::unexpected(retrying.error());
        }
        return ChangeErrorCounts{*refused, *retrying};
    });
}

// Either part may be absent: a call can only start a change, only settle one, or do both. Together
// they leave no moment at which the finished change is closed but the next is not yet marked. An
// error in the settlement returns before the next change is touched.
DbResult<void> settle_change(Database& db, const std::optional<ChangeSettlement>& settled,
                             std::optional<std::int64_t> next_processing,
                             const std::function<bool(const std::string&)>& new_file_still_sent,
                             std::chrono::system_clock::time_point now) {
    const std::string processed_at = format_change_time(now);
    return db.with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            if (settled) {
                if (auto written =
                        write_settlement(tx, *settled, new_file_still_sent, processed_at);
                    !written) {
                    return written;
                }
            }
            if (next_processing) {
                // Clears the error and time of an earlier attempt, so that a change being sent no
                // longer carries its old failure.
                return run_cached(tx,
                                  "UPDATE change_queue SET status = 'processing', error = NULL, "
                                  "processed_at = NULL WHERE id = ?1",
                                  *next_processing);
            }
            return {};
        });
    });
}

DbResult<bool> record_pushed_version(Database& db, std::string_view file_id,
                                     const std::optional<std::string>& remote_updated_at,
                                     std::uint64_t size, const std::string& sent_modified_at,
                                     const std::function<bool()>& still_sent) {
    // Two writes, each whole: a failed first one still lets the second mark the row, and the
    // other way round (either alone keeps the next pull from taking the upload for a conflict).
    auto recorded = db.with_connection([&](Connection& c) -> DbResult<void> {
        // Without the service's time neither it nor the size is written, but this counts as
        // success and the second write still runs.
        if (!remote_updated_at) {
            return {};
        }
        return execute_void(c,
                            "UPDATE sync_state SET remote_updated_at = ?2, size = ?3 WHERE id = ?1",
                            file_id, *remote_updated_at, static_cast<std::int64_t>(size));
    });
    auto marked = db.with_connection([&](Connection& c) -> DbResult<bool> {
        // Checked right before the write: if the file was saved again after its content was sent,
        // the row stays "modified" and the newer edit is not lost.
        if (!still_sent()) {
            return false;
        }
        // The status condition leaves a row alone that took another state in the meantime, such as
        // "pending_download"; the result is then false.
        return execute_changed(c,
                               "UPDATE sync_state SET sync_status = 'synced', local_updated_at "
                               "= ?2 WHERE id = ?1 AND sync_status = 'modified'",
                               file_id, sent_modified_at);
    });
    // The first write's error is reported only now, after the second had its chance, and it takes
    // precedence over the second's result.
    if (!recorded) {
        return std::unexpected(recorded.error());
    }
    return marked;
}

// Removes only content updates that wait for a retry; a failed rename or move of the same file
// stays in the queue.
DbResult<std::int64_t> close_failed_updates(Database& db, std::string_view file_id) {
    return db.with_connection([&](Connection& c) {
        return execute(c,
                       fmt::format("DELETE FROM change_queue WHERE entity_id = ?1 AND operation = "
                                   "'update' AND ({})",
                                   kWaitingForRetrySql),
                       file_id);
    });
}

// With `synced` false the row keeps its status, so other work still open on it is not hidden by
// the rename. Without a service time the stored one remains.
DbResult<void> record_pushed_rename(Database& db, std::string_view id, std::string_view name,
                                    bool synced,
                                    const std::optional<std::string>& remote_updated_at) {
    return db.with_connection([&](Connection& c) {
        return execute_void(c,
                            "UPDATE sync_state SET name = ?2, sync_status = CASE WHEN ?3 THEN "
                            "'synced' ELSE sync_status END, remote_updated_at = "
                            "COALESCE(?4, remote_updated_at) WHERE id = ?1",
                            id, name, synced, remote_updated_at);
    });
}

} // namespace vantel::database
