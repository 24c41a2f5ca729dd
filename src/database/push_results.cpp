#include "database/push_results.hpp"

namespace vantel::database {

DbResult<bool> record_uploaded_version(Database& db, std::string_view file_id,
                                       std::string_view remote_updated_at) {
    return db.with_connection([&](Connection& c) {
        return execute_changed(c, "UPDATE sync_state SET remote_updated_at = ?2 WHERE id = ?1",
                               file_id, remote_updated_at);
    });
}

} // namespace vantel::database
