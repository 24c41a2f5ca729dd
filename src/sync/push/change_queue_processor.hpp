// sync/push: sends the queued local changes to the service, re-checking before each write.
#pragma once

// The push half of a sync cycle: the queued local changes (change_queue rows "pending") go to
// the service in queue order, and each row records its outcome. Uploads of new files and
// content updates of different files go a few at a time (transfer_pool.hpp); every other change,
// and a second change of a file already under way, waits for what is in flight and goes alone.
//
// Retry rule, by a change that keeps failing with a network error:
//   run 1: pending, retry_count 0 -> fails -> pending, retry_count 1
//   run 2: -> pending, 2;   run 3: -> pending, 3
//   run 4: retry_count 3 -> fails -> "failed" with the error text, retry_count 4; it still
//          counts as pending, its error is shown, and it is tried again after a pause that
//          doubles from 1 minute up to 1 hour (database/push_results.hpp) until it goes through.
// A change the service refuses (SyncError::Rejected: 403, 404, most 4xx, a path outside the
// Drive) is given up at once: "failed", its error, retry_count 3. Every other error is retried.
//
// Stored paths are resolved before use (see queued_path.hpp); nothing outside the Drive folder
// is read or named to the service.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "database/connection.hpp"
#include "services/api_client.hpp"
#include "sync/sync_clock.hpp"
#include "sync/sync_error.hpp"

namespace vantel::sync {

struct PushContext {
    database::Database& db;
    const services::ApiClient& api;
    // The engine's Drive folder, read anew for each change that needs it.
    std::function<std::string()> drive_root;
    // Files waiting for the user to settle a conflict: their changes stay pending, untouched.
    std::set<std::string> held_ids = {};
    // When a failed change's pause is over.
    std::shared_ptr<const SyncClock> clock = SyncClock::system();
    // The service's time of this cycle's pull: a content update is confirmed only when the
    // change feed since then shows no version of the file unseen here (service_version.hpp), and
    // a delete is sent only when it removes no such version (delete_recheck.hpp; without it the
    // stored sync position is asked from).
    std::optional<std::string> pulled_at = {};
    // Filled, when given, with the owner folders whose new files and folders this pass left
    // waiting because no contact or company owns them (owner_wait.hpp).
    std::set<std::string>* owners_missing = nullptr;
    // The user asked for this sync: failed changes waiting for a retry go now, pause or not.
    bool retry_failed_now = false;
};

// One pass over the queue: resets stale rows, lists the pending rows once, carries out each (but
// those of held files) and records its outcome. A sent content update leaves its file "synced".
// Gives the number of rows completed in this pass; the only error is Database, when the pending
// rows cannot be listed. Per-row failures are recorded in the row and logged and never end the
// pass.
std::expected<std::uint32_t, SyncError> process_change_queue(const PushContext& context);

} // namespace vantel::sync
