/*
 * Starts and ends a file watcher and the task that consumes its events as a pair, for one Drive
 * folder. Both hold the same bounded channel: the watcher fills it and the task empties it. The
 * slot's mutex guards its fields, and a path or override set while a pair runs reaches only the
 * next one, since the task's context is built at the start.
 */
#include "sync/local/local_watcher.hpp"

#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::local_watcher");
}

} // namespace

DriveWatcher::DriveWatcher(std::string drive_path, std::shared_ptr<database::Database> db)
    : drive_path_(std::move(drive_path)), db_(std::move(db)) {}

DriveWatcher::~DriveWatcher() {
    std::lock_guard lock(mutex_);
    if (watcher_) {
        watcher_->stop();
    }
    task_.reset();
}

std::string DriveWatcher::drive_path() const {
    std::lock_guard lock(mutex_);
    return drive_path_;
}

void DriveWatcher::set_drive_path(std::string path) {
    std::lock_guard lock(mutex_);
    drive_path_ = std::move(path);
}

bool DriveWatcher::running() const {
    std::lock_guard lock(mutex_);
    return watcher_ != nullptr && watcher_->watching();
}

void DriveWatcher::set_context_overrides(SelfWriteRegistry* registry,
                                         std::shared_ptr<const SyncClock> clock, TrashFn trash) {
    std::lock_guard lock(mutex_);
    registry_ = registry;
    clock_ = std::move(clock);
    trash_ = std::move(trash);
}

void start_local_watcher(DriveWatcher& slot, LocalChangeHooks hooks) {
    std::lock_guard lock(slot.mutex_);
    if (slot.watcher_) {
        return;
    }
    auto channel = WatchChannel::bounded(kWatchChannelCapacity);
    // Changes made while nobody watched (the app closed, signed out, the Drive moved) are found
    // by comparing the Drive with the store once, first thing.
    (void)channel->try_send(WatchEvent{slot.drive_path_, ".", WatchEventKind::Rescan});
    auto watcher = FileWatcher::start(slot.drive_path_, channel);
    // A watcher that fails to start leaves the slot as it was, and the channel is dropped with the
    // rescan still in it.
    if (!watcher) {
        logger().error("Failed to start file watcher: {}", watcher.error().to_string());
        return;
    }
    slot.watcher_ = std::move(*watcher);
    logger().info("Started watching: {}", slot.drive_path_);
    LocalChangeContext ctx{slot.db_, slot.watcher_->root(), slot.registry_, slot.clock_,
                           slot.trash_};
    slot.task_ =
        std::make_unique<LocalChangeTask>(std::move(ctx), std::move(hooks), std::move(channel));
}

void stop_watching(DriveWatcher& slot) {
    // The mutex stays held through the join, so nothing the task runs while it drains may call
    // back into this slot. Other threads that ask for the path or the running state wait until the
    // task has ended.
    std::lock_guard lock(slot.mutex_);
    if (slot.watcher_) {
        slot.watcher_->stop(); // closes the channel: the task drains and ends
        slot.watcher_.reset();
    }
    if (slot.task_) {
        slot.task_->join();
        slot.task_.reset();
    }
    logger().info("Stopped watching: {}", slot.drive_path_);
}

} // namespace vantel::sync
