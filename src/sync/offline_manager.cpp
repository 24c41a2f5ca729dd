/*
 * Keeps the network status last given, at construction or through set_status, and locks one mutex
 * for each later read or write of it.
 */
#include "sync/offline_manager.hpp"

namespace vantel::sync {

OfflineManager::OfflineManager(std::string queue_dir, std::shared_ptr<database::Database> db,
                               NetworkStatus status)
    : queue_dir_(std::move(queue_dir)), db_(std::move(db)), status_(status) {}

NetworkStatus OfflineManager::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void OfflineManager::set_status(NetworkStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

} // namespace vantel::sync
