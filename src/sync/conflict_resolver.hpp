#pragma once

// Carries out the settlement of one conflict on the store and the Drive folder:
// - UploadLocal: the row goes to "modified"; the push of edited files sends the local version.
// - DownloadRemote: the local version is given up: the row goes to "pending_download", not
//   downloaded, and its queued content updates are dropped; the next automatic download fetches
//   the service's version and replaces the file.
// - KeepBoth: the local file is first copied beside itself under the conflict-copy name (not
//   marked as our own write, so it is uploaded as a new file), then as DownloadRemote.
// - Skip: the row stays held in "conflict" (left out of apply and of both pushes).
// Never fails: a copy failure is logged, a store failure dropped.

#include <optional>
#include <string>

#include "sync/conflicts.hpp"

namespace vantel::sync {

class SyncEngine;

// `remote_updated_at`: the service's update time of the version that wins, recorded on the row
// of a file that is to be downloaded.
void apply_conflict_action(SyncEngine& engine, const ConflictAction& action,
                           const std::optional<std::string>& remote_updated_at = std::nullopt);

} // namespace vantel::sync
