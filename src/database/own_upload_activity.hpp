#pragma once

#include <string_view>

#include "database/connection.hpp"

// This device's own uploads that do not go through the Drive folder (print, scan, bulk upload)
// and the file coming back: the next sync finds it on the service as a new file and downloads
// it, which is that same upload seen again, not news from the service.
namespace vantel::database {

// True when the latest activity of the file whose service id is ?1 is this device's own upload
// of it: the service reporting that file back, and the download that brings it here, are not
// logged. A later change of the file is logged as usual.
inline constexpr std::string_view kLatestActivityIsOwnUploadSql =
    "COALESCE((SELECT operation = 'upload' AND origin = 'local' FROM change_queue WHERE "
    "entity_id = ?1 AND status = 'completed' ORDER BY id DESC LIMIT 1), 0)";

// Records the upload of `file_id` (named `file_name`) made here, in one transaction. A sync that
// ran between the upload and this call has already logged the file's arrival ("upload" from the
// service) or its download: the id is new, so those entries are this upload's echo and give way
// to it.
DbResult<void> record_own_upload(Database& db, std::string_view file_id,
                                 std::string_view file_name);

} // namespace vantel::database
