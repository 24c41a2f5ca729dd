#include "sync/sync_engine.hpp"

#include <fmt/format.h>

namespace vantel::sync {

std::string SyncError::to_string() const {
    switch (kind) {
    case Kind::AlreadySyncing:
        return "Already syncing";
    case Kind::UnderMaintenance:
        return "Drive under maintenance";
    case Kind::Offline:
        return "Offline";
    case Kind::Unauthenticated:
        return "Unauthenticated";
    case Kind::Network:
        return fmt::format("Network error: {}", detail);
    case Kind::Database:
        return fmt::format("Database error: {}", detail);
    case Kind::FileSystem:
        return fmt::format("File system error: {}", detail);
    case Kind::Conflict:
        return fmt::format("Conflict: {}", detail);
    case Kind::InvalidData:
        return fmt::format("Invalid data: {}", detail);
    case Kind::Rejected:
        return fmt::format("Rejected: {}", detail);
    }
    return detail;
}

SyncEngine::SyncEngine(std::shared_ptr<services::ApiClient> api_client,
                       std::shared_ptr<database::Database> db, std::string drive_root,
                       std::shared_ptr<OfflineManager> offline_manager)
    : api_client_(std::move(api_client)), db_(std::move(db)),
      offline_manager_(std::move(offline_manager)), drive_root_(std::move(drive_root)) {}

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

} // namespace vantel::sync
