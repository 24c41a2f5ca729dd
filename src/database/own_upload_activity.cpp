/*
 * Replaces the logged echo of an upload with the upload itself, as one completed entry of the
 * change queue.
 */
#include "database/own_upload_activity.hpp"

#include "database/change_queue.hpp"

namespace vantel::database {

DbResult<void> record_own_upload(Database& db, std::string_view file_id,
                                 std::string_view file_name) {
    return db.with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            // Only completed entries go; changes of the file still waiting to be sent stay queued.
            if (auto done = execute_void(
                    tx,
                    "DELETE FROM change_queue WHERE entity_id = ?1 AND status = 'completed' AND "
                    "((operation = 'upload' AND origin = 'remote') OR (operation = 'download' "
                    "AND origin = 'local'))",
                    file_id);
                !done) {
                return done;
            }
            // Inserted after the delete, the entry gets the highest id, which makes it the latest
            // activity that kLatestActivityIsOwnUploadSql looks at. Its local_path holds just the
            // file name given.
            return execute_void(tx,
                                "INSERT INTO change_queue (operation, entity_type, entity_id, "
                                "local_path, status, processed_at, origin) VALUES ('upload', "
                                "'file', ?1, ?2, 'completed', ?3, 'local')",
                                file_id, file_name, change_time_now());
        });
    });
}

} // namespace vantel::database
