#pragma once

// The automatic download of a cycle: every synced file row whose content is not on disk, and
// every row a conflict settlement left waiting for the service's version ("pending_download"),
// a few at a time (kTransfersInFlight, transfer_pool.hpp) through one transfer client whose
// connections the downloads reuse. The pass ends when all its downloads have; the files are
// flushed to disk, then recorded in the store in one go, in the order they were listed.
//
// Each file goes to a temporary file of its own beside its target (download_parts.hpp),
// announced as our own write together with the target and removed on every failure, and is
// renamed into place only when complete. One download per file at a time: the cycle claims each
// file in the engine's `downloads_in_flight` until the store has recorded it, and skips a file
// that a command's download (which claims it the same way) has brought in meanwhile. A file
// standing at the target that this device did not write, and whose content differs from the
// download, is first renamed aside to a conflict copy; the service's version then replaces only
// what was ours (or what a settlement gave up). A file at the target that another row tracks is
// that entry's: it is left as it is and the download fails. Failures are logged per file and
// never end the cycle.

#include <cstdint>
#include <expected>
#include <string>

#include "database/sync_state.hpp"

namespace vantel::sync {

class SyncEngine;

// Gives the number of files downloaded.
std::uint32_t download_missing_files(SyncEngine& engine);

// One file's download on demand, the same way: `row.local_path` (Drive-relative) receives the
// service's content and the row is recorded as downloaded and synced (only those columns), with
// a completed "download" activity (whose failure is only logged). The caller holds the file's
// claim in `downloads_in_flight`. Gives the bytes written, or the failure's text.
std::expected<std::int64_t, std::string> download_file_now(SyncEngine& engine,
                                                           const database::SyncStateRecord& row);

} // namespace vantel::sync
