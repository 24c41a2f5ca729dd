#pragma once

#include <cstdint>
#include <string_view>

#include "database/connection.hpp"

// What the push of the change queue records about items it sent, beyond the queue rows
// themselves.
namespace vantel::database {

// After a new version of a file was uploaded: the row takes the service's update time of that
// version, so the change feed's report of our own upload is not taken for someone else's edit
// and downloaded again. True when a row changed.
DbResult<bool> record_uploaded_version(Database& db, std::string_view file_id,
                                       std::string_view remote_updated_at);

// A new file is on the service: its sync_state row is written and its queue row completed
// (error cleared, processed now) in one transaction, so the store never holds the one without
// the other; a pass that ends in between leaves the change queued as it was.
DbResult<void> complete_new_file_upload(Database& db, std::int64_t change_id,
                                        const SyncStateRecord& record);

} // namespace vantel::database
