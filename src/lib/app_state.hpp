#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/pending_auth.hpp"
#include "runtime/task.hpp"
#include "services/bulk_scan.hpp"
#include "services/print_watcher.hpp"
#include "services/scanner/scanner_thread.hpp"
#include "sync/engine/in_flight_files.hpp"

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

// The answer of one print upload, shared with a second upload of the same PDF meanwhile.
using PrintUploadAnswer = std::expected<nlohmann::ordered_json, std::string>;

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
    // Held by a Drive folder move from its first look at the current Drive to its end: a second
    // move meanwhile is refused instead of acting on what the first one changes under it.
    std::mutex drive_move;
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
    // Print uploads in flight by the PDF's path: a second upload of one PDF meanwhile waits for
    // the first one's answer instead of sending the file again.
    std::shared_ptr<sync::InFlightFiles<PrintUploadAnswer>> print_uploads =
        std::make_shared<sync::InFlightFiles<PrintUploadAnswer>>();
    // The folder the last bulk upload scan walked; uploads take paths from inside it only.
    Guarded<std::optional<services::ScannedRoot>> bulk_scan_folder;
    // Held for the length of a bulk upload run: a second run meanwhile is refused.
    std::mutex bulk_run;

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
