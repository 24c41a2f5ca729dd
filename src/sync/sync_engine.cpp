/*
 * Holds the shared services of the sync and passes them to the change queue's push. The Drive root
 * and the app handle each have their own shared mutex, so reading one never waits for the other.
 */
#include "sync/sync_engine.hpp"

#include "sync/change_queue_processor.hpp"

namespace vantel::sync {

SyncEngine::SyncEngine(std::shared_ptr<services::ApiClient> api_client,
                       std::shared_ptr<database::Database> db, std::string drive_root,
                       std::shared_ptr<OfflineManager> offline_manager)
    : api_client_(std::move(api_client)), db_(std::move(db)),
      offline_manager_(std::move(offline_manager)), drive_root_(std::move(drive_root)) {}

// Returns a copy, since a reference would be read after the lock is released.
std::string SyncEngine::drive_root() const {
    std::shared_lock lock(drive_root_lock_);
    return drive_root_;
}

void SyncEngine::set_app_handle(std::shared_ptr<framework::AppHandle> app) {
    std::unique_lock lock(app_handle_lock_);
    app_handle_ = std::move(app);
}

std::shared_ptr<framework::AppHandle> SyncEngine::app_handle() const {
    std::shared_lock lock(app_handle_lock_);
    return app_handle_;
}

std::expected<SyncSummary, SyncError> SyncEngine::run_sync() {
    return std::unexpected(SyncError{SyncError::Kind::Rejected, "sync is not available yet"});
}

std::expected<std::uint32_t, SyncError> SyncEngine::process_change_queue() {
    // The root is passed as a callback, so each call reads the current value under its lock. It
    // captures `this`, so the engine must outlive its use.
    return sync::process_change_queue(
        PushContext{*db_, *api_client_, [this] { return drive_root(); }});
}

} // namespace vantel::sync
