/*
 * Keeps the queue of file and folder changes in the change_queue table, which also serves as the
 * activity history. A local change is inserted, moves through pending and processing, and ends as
 * completed or failed; completed rows feed the activity list until they are cleared. A retry count
 * separates failures that may return to pending from those given up, and 3 marks the latter.
 * Folder-wide methods fail, discard or re-root many rows by path. Each method runs its SQL inside
 * with_connection, and rows are read through one shared column list and mapper.
 */
#include "database/change_queue.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <utility>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::database {

namespace {

// Used in both directions, for writing and for reading. The texts are stored in rows and repeated
// literally in the SQL below, so changing one here would leave existing rows and those queries
// behind.
constexpr std::array<std::pair<ChangeOperation, std::string_view>, 10> kOperations = {{
    {ChangeOperation::Upload, "upload"},
    {ChangeOperation::Update, "update"},
    {ChangeOperation::Delete, "delete"},
    {ChangeOperation::Move, "move"},
    {ChangeOperation::Rename, "rename"},
    {ChangeOperation::Download, "download"},
    {ChangeOperation::CreateFolder, "create_folder"},
    {ChangeOperation::DeleteFolder, "delete_folder"},
    {ChangeOperation::MoveFolder, "move_folder"},
    {ChangeOperation::RenameFolder, "rename_folder"},
}};

constexpr std::array<std::pair<ChangeStatus, std::string_view>, 4> kStatuses = {{
    {ChangeStatus::Pending, "pending"},
    {ChangeStatus::Processing, "processing"},
    {ChangeStatus::Completed, "completed"},
    {ChangeStatus::Failed, "failed"},
}};

// The mapper reads columns by number, so the order in kChangeQueueColumns and the indices in
// map_change_queue_row must change together.
std::string select_entries(std::string_view clause) {
    return fmt::format("SELECT {} FROM change_queue {}", kChangeQueueColumns, clause);
}

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::database::connection");
}

} // namespace

std::string_view to_string(ChangeOperation value) {
    for (const auto& [op, text] : kOperations) {
        if (op == value) {
            return text;
        }
    }
    // Reached only by a value missing from the table. parse_change_operation uses the same
    // fallback, so such an operation is stored and read back as an update.
    return "update";
}

std::string_view to_string(EntityType value) {
    return value == EntityType::Folder ? "folder" : "file";
}

std::string_view to_string(ChangeStatus value) {
    for (const auto& [status, text] : kStatuses) {
        if (status == value) {
            return text;
        }
    }
    return "pending";
}

std::string_view to_string(ChangeOrigin value) {
    return value == ChangeOrigin::Remote ? "remote" : "local";
}

ChangeOperation parse_change_operation(std::string_view text) {
    for (const auto& [op, name] : kOperations) {
        if (name == text) {
            return op;
        }
    }
    return ChangeOperation::Update;
}

EntityType parse_entity_type(std::string_view text) {
    return text == "folder" ? EntityType::Folder : EntityType::File;
}

ChangeStatus parse_change_status(std::string_view text) {
    for (const auto& [status, name] : kStatuses) {
        if (name == text) {
            return status;
        }
    }
    // Unknown text becomes Pending in the entry alone. The queries compare the stored text, so
    // such a row is still not picked up by list_pending_changes.
    return ChangeStatus::Pending;
}

ChangeOrigin parse_change_origin(std::string_view text) {
    return text == "remote" ? ChangeOrigin::Remote : ChangeOrigin::Local;
}

// The three enum columns are first read as text and parsed after the chain. The reader holds the
// outcome of the reads until finish, which returns either the entry or the error.
DbResult<ChangeQueueEntry> map_change_queue_row(const Statement& stmt) {
    ChangeQueueEntry entry;
    std::string operation;
    std::string entity_type;
    std::string status;
    RowReader reader(stmt);
    reader.int64(0, entry.id)
        .text(1, operation)
        .text(2, entity_type)
        .optional_text(3, entry.entity_id)
        .optional_text(4, entry.local_path)
        .text(5, status)
        .optional_text(6, entry.payload_json)
        .optional_text(7, entry.error)
        .int32(8, entry.retry_count)
        .text(9, entry.created_at)
        .optional_text(10, entry.processed_at);
    entry.operation = parse_change_operation(operation);
    entry.entity_type = parse_entity_type(entity_type);
    entry.status = parse_change_status(status);
    // origin: exactly "remote" is remote; any other text, NULL or another type is local.
    if (stmt.column_type(11) == SQLITE_TEXT) {
        if (auto origin = stmt.text(11)) {
            entry.origin = parse_change_origin(*origin);
        }
    }
    return reader.finish(std::move(entry));
}

