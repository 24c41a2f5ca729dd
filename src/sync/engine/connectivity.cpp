#include "sync/engine/connectivity.hpp"

#include <nlohmann/json.hpp>

#include "services/api_client.hpp"
#include "sync/engine/offline_manager.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}
} // namespace

bool check_connectivity(const services::ApiClient& api, OfflineManager& offline_manager,
                        std::chrono::steady_clock::duration deadline) {
    services::CallLimits limits;
    const auto until = std::chrono::steady_clock::now() + deadline;
    limits.deadline = until;
    const auto reply = api.post_json(services::paths::kHeartbeat, nlohmann::json::object(), limits);
    if (reply || reply.error().kind != services::ApiError::Kind::Network) {
        offline_manager.set_status(NetworkStatus::Online);
        return true;
    }
    // The transfer's own time limit is counted in whole milliseconds and can end the call a
    // moment before `until`: a failure that close to the deadline is the time-out.
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= until) {
        logger().info("Connectivity check failed (timeout)");
    } else {
        logger().info("Connectivity check failed (network error)");
    }
    offline_manager.set_status(NetworkStatus::Offline);
    return false;
}

} // namespace vantel::sync
