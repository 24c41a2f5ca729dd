#pragma once

// The connectivity check before a sync run: one heartbeat request that must be answered within
// 5 seconds. Any HTTP answer (an error status included) means online; no answer in time, or a
// transport failure, means offline. The outcome is stored in the OfflineManager.

#include <chrono>

namespace vantel::services {
class ApiClient;
}

namespace vantel::sync {

class OfflineManager;

inline constexpr std::chrono::seconds kHeartbeatDeadline{5};

// True when the service answered. Logs "Connectivity check failed (timeout)" or
// "Connectivity check failed (network error)" when it did not.
bool check_connectivity(const services::ApiClient& api, OfflineManager& offline_manager,
                        std::chrono::steady_clock::duration deadline = kHeartbeatDeadline);

} // namespace vantel::sync