// One format for the times written here matters because list_recent_activity sorts on the stored
// text of processed_at.
std::string format_change_time(std::chrono::system_clock::time_point time) {
    return utils::format_rfc3339_offset(time);
}

std::string change_time_now() {
    return format_change_time(std::chrono::system_clock::now());
}

// ---- Database: change_queue ----

DbResult<std::int64_t> Database::queue_local_change(std::string_view operation,
                                                    std::string_view entity_type,
                                                    std::optional<std::string_view> entity_id,
                                                    std::optional<std::string_view> local_path,
                                                    std::optional<std::string_view> payload_json) {
    return with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        // Status and creation time are not given, so the table's defaults fill them in. The row id
        // is read in the same with_connection call as the insert, because it refers to the last
        // insert on that connection.
        auto done =
            execute(c,
                    "INSERT INTO change_queue (operation, entity_type, entity_id, "
                    "local_path, payload_json, origin) VALUES (?1, ?2, ?3, ?4, ?5, 'local')",
                    operation, entity_type, entity_id, local_path, payload_json);
        if (!done) {
            return std::unexpected(done.error());
        }
        return c.last_insert_rowid();
    });
}

DbResult<std::int64_t>
Database::insert_completed_activity(std::string_view operation, std::string_view entity_type,
                                    std::optional<std::string_view> entity_id,
                                    std::optional<std::string_view> local_path,
                                    std::string_view origin) {
    // The row is inserted as completed and so does not enter the pending list. It needs a
    // processing time at once, since the activity list is sorted by it.
    const std::string now = change_time_now();
    return with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto done = execute(c,
                            "INSERT INTO change_queue (operation, entity_type, entity_id, "
                            "local_path, status, processed_at, origin) "
                            "VALUES (?1, ?2, ?3, ?4, 'completed', ?5, ?6)",
                            operation, entity_type, entity_id, local_path, now, origin);
        if (!done) {
            return std::unexpected(done.error());
        }
        return c.last_insert_rowid();
    });
}

DbResult<bool> Database::update_change_status(std::int64_t id, std::string_view status,
                                              std::optional<std::string_view> error) {
    // A time is set for the two end states alone. Any other status writes NULL, which erases the
    // time of an earlier attempt; the error is likewise overwritten, with NULL when none is
    // passed. The retry count is left as it is.
    std::optional<std::string> processed_at;
    if (status == "completed" || status == "failed") {
        processed_at = change_time_now();
    }
    return with_connection([&](Connection& c) {
        return execute_changed(
            c, "UPDATE change_queue SET status = ?2, error = ?3, processed_at = ?4 WHERE id = ?1",
            id, status, error, processed_at);
    });
}

DbResult<void> Database::retry_change(std::int64_t id) {
    return with_connection([&](Connection& c) {
        // Puts the change back in line and counts the attempt in one statement. The error text of
        // the last attempt stays, and an id that matches no row is not reported.
        return execute_void(c,
                            "UPDATE change_queue SET retry_count = retry_count + 1, "
                            "status = 'pending' WHERE id = ?1",
                            id);
    });
}

DbResult<bool> Database::abandon_change(std::int64_t id, std::string_view error) {
    return abandon_change(id, error, change_time_now());
}

DbResult<bool> Database::abandon_change(std::int64_t id, std::string_view error,
                                        std::string_view processed_at) {
    return with_connection([&](Connection& c) {
        // Setting the count to 3 is what makes the failure final: reset_stale_changes takes back
        // failed rows below 3, so a change abandoned on its first attempt would otherwise return
        // to the queue.
        return execute_changed(c,
                               "UPDATE change_queue SET status = 'failed', error = ?2, "
                               "processed_at = ?3, retry_count = 3 WHERE id = ?1",
                               id, error, processed_at);
    });
}

DbResult<std::int64_t> Database::reset_stale_changes() {
    auto reset = with_connection([&](Connection& c) {
        // A row left "processing" by a stop mid-change is taken back whatever its count.
        return execute(c, "UPDATE change_queue SET status = 'pending' "
                          "WHERE status = 'processing' OR (status = 'failed' AND retry_count < 3)");
    });
    if (reset && *reset > 0) {
        logger().info("Reset {} stale change_queue entries back to pending", *reset);
    }
    return reset;
}

