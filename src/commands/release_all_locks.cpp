#include "commands/release_all_locks.hpp"

#include <string>
#include <vector>

#include "services/api_client.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::lock_commands");
}

// Empties the registry under its lock; the tasks are stopped and joined after the lock is
// released, so a task that takes the other registry's lock while ending cannot deadlock.
lib::TaskMap take_all(const lib::TaskRegistry& registry) {
    std::lock_guard lock(registry->mutex);
    return std::exchange(registry->value, {});
}

void cancel_all(lib::TaskMap& tasks) {
    for (auto& [id, task] : tasks) {
        task.request_stop();
    }
    for (auto& [id, task] : tasks) {
        task.cancel_and_join();
    }
}

} // namespace

void release_all_locks(const services::ApiClient& client, const lib::TaskRegistry& lock_keepalives,
                       const lib::TaskRegistry& file_monitors) {
    auto monitors = take_all(file_monitors);
    cancel_all(monitors);
    auto keepalives = take_all(lock_keepalives);
    std::vector<std::string> file_ids;
    file_ids.reserve(keepalives.size());
    for (const auto& [id, task] : keepalives) {
        file_ids.push_back(id);
    }
    cancel_all(keepalives);
    for (const auto& file_id : file_ids) {
        auto released = client.release_lock(file_id); // DELETE /desktop/files/{id}/lock
        if (released) {
            logger().info("Released lock for file {} on signout", file_id);
        } else {
            logger().warn("Failed to release lock for file {} on signout: {}", file_id,
                          released.error().to_string());
        }
    }
}

} // namespace vantel::commands
