#pragma once

#include <optional>
#include <string>

#include "database/connection.hpp"
#include "utils/json_decode.hpp"

// sync/local: the dashboard's word on removals that were not sent because they were too many to
// be the user's deletes. The local-change task writes it to the store, get_sync_status reads it;
// it stays until removals are sent again (the user deletes on purpose once more) or a newer one
// replaces it, so a user who looks later still finds why the files came back.
namespace vantel::sync {

struct RemovalNotice {
    std::string drive_root;
    std::string message;
    std::string timestamp; // UTC, milliseconds
};

inline void read_fields(utils::json_decode::Fields& f, RemovalNotice& n) {
    f.required("drive_root", n.drive_root);
    f.required("message", n.message);
    f.required("timestamp", n.timestamp);
}

database::DbResult<void> store_removal_notice(database::Database& db, const RemovalNotice& notice);
database::DbResult<void> clear_removal_notice(database::Database& db);
// None when there is none, or what is stored cannot be read (it is only a notice).
database::DbResult<std::optional<RemovalNotice>> read_removal_notice(database::Database& db);

} // namespace vantel::sync
