#pragma once

// Carries out the settlement of one conflict on the store and the Drive folder:
// - UploadLocal: the row goes to "modified"; the push of edited files sends the local version.
// - DownloadRemote: the local version is given up: the row goes to "pending_download", not
//   downloaded, and its queued content updates are dropped; the next automatic download fetches
//   the service's version and replaces the file.
// - KeepBoth: the local file (where it stands now: it may have been renamed since the conflict
//   was found) is first copied beside itself under a free conflict-copy name
//   (conflict_copy.hpp; not marked as our own write, so it is uploaded as a new file), then as
//   DownloadRemote. When no copy could be made, the local version is not given up: the row is
//   held in "conflict" and the failure is logged and returned.
// - Skip: the row stays held in "conflict" (left out of apply and of both pushes).
// A store failure of the status update is dropped.

#include <expected>
#include <optional>
#include <string>

#include "sync/engine/conflicts.hpp"

namespace vantel::sync {

class SyncEngine;

// `remote_updated_at`: the service's update time of the version that wins, recorded on the row
// of a file that is to be downloaded.
// The error is "Failed to create conflict copy: {}" (keep both only).
std::expected<void, std::string>
apply_conflict_action(SyncEngine& engine, const ConflictAction& action,
                      const std::optional<std::string>& remote_updated_at = std::nullopt);

} // namespace vantel::sync
