#pragma once

// The holder of the last known network state, shared by the sync engine. The offline queue
// itself comes with the sync engine's own module.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vantel::database {
class Database;
}

namespace vantel::sync {

enum class NetworkStatus : std::uint8_t { Online = 0, Offline = 1 };

class OfflineManager {
public:
    OfflineManager(std::string queue_dir, std::shared_ptr<database::Database> db,
                   NetworkStatus status);

    [[nodiscard]] const std::string& queue_dir() const { return queue_dir_; }
    [[nodiscard]] NetworkStatus status() const;
    void set_status(NetworkStatus status);

private:
    std::string queue_dir_;
    std::shared_ptr<database::Database> db_;
    mutable std::mutex mutex_;
    NetworkStatus status_;
};

} // namespace vantel::sync
