/*
 * Watches a locked file in a background task and gives the lock back once no process has the file
 * open. The loop polls is_file_in_use, wakes the sync scheduler if the file changed, then ends the
 * keepalive task, releases the lock and emits an event. Its waits can be interrupted, and a stop
 * seen during one ends the task without releasing the lock.
 */
#include "lib/file_monitor.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "lib/task_registry.hpp"
#include "platform/process_tools.hpp"
#include "runtime/event_sink.hpp"
#include "services/api_client.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "utils/log.hpp"

namespace vantel::services {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::services::file_monitor");
}

// Both values are in milliseconds. A monitor reads them once at its start, so a later change
// affects only monitors started after it.
std::atomic<std::int64_t> g_check_ms{3000};
std::atomic<std::int64_t> g_settle_ms{5000};

// Idle checks must be consecutive. With the default interval the baseline is taken after 3 s and
// idle checks follow at about 6 s and 9 s, so release comes after 9 s at the earliest, plus the
// time the checks take.
constexpr std::uint32_t kIdleChecksToRelease = 2;

// The modification time as (seconds, nanoseconds), or nothing when it cannot be read.
std::optional<std::pair<std::int64_t, std::int64_t>> modified_at(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void file_monitor_loop(const FileMonitorTarget& target, const std::stop_token& stop) {
    const auto timings = file_monitor_timings();
    if (!runtime::interruptible_sleep(stop, timings.check_interval)) {
        return;
    }
    // Taken after the first wait, so a change made during that wait belongs to the baseline and
    // does not count as a modification.
    const auto initial = modified_at(target.path);
    std::uint32_t idle_checks = 0;
    while (idle_checks < kIdleChecksToRelease) {
        if (!runtime::interruptible_sleep(stop, timings.check_interval)) {
            return;
        }
        idle_checks = is_file_in_use(target.path) ? 0 : idle_checks + 1;
    }
    if (stop.stop_requested()) {
        return;
    }
    logger().info("File {} is no longer in use, preparing auto-release", target.file_id);
    const auto current = modified_at(target.path);
    // Pairs compare seconds first, then nanoseconds. A file that is gone counts as unmodified; one
    // that had no readable time at the baseline but has one now counts as modified.
    const bool was_modified = current && (!initial || *current > *initial);
    if (was_modified) {
        logger().info("File {} was modified, triggering sync before lock release", target.file_id);
        if (target.scheduler) {
            target.scheduler->wake();
        }
        // wake is followed by a fixed pause, not by a wait for the sync to finish; the release
        // goes ahead when the pause is over.
        if (!runtime::interruptible_sleep(stop, timings.settle)) {
            return;
        }
    }
    // Cancelled before the release, so that the keepalive task is not left running for a lock
    // being given up.
    lib::cancel_task(target.lock_keepalives, target.file_id);
    auto released = target.api_client->release_lock(target.file_id);
    if (released) {
        logger().info("Auto-released lock for file {}", target.file_id);
    } else {
        logger().warn("Failed to auto-release lock for file {}: {}", target.file_id,
                      released.error().to_string());
    }
    // Sent whether or not the release succeeded; the payload does not tell the two apart.
    if (target.app) {
        nlohmann::ordered_json payload;
        payload["fileId"] = target.file_id;
        payload["wasModified"] = was_modified;
        target.app->emit("lock_auto_released", payload);
    }
    // Only a run that gets this far removes its registry entry; the early returns on a stop leave
    // the registry alone.
    lib::remove_own_task(target.file_monitors, target.file_id, stop);
}

} // namespace

FileMonitorTimings file_monitor_timings() {
    return FileMonitorTimings{std::chrono::milliseconds(g_check_ms.load()),
                              std::chrono::milliseconds(g_settle_ms.load())};
}

void set_file_monitor_timings(FileMonitorTimings timings) {
    g_check_ms = timings.check_interval.count();
    g_settle_ms = timings.settle.count();
}

bool is_file_in_use(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) || error) {
        return false;
    }
    auto ran = platform::run_quietly("lsof", {path});
    // lsof exits with 0 when it finds the file open. A missing file, or a failure to run lsof,
    // counts as not in use.
    return ran && *ran == 0;
}

void start_file_monitor(FileMonitorTarget target) {
    // The registry and the id are copied out first, because target is moved into the task and both
    // are still needed to register it.
    const lib::TaskRegistry monitors = target.file_monitors;
    const std::string file_id = target.file_id;
    runtime::Task task(
        [target = std::move(target)](std::stop_token stop) { file_monitor_loop(target, stop); },
        "file-monitor");
    lib::insert_task(monitors, file_id, std::move(task));
}

} // namespace vantel::services
