#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/pending_auth.hpp"
#include "runtime/task.hpp"
#include "services/print_watcher.hpp"
#include "services/scanner/scanner_thread.hpp"

namespace vantel::database {
class Database;
}
namespace vantel::services {
class ApiClient;
}
namespace vantel::sync {
class SyncEngine;
class SyncScheduler;
class OfflineManager;
class DriveWatcher;
} // namespace vantel::sync

namespace vantel::lib {

// A value behind its own mutex; holders may keep the lock across waits.
template <typename T> struct Guarded {
    std::mutex mutex;
    T value{};
};

// Running background tasks by file id (lock keep-alives, file monitors).
using TaskMap = std::map<std::string, runtime::Task>;
using TaskRegistry = std::shared_ptr<Guarded<TaskMap>>;

// The local watcher slot held as a whole: while a guard lives, no other caller can stop, start
// or re-point the watcher, so stop → move the folder → set the path → start is one step.
class DriveWatcherGuard {
public:
    DriveWatcherGuard(std::unique_lock<std::mutex> lock,
                      std::shared_ptr<sync::DriveWatcher> watcher)
        : lock_(std::move(lock)), watcher_(std::move(watcher)) {}

    // False before set-up has placed the watcher.
    explicit operator bool() const { return watcher_ != nullptr; }
    sync::DriveWatcher& operator*() const { return *watcher_; }
    sync::DriveWatcher* operator->() const { return watcher_.get(); }

private:
    std::unique_lock<std::mutex> lock_;
    std::shared_ptr<sync::DriveWatcher> watcher_;
};

// The one state object shared with every command and handler; built once by set-up.
struct AppState {
    std::shared_ptr<database::Database> db;
    std::filesystem::path app_data_dir;
    std::filesystem::path app_config_dir;
    std::filesystem::path app_cache_dir;
    std::filesystem::path db_path;
    std::filesystem::path logs_dir;
    std::shared_ptr<services::ApiClient> api_client;
    std::shared_ptr<sync::SyncEngine> sync_engine;
    std::shared_ptr<sync::SyncScheduler> scheduler;
    // Set once by set-up. Each call on it is safe alone; a sequence of calls (stop, set the path,
    // start) goes through hold_drive_watcher().
    std::shared_ptr<sync::DriveWatcher> drive_watcher;
    std::mutex drive_watcher_slot;
    std::shared_ptr<sync::OfflineManager> offline_manager;
    Guarded<std::optional<PendingAuthCallback>> pending_auth;
    TaskRegistry lock_keepalives = std::make_shared<Guarded<TaskMap>>();
    TaskRegistry file_monitors = std::make_shared<Guarded<TaskMap>>();
    std::shared_ptr<Guarded<std::optional<services::PrintWatcher>>> print_watcher =
        std::make_shared<Guarded<std::optional<services::PrintWatcher>>>();
    // The sizes at which print PDFs were announced (checked before a PDF is deleted).
    std::shared_ptr<services::DetectedPdfLedger> detected_pdfs =
        std::make_shared<services::DetectedPdfLedger>();
    std::shared_ptr<Guarded<std::optional<services::scanner::ScannerSender>>> scanner_sender =
        std::make_shared<Guarded<std::optional<services::scanner::ScannerSender>>>();
    // The folder the last bulk upload scan walked; uploads take paths from inside it only.
    Guarded<std::optional<std::string>> bulk_scan_folder;

    // Replaces the pending sign-in pair / takes it out.
    void store_pending_auth(PendingAuthCallback pair);
    std::optional<PendingAuthCallback> take_pending_auth();
    // Holds the watcher slot until the guard is gone; waits while another caller holds it.
    DriveWatcherGuard hold_drive_watcher();
};

// The framework's registry of managed state, for AppState: registered once, never replaced.
class StateRegistry {
public:
    // False (and the new value discarded) when a state is registered already.
    bool manage(std::shared_ptr<AppState> state);
    [[nodiscard]] std::shared_ptr<AppState> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AppState> state_;
};

// The process-wide registry and its lookup.
StateRegistry& state_registry();
std::shared_ptr<AppState> app_state();

} // namespace vantel::lib
