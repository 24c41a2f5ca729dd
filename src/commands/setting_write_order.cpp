/*
 * Keeps a mutex and the last applied arrival number for each setting key, and compares and writes
 * under that mutex, so slow writes of one key do not hold up another key.
 */
#include "commands/setting_write_order.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "utils/log.hpp"

namespace vantel::commands {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::settings_commands");
}

struct KeyWrites {
    std::mutex mutex; // held while one write of the key runs
    std::uint64_t last_applied = 0;
};

// Entries are not removed, so the reference stays valid after the map's lock is released.
KeyWrites& writes_of(const std::string& key) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<KeyWrites>> keys;
    std::lock_guard lock(mutex);
    auto& entry = keys[key];
    if (!entry) {
        entry = std::make_unique<KeyWrites>();
    }
    return *entry;
}

} // namespace

CommandResult write_setting_in_order(const std::string& key, std::uint64_t arrival,
                                     const std::function<CommandResult()>& write) {
    if (arrival == 0) {
        arrival = next_arrival(); // a call that was not numbered counts from now
    }
    auto& writes = writes_of(key);
    std::lock_guard lock(writes.mutex);
    // If 7 was applied, 5 is dropped; had 7 failed, 5 would still be written. `write` must not
    // write the same key through here, as the mutex is already held.
    if (arrival < writes.last_applied) {
        logger().info("Setting {}: an earlier write is dropped, a later one was stored", key);
        return nullptr;
    }
    auto result = write();
    if (result) {
        writes.last_applied = arrival;
    }
    return result;
}

} // namespace vantel::commands
