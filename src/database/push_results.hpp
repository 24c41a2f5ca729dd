#pragma once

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

} // namespace vantel::database
