#pragma once

// Watches a file opened under a lock and gives the lock back once nothing has it open.
//
// Timeline (check interval 3 s): opened at t=0; t=3 the modification time is noted; t=6 `lsof`
// finds it open (idle 0); t=9 closed (idle 1); t=12 still closed (idle 2): watching ends. When
// the file changed since t=3 the sync scheduler is woken and the monitor waits 5 s so the change
// is pushed while the lock is still held. Then the keep-alive is cancelled, the lock released and
// "lock_auto_released" {fileId, wasModified} emitted. A cancelled monitor releases nothing and
// emits nothing.

#include <chrono>
#include <memory>
#include <string>

#include "lib/app_state.hpp"

namespace vantel::runtime {
class EventSink;
}

namespace vantel::services {

class ApiClient;

struct FileMonitorTarget {
    std::string file_id;
    std::string path; // full path, as opened
    std::shared_ptr<ApiClient> api_client;
    lib::TaskRegistry lock_keepalives;
    lib::TaskRegistry file_monitors;
    std::shared_ptr<sync::SyncScheduler> scheduler; // may be null (no scheduler yet)
    std::shared_ptr<runtime::EventSink> app;        // may be null
};

// Starts the monitor and enters it in `file_monitors` under the file id before returning; a
// monitor it replaces is cancelled.
void start_file_monitor(FileMonitorTarget target);

// True when some process has the file open (`lsof` exits with success). A path that cannot be
// read, or an `lsof` that cannot be started, gives false.
bool is_file_in_use(const std::string& path);

// The monitor's periods: the check interval (3 s) and the wait after a modification (5 s);
// tests shorten them.
struct FileMonitorTimings {
    std::chrono::milliseconds check_interval{3000};
    std::chrono::milliseconds settle{5000};
};
FileMonitorTimings file_monitor_timings();
void set_file_monitor_timings(FileMonitorTimings timings);

} // namespace vantel::services
