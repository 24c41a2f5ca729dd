#pragma once

// The push of edited files at the end of a cycle: every "modified" file row whose file exists
// sends its content as a new version. A file whose content update waits in the queue is left to
// the queue (it was sent by the queue's pass of this cycle, or is retried there), so one edit is
// uploaded once; files held in conflict are left alone. A failed upload is logged and the row
// stays "modified" for the next cycle.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include "sync/sync_error.hpp"

namespace vantel::sync {

class SyncEngine;

// `queued_updates`: the files whose content update was queued when the cycle's queue pass began.
// `pulled_at`: the service's time of the cycle's pull; a file the service changed since the
// version its row knows is not written over (service_version.hpp) and stays "modified".
// Gives the number of files sent; Database when the modified rows cannot be listed.
std::expected<std::uint32_t, SyncError>
push_modified_files(SyncEngine& engine, const std::set<std::string>& queued_updates,
                    const std::optional<std::string>& pulled_at = std::nullopt);

} // namespace vantel::sync
