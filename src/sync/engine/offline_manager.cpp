/*
 * Keeps the last network state behind a shared mutex: readers may hold the lock together, while a
 * change takes it alone.
 */
#include "sync/engine/offline_manager.hpp"

#include <mutex>

#include "utils/log.hpp"

namespace vantel::sync {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::offline_manager");
}
} // namespace

std::string_view to_string(NetworkStatus status) {
    return status == NetworkStatus::Online ? "Online" : "Offline";
}

OfflineManager::OfflineManager(std::string queue_dir, std::shared_ptr<database::Database> db,
                               NetworkStatus status)
    : queue_dir_(std::move(queue_dir)), db_(std::move(db)), status_(status) {}

NetworkStatus OfflineManager::status() const {
    std::shared_lock lock(lock_);
    return status_;
}

void OfflineManager::set_status(NetworkStatus status) {
    // Held exclusively over the comparison, the log line and the write, so two threads setting the
    // same new status log a single change.
    std::unique_lock lock(lock_);
    if (status_ == status) {
        return;
    }
    logger().info("Network status changed: {} -> {}", to_string(status_), to_string(status));
    status_ = status;
}

} // namespace vantel::sync
