#include "database/push_results.hpp"

namespace vantel::database {

namespace {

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

DbResult<void> write_settlement(Connection& c, const ChangeSettlement& settled) {
    const std::string now = change_time_now();
    switch (settled.kind) {
    case ChangeSettlement::Kind::Completed:
        if (settled.new_file) {
            auto upsert = c.prepare_cached(kUpsertSyncStateSql);
            if (!upsert) {
                return std::unexpected(upsert.error());
            }
            auto bound = bind_sync_state(**upsert, *settled.new_file);
            auto written = bound ? (*upsert)->run() : bound;
            (*upsert)->reset();
            if (!written) {
                return written;
            }
        }
        return run_cached(c,
                          "UPDATE change_queue SET status = 'completed', error = NULL, "
                          "processed_at = ?2 WHERE id = ?1",
                          settled.id, now);
    case ChangeSettlement::Kind::Abandoned:
        return run_cached(c,
                          "UPDATE change_queue SET status = 'failed', error = ?2, "
                          "processed_at = ?3, retry_count = 3 WHERE id = ?1",
                          settled.id, settled.error, now);
    case ChangeSettlement::Kind::Retry:
        return run_cached(c,
                          "UPDATE change_queue SET retry_count = retry_count + 1, "
                          "status = 'pending' WHERE id = ?1",
                          settled.id);
    case ChangeSettlement::Kind::Failed:
        return run_cached(c,
                          "UPDATE change_queue SET status = 'failed', error = ?2, "
                          "processed_at = ?3 WHERE id = ?1",
                          settled.id, settled.error, now);
    }
    return {};
}

} // namespace

DbResult<void> settle_change(Database& db, const std::optional<ChangeSettlement>& settled,
                             std::optional<std::int64_t> next_processing) {
    return db.with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            if (settled) {
                if (auto written = write_settlement(tx, *settled); !written) {
                    return written;
                }
            }
            if (next_processing) {
                return run_cached(tx,
                                  "UPDATE change_queue SET status = 'processing', error = NULL, "
                                  "processed_at = NULL WHERE id = ?1",
                                  *next_processing);
            }
            return {};
        });
    });
}

DbResult<bool> record_uploaded_version(Database& db, std::string_view file_id,
                                       std::string_view remote_updated_at, std::uint64_t size) {
    return db.with_connection([&](Connection& c) {
        return execute_changed(
            c, "UPDATE sync_state SET remote_updated_at = ?2, size = ?3 WHERE id = ?1", file_id,
            remote_updated_at, static_cast<std::int64_t>(size));
    });
}

} // namespace vantel::database
