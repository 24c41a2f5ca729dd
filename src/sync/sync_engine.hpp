#pragma once

// The sync engine as the application shell sees it: built once at set-up and shared through
// AppState. The sync run itself comes with the sync engine's own module; until then a run
// reports that synchronisation is not available.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "sync/sync_error.hpp"

namespace vantel::framework {
class AppHandle;
}
namespace vantel::database {
class Database;
}
namespace vantel::services {
class ApiClient;
}

namespace vantel::sync {

class OfflineManager;

struct SyncSummary {
    std::uint32_t pulled = 0;
    std::uint32_t pushed = 0;
    std::uint32_t conflicts = 0;
};

// 0 idle, 1 syncing, 2 offline, 3 error.
enum class SyncStatus : std::uint8_t { Idle = 0, Syncing = 1, Offline = 2, Error = 3 };

class SyncEngine {
public:
    SyncEngine(std::shared_ptr<services::ApiClient> api_client,
               std::shared_ptr<database::Database> db, std::string drive_root,
               std::shared_ptr<OfflineManager> offline_manager);

    [[nodiscard]] std::string drive_root() const;
    void set_app_handle(std::shared_ptr<framework::AppHandle> app);
    [[nodiscard]] std::shared_ptr<framework::AppHandle> app_handle() const;

    std::expected<SyncSummary, SyncError> run_sync();
    // The push of one cycle: the queued local changes sent to the service (change_queue_processor).
    std::expected<std::uint32_t, SyncError> process_change_queue();

    [[nodiscard]] const std::shared_ptr<services::ApiClient>& api_client() const {
        return api_client_;
    }
    [[nodiscard]] const std::shared_ptr<database::Database>& db() const { return db_; }
    [[nodiscard]] const std::shared_ptr<OfflineManager>& offline_manager() const {
        return offline_manager_;
    }

private:
    std::shared_ptr<services::ApiClient> api_client_;
    std::shared_ptr<database::Database> db_;
    std::shared_ptr<OfflineManager> offline_manager_;
    mutable std::shared_mutex drive_root_lock_;
    std::string drive_root_;
    mutable std::shared_mutex app_handle_lock_;
    std::shared_ptr<framework::AppHandle> app_handle_;
    std::atomic<SyncStatus> status_{SyncStatus::Idle};
    std::atomic<bool> cycle_has_changes_{false};
};

} // namespace vantel::sync
