#pragma once

// Ending this instance's file locks when the session ends.

#include "lib/app_state.hpp"

namespace vantel::services {
class ApiClient;
}

namespace vantel::commands {

// Cancels every file monitor, then every lock keep-alive (both registries are left empty), and
// releases the lock of each keep-alive's file at the service, one after another. Each outcome
// is logged ("Released lock for file {} on signout" / "Failed to release lock for file {} on
// signout: {}"); nothing is retried.
void release_all_locks(const services::ApiClient& client, const lib::TaskRegistry& lock_keepalives,
                       const lib::TaskRegistry& file_monitors);

} // namespace vantel::commands
