#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/connection.hpp"

// Store operations of the passes that apply the service's tree to the Drive folder. Each one is
// a single transaction: a row and the activity that reports it are written together or not at
// all.
namespace vantel::database {

// A completed activity row of origin "remote".
struct RemoteActivity {
    std::string_view operation;   // "create_folder", "update", "delete", ...
    std::string_view entity_type; // "file", "folder", "category"
    std::optional<std::string_view> entity_id;
    std::optional<std::string_view> local_path;
};

// Writes the whole row and its activity; a new file ("upload") that this device uploaded itself
// gets no activity (kLatestActivityIsOwnUploadSql).
DbResult<void> write_remote_item(Database& db, const SyncStateRecord& row,
                                 const RemoteActivity& activity);

// Deletes the row of `id` and adds its activity.
DbResult<void> delete_remote_item(Database& db, std::string_view id,
                                  const RemoteActivity& activity);

// A file deleted on the service while it holds a local edit: the row is retired, the changes
// queued for the old item are failed with `reason`, and an upload of the file (its full path,
// `upload_payload`) is queued so that it returns to the service as a new file; with the
// activity when one is given.
DbResult<void> retire_edited_file(Database& db, std::string_view id, std::string_view full_path,
                                  std::string_view upload_payload, std::string_view reason,
                                  const std::optional<RemoteActivity>& activity);

// Whether a change waits (pending or processing) for the entity or for its full path.
DbResult<bool> has_queued_changes(Database& db, std::string_view entity_id,
                                  std::string_view full_path);

// Whether a rename or move of the entity made here has not reached the service yet: pending,
// under way, or failed and waiting for its next try (one the service refused is given up).
DbResult<bool> has_unsent_local_move(Database& db, std::string_view entity_id);

// A folder removed from the Drive folder: forgets every row below `relative` (its pins, locks and
// the row), the row of the folder itself when `folder_row_id` is given (else the row whose path
// is `relative` exactly), and adds the activity.
DbResult<void> forget_removed_folder(Database& db, std::string_view relative,
                                     std::optional<std::string_view> folder_row_id,
                                     const RemoteActivity& activity);

} // namespace vantel::database
