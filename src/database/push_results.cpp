#include "database/push_results.hpp"

namespace vantel::database {

DbResult<bool> record_uploaded_version(Database& db, std::string_view file_id,
                                       std::string_view remote_updated_at) {
    return db.with_connection([&](Connection& c) {
        return execute_changed(c, "UPDATE sync_state SET remote_updated_at = ?2 WHERE id = ?1",
                               file_id, remote_updated_at);
    });
}

DbResult<void> complete_new_file_upload(Database& db, std::int64_t change_id,
                                        const SyncStateRecord& record) {
    const std::string now = change_time_now();
    return db.with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            auto upsert = tx.prepare_cached(kUpsertSyncStateSql);
            if (!upsert) {
                return std::unexpected(upsert.error());
            }
            auto bound = bind_sync_state(**upsert, record);
            auto written = bound ? (*upsert)->run() : bound;
            (*upsert)->reset();
            if (!written) {
                return written;
            }
            return execute_void(tx,
                                "UPDATE change_queue SET status = 'completed', error = NULL, "
                                "processed_at = ?2 WHERE id = ?1",
                                change_id, now);
        });
    });
}

} // namespace vantel::database
