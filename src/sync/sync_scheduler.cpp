/*
 * Holds a running flag and an interval behind one shared mutex: the getters lock it shared, start
 * and stop lock it exclusively. A manual run goes past this state and calls the engine in the
 * caller's thread.
 */
#include "sync/sync_scheduler.hpp"

#include <mutex>

#include "utils/log.hpp"

namespace vantel::sync {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_scheduler");
}
} // namespace

SyncScheduler::SyncScheduler(std::shared_ptr<SyncEngine> engine, std::uint64_t interval_seconds)
    : engine_(std::move(engine)), interval_seconds_(interval_seconds) {}

std::uint64_t SyncScheduler::interval_seconds() const {
    std::shared_lock lock(lock_);
    return interval_seconds_;
}

bool SyncScheduler::is_running() const {
    std::shared_lock lock(lock_);
    return running_;
}

void SyncScheduler::start_scheduler() {
    std::unique_lock lock(lock_);
    if (running_) {
        logger().info("Scheduler already running");
        return;
    }
    running_ = true;
    logger().info("Starting sync scheduler");
}

void SyncScheduler::stop_scheduler() {
    logger().info("Stopping sync scheduler");
    std::unique_lock lock(lock_);
    running_ = false;
}

// Neither takes the scheduler's lock nor looks at the running flag, so it behaves the same before
// start, after it and after stop.
std::expected<SyncSummary, SyncError> trigger_now(SyncScheduler& scheduler) {
    logger().info("Manual sync triggered");
    return scheduler.engine()->run_sync();
}

} // namespace vantel::sync
