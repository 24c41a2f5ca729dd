#pragma once

// The holder of the last known network state, shared by the sync engine, with the folder
// "offline_queue" of the application data folder. Each change is logged as
// "Network status changed: {} -> {}"; it is not shown to the front-end.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace vantel::database {
class Database;
}

namespace vantel::sync {

enum class NetworkStatus : std::uint8_t { Online = 0, Offline = 1 };

// "Online" / "Offline".
std::string_view to_string(NetworkStatus status);

class OfflineManager {
public:
    OfflineManager(std::string queue_dir, std::shared_ptr<database::Database> db,
                   NetworkStatus status = NetworkStatus::Online);

    [[nodiscard]] const std::string& queue_dir() const { return queue_dir_; }
    [[nodiscard]] NetworkStatus status() const;
    // Stores the value; a change is logged, setting the same value again logs nothing.
    void set_status(NetworkStatus status);

private:
    std::string queue_dir_;
    std::shared_ptr<database::Database> db_;
    mutable std::shared_mutex lock_;
    NetworkStatus status_;
};

} // namespace vantel::sync
