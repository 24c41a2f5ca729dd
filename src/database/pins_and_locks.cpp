// Database methods on `pinned_files` and `file_locks`, and the sign-out wipe of the store.
#include "database/connection.hpp"

namespace vantel::database {

// Pinning a file again is no error and keeps the first pinned_at. The id is not checked against
// sync_state.
DbResult<void> Database::add_pinned_file(std::string_view file_id) {
    return with_connection([&](Connection& c) {
        return execute_void(c, "INSERT OR IGNORE INTO pinned_files (file_id) VALUES (?1)", file_id);
    });
}

DbResult<void> Database::remove_pinned_file(std::string_view file_id) {
    return with_connection([&](Connection& c) {
        return execute_void(c, "DELETE FROM pinned_files WHERE file_id = ?1", file_id);
    });
}

// The query sets no order, so callers cannot rely on one.
DbResult<std::vector<std::string>> Database::list_pinned_file_ids() {
    return with_connection([&](Connection& c) {
        return query_all(c, "SELECT file_id FROM pinned_files",
                         [](const Statement& s) { return s.text(0); });
    });
}

DbResult<bool> Database::is_pinned(std::string_view file_id) {
    return with_connection([&](Connection& c) {
        return query_exists(c, "SELECT 1 FROM pinned_files WHERE file_id = ?1", file_id);
    });
}

DbResult<void> Database::delete_file_lock(std::string_view file_id) {
    return with_connection([&](Connection& c) {
        return execute_void(c, "DELETE FROM file_locks WHERE file_id = ?1", file_id);
    });
}

// One transaction covers all the deletes, so that a failure cannot leave, for example, file rows
// gone but their queued changes still waiting. Only the three named settings are removed; other
// settings outlive the sign-out. `_migrations` is left alone as well, since the tables themselves
// remain and their schema is still current.
DbResult<void> Database::clear_all_sync_data() {
    return with_connection([&](Connection& c) {
        return in_transaction(c, [](Connection& tx) -> DbResult<void> {
            for (std::string_view sql : {
                     "DELETE FROM sync_state",
                     "DELETE FROM change_queue",
                     "DELETE FROM file_locks",
                     "DELETE FROM pinned_files",
                     "DELETE FROM settings WHERE key IN ('user_info', 'last_synced_at', "
                     "'store_account')",
                 }) {
                // The first failed delete ends the loop, and its error is handed to in_transaction
                // as the result of the whole wipe.
                if (auto done = tx.execute(sql); !done) {
                    return done;
                }
            }
            return {};
        });
    });
}

} // namespace vantel::database
