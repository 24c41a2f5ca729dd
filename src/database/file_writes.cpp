/*
 * Clears the downloaded mark of one file row, testing id and path in the UPDATE itself so that no
 * other write can slip between check and change.
 */
#include "database/file_writes.hpp"

namespace vantel::database {

DbResult<bool> mark_file_missing(Database& db, std::string_view file_id,
                                 std::string_view local_path) {
    return db.with_connection([&](Connection& c) {
        return execute_changed(
            c, "UPDATE sync_state SET is_downloaded = 0 WHERE id = ?1 AND local_path = ?2", file_id,
            local_path);
    });
}

} // namespace vantel::database