DbResult<std::int64_t> Database::fail_changes_under_path(std::string_view full_path,
                                                         std::string_view relative_path,
                                                         std::string_view error) {
    std::int64_t total = 0;
    // Queue rows may hold either the full path or one relative to the Drive, so both spellings are
    // tried and their counts added. Rows failed in the first round no longer match the status
    // filter in the second.
    for (auto path : {full_path, relative_path}) {
        std::string prefix(path);
        // The closing slash keeps neighbours out: "/Drive/Ann/" does not match
        // "/Drive/Anna/x.txt". It also leaves out a row for the folder itself, whose path ends
        // without the slash.
        if (!prefix.ends_with('/')) {
            prefix.push_back('/');
        }
        const std::string now = change_time_now();
        // Changes spelled with the exact folder path are failed; an another-case twin folder's
        // changes stay untouched unless no change has the exact spelling.
        auto changed = with_connection([&](Connection& c) -> DbResult<std::int64_t> {
            // The comparison by substr is case-sensitive, while SQLite's LIKE ignores the case of
            // ASCII letters. This look-up tells which of the two the update should use.
            auto exact = query_exists(c,
                                      "SELECT 1 FROM change_queue WHERE status IN ('pending', "
                                      "'processing') AND substr(local_path, 1, length(?1)) = ?1",
                                      prefix);
            if (!exact) {
                return std::unexpected(exact.error());
            }
            const std::string_view match = *exact ? "substr(local_path, 1, length(?4)) = ?4"
                                                  : "local_path LIKE ?1 ESCAPE '\\'";
            // As in abandon_change, a count of 3 keeps reset_stale_changes from bringing these
            // rows back. The escaping makes "%" and "_" in folder names literal; without it "a_b/"
            // would also match "axb/".
            return execute(c,
                           fmt::format("UPDATE change_queue SET status = 'failed', error = ?2, "
                                       "processed_at = ?3, retry_count = 3 "
                                       "WHERE status IN ('pending', 'processing') AND {}",
                                       match),
                           escape_like(prefix) + "%", error, now, prefix);
        });
        if (!changed) {
            return std::unexpected(changed.error());
        }
        total += *changed;
    }
    return total;
}

DbResult<std::int64_t> Database::discard_redundant_folder_creates(std::string_view drive_folder) {
    // The slash is needed because the SQL joins root and stored path directly: "/u/Drive/" with
    // "Contacts/Ann" gives "/u/Drive/Contacts/Ann", the full path a queued create may hold.
    std::string root(drive_folder);
    if (!root.ends_with('/')) {
        root.push_back('/');
    }
    auto removed = with_connection([&](Connection& c) {
        // A create is redundant when sync_state already lists a folder or category at its path.
        // The first sub-query compares the stored path with the root put before it, the second as
        // it stands, so full and relative spellings both match. Rows already processing are left
        // alone, as their create is under way.
        return execute(c,
                       "DELETE FROM change_queue "
                       "WHERE status = 'pending' "
                       "AND operation = 'create_folder' "
                       "AND local_path IS NOT NULL "
                       "AND ( "
                       "local_path IN ( "
                       "SELECT ?1 || local_path FROM sync_state "
                       "WHERE type IN ('folder', 'category') AND local_path IS NOT NULL "
                       ") "
                       "OR local_path IN ( "
                       "SELECT local_path FROM sync_state "
                       "WHERE type IN ('folder', 'category') AND local_path IS NOT NULL "
                       ") "
                       ")",
                       root);
    });
    if (removed && *removed > 0) {
        logger().info("Discarded {} queued folder create(s) already present on the server",
                      *removed);
    }
    return removed;
}

namespace {

// Every change not yet completed at or below `old_root` follows it to `new_root`.
DbResult<std::int64_t> rebase_change_paths(Connection& c, std::string_view old_root,
                                           std::string_view new_root) {
    // Trailing slashes are cut from both roots so that the lengths and the joined path come out
    // right. The size check keeps a lone "/" from becoming empty.
    std::string old_prefix(old_root);
    while (old_prefix.size() > 1 && old_prefix.ends_with('/')) {
        old_prefix.pop_back();
    }
    std::string new_prefix(new_root);
    while (new_prefix.size() > 1 && new_prefix.ends_with('/')) {
        new_prefix.pop_back();
    }
    // The part after the old root is kept and put behind the new one: with "/a/Drive" (8
    // characters) moving to "/b/Drive", "/a/Drive/x.txt" keeps "/x.txt" from character 9 and
    // becomes "/b/Drive/x.txt". Requiring the root itself or root plus "/" leaves
    // "/a/Drive2/x.txt" alone. Relative paths do not match and need no change.
    return execute(c,
                   "UPDATE change_queue SET local_path = ?2 || substr(local_path, "
                   "length(?1) + 1) WHERE status != 'completed' AND (local_path = ?1 OR "
                   "substr(local_path, 1, length(?1) + 1) = ?1 || '/')",
                   old_prefix, new_prefix);
}

} // namespace

DbResult<std::int64_t> Database::rebase_queued_change_paths(std::string_view old_root,
                                                            std::string_view new_root) {
    return with_connection(
        [&](Connection& c) { return rebase_change_paths(c, old_root, new_root); });
}

