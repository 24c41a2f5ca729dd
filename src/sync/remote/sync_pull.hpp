// sync/remote: pulls the service's changes and applies its tree to the Drive and the store.
#pragma once

// Step one of a cycle: what to pull and pulling it. Without a sync position, or with one over an
// empty store, the whole snapshot; else the changes since the position; a change feed that asks
// for a reset is dropped, the position deleted and the snapshot pulled instead.

#include <expected>
#include <optional>
#include <string>

#include "services/api_client.hpp"
#include "sync/sync_error.hpp"

namespace vantel::database {
class Database;
}

namespace vantel::sync {

// The `since` text of a stored position: an RFC 3339 time in UTC with milliseconds
// ("2024-05-01T14:34:56.789+02:00" -> "2024-05-01T12:34:56.789Z"); any other text unchanged.
std::string since_text(const std::string& stored);

// The sync position to store after a cycle: the service's own `serverTime` of the pulled answer
// in the cursor form (unchanged when it does not read as a time). Empty when the answer had none.
std::string next_sync_position(const std::string& server_time);

// What a pull brought: the service's whole tree, or the changes since the stored position.
struct PulledChanges {
    services::ChangesResponse changes;
    bool whole_tree = false;
    // The stored position when the pull began (absent when there was none). A position that is
    // not this one any more by the end of the cycle (a rebuild asked for meanwhile) is not
    // replaced.
    std::optional<std::string> position;
};

std::expected<PulledChanges, SyncError> pull_changes(database::Database& db,
                                                     const services::ApiClient& api);

} // namespace vantel::sync
