#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "database/connection.hpp"
#include "sync/local/change_classifier.hpp"
#include "sync/local/file_watcher.hpp"
#include "sync/local/local_change_task.hpp"

// The watcher slot of the application state: the Drive folder, and while the user is signed in
// the running file watcher with its local-change task.
namespace vantel::sync {

class DriveWatcher {
public:
    DriveWatcher(std::string drive_path, std::shared_ptr<database::Database> db);
    DriveWatcher(const DriveWatcher&) = delete;
    DriveWatcher& operator=(const DriveWatcher&) = delete;
    ~DriveWatcher();

    [[nodiscard]] std::string drive_path() const;
    // Takes effect at the next start (moving the Drive folder: stop, set, start).
    void set_drive_path(std::string path);
    [[nodiscard]] bool running() const;

    // Test seams: the registry, clock and trash the task uses (the process-wide ones by default).
    void set_context_overrides(SelfWriteRegistry* registry, std::shared_ptr<const SyncClock> clock,
                               TrashFn trash);

private:
    friend void start_local_watcher(DriveWatcher&, LocalChangeHooks);
    friend void stop_watching(DriveWatcher&);

    mutable std::mutex mutex_;
    std::string drive_path_;
    std::shared_ptr<database::Database> db_;
    SelfWriteRegistry* registry_ = &SelfWriteRegistry::global();
    std::shared_ptr<const SyncClock> clock_ = SyncClock::system();
    TrashFn trash_ = trash_with_gio;
    std::unique_ptr<FileWatcher> watcher_;
    std::unique_ptr<LocalChangeTask> task_;
};

// Starts watching the slot's Drive folder with its subfolders and the local-change task that
// consumes the events ("Started watching: {}"); the task first compares the Drive with the
// store, for the changes made while nobody watched. A Drive folder that is not there is waited
// for. Does nothing when already watching. A failure is
// logged ("Failed to start file watcher: {}") and leaves the slot idle.
void start_local_watcher(DriveWatcher& slot, LocalChangeHooks hooks);

// Stops watching; the task drains what is queued, classifies the removals it still holds and
// ends before this returns. Logs "Stopped watching: {}" also when nothing was running.
void stop_watching(DriveWatcher& slot);

} // namespace vantel::sync