DbResult<void> Database::move_drive_root(std::string_view old_root, std::string_view new_root,
                                         bool rebuild) {
    return with_connection([&](Connection& c) {
        // The new folder setting and the queued paths change in one transaction. Otherwise a
        // failure between them could leave queued changes pointing below the old root while the
        // setting names the new one.
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            if (auto stored =
                    execute(tx, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                            setting_keys::kDriveFolderPath, new_root);
                !stored) {
                return std::unexpected(stored.error());
            }
            // Calls the helper on the open transaction; the public rebase_queued_change_paths
            // would ask for the connection a second time from inside with_connection.
            if (auto rebased = rebase_change_paths(tx, old_root, new_root); !rebased) {
                return std::unexpected(rebased.error());
            }
            if (rebuild) {
                // Without the last sync time the store looks as if it had not synced yet, and the
                // status command reports null until a new time is stored.
                return execute_void(tx, "DELETE FROM settings WHERE key = ?1",
                                    setting_keys::kLastSyncedAt);
            }
            return {};
        });
    });
}

DbResult<void> Database::clear_completed_changes() {
    return with_connection([&](Connection& c) {
        // These rows are also what count_completed_uploads_for_entity looks at, so after a clear
        // it answers false for uploads completed earlier.
        return execute_void(c, "DELETE FROM change_queue WHERE status = 'completed'");
    });
}

DbResult<std::vector<ChangeQueueEntry>> Database::list_pending_changes() {
    return with_connection([&](Connection& c) {
        // Oldest first, so changes come out in the order they were queued; the id settles rows
        // that share a creation time.
        return query_all(c,
                         select_entries("WHERE status = 'pending' ORDER BY created_at ASC, id ASC"),
                         map_change_queue_row);
    });
}

DbResult<std::vector<ChangeQueueEntry>> Database::list_recent_activity(std::int64_t limit) {
    return with_connection([&](Connection& c) {
        // Rows come by completion, not creation: a change queued early but finished last is at the
        // top.
        return query_all(
            c, select_entries("WHERE status = 'completed' ORDER BY processed_at DESC LIMIT ?1"),
            map_change_queue_row, limit);
    });
}

namespace {
// Shared by the count and the list so that the number in the status and the detail behind it use
// the same rule. The OR has no outer parentheses: an ORDER BY can follow, but an added AND would
// bind to the last part alone.
std::string unsent_changes_clause() {
    return fmt::format("WHERE status IN ('pending', 'processing') OR ({})", kWaitingForRetrySql);
}
} // namespace

DbResult<std::int64_t> Database::count_pending_changes() {
    return with_connection([&](Connection& c) {
        return query_int64(c, "SELECT COUNT(*) FROM change_queue " + unsent_changes_clause());
    });
}

DbResult<std::vector<ChangeQueueEntry>> Database::list_unsent_changes() {
    return with_connection([&](Connection& c) {
        return query_all(
            c, select_entries(unsent_changes_clause() + " ORDER BY created_at ASC, id ASC"),
            map_change_queue_row);
    });
}

DbResult<bool> Database::count_pending_uploads_for_path(std::string_view path) {
    return with_connection([&](Connection& c) -> DbResult<bool> {
        // One look-up on the path index.
        static const std::string sql =
            "SELECT 1 FROM change_queue WHERE local_path = ?1 AND operation = 'upload' "
            "AND status IN ('pending', 'processing') LIMIT 1";
        // The mapper ignores the row and yields true, since its presence is the whole answer: no
        // row gives an empty optional and so false. Despite the method's name the result is a yes
        // or no, and failed uploads do not count.
        auto found = query_first_cached(
            c, sql, [](const Statement&) { return DbResult<bool>(true); }, path);
        if (!found) {
            return std::unexpected(found.error());
        }
        return found->has_value();
    });
}

DbResult<bool> Database::count_completed_uploads_for_entity(std::string_view entity_id) {
    return with_connection([&](Connection& c) -> DbResult<bool> {
        auto count = query_int64(c,
                                 "SELECT COUNT(*) FROM change_queue WHERE entity_id = ?1 "
                                 "AND operation = 'upload' AND status = 'completed'",
                                 entity_id);
        if (!count) {
            return std::unexpected(count.error());
        }
        // The count is reduced to whether at least one upload of the entity has completed and is
        // still in the history.
        return *count > 0;
    });
}

DbResult<std::vector<std::string>> unfinished_change_paths(Database& db) {
    return db.with_connection([](Connection& c) {
        // Failed rows are included, even those given up, because the filter leaves out completed
        // ones alone. A path with several changes comes once, in no set order, and the NULL check
        // lets the mapper read plain text.
        return query_all(c,
                         "SELECT DISTINCT local_path FROM change_queue WHERE status != 'completed' "
                         "AND local_path IS NOT NULL",
                         [](const Statement& stmt) { return stmt.text(0); });
    });
}

} // namespace vantel::database
