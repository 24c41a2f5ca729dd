// sync/engine: the engine, its cycle and scheduler, and the steps that use every phase.
#pragma once

// The one shared sync engine: built once at set-up, held by AppState and the scheduler. It keeps
// the engine's state (status, work flag, pending conflicts, Drive root, application handle) and
// runs one sync at a time through `run_sync`; the steps of a cycle live in sync_cycle.cpp and
// the files it names.
//
// Who may run when:
// - `run_sync` takes a shared hold of the maintenance guard without waiting ("Drive under
//   maintenance" when it cannot) and keeps it for the whole run;
// - a maintenance operation (the Drive-folder move, the sign-out wipe) takes the exclusive hold
//   through `enter_maintenance`, which waits for a running cycle to end; runs asked for from
//   the moment it asks are refused as well;
// - two runs never overlap: the running flag is tested and set before the connectivity check
//   and cleared on every way out ("Already syncing"). The reported status is kept apart from it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sync/engine/conflicts.hpp"
#include "sync/engine/in_flight_files.hpp"
#include "sync/sync_clock.hpp"
#include "sync/sync_error.hpp"

namespace vantel::runtime {
class EventSink;
}
namespace vantel::database {
class Database;
}
namespace vantel::services {
class ApiClient;
}

namespace vantel::sync {

class OfflineManager;
class SelfWriteRegistry;

// The result of a successful run: items pulled, changes pushed, conflicts settled by the setting.
struct SyncSummary {
    std::uint32_t pulled = 0;
    std::uint32_t pushed = 0;
    std::uint32_t conflicts = 0;

    bool operator==(const SyncSummary&) const = default;
};

// 0 idle, 1 syncing, 2 offline, 3 error.
enum class SyncStatus : std::uint8_t { Idle = 0, Syncing = 1, Offline = 2, Error = 3 };

// What a download of one file gave: the bytes written, or the failure's text.
using DownloadOutcome = std::expected<std::int64_t, std::string>;

// Holds the maintenance guard exclusively until destroyed.
using MaintenanceGuard = std::unique_lock<std::shared_mutex>;

class SyncEngine {
public:
    SyncEngine(std::shared_ptr<services::ApiClient> api_client,
               std::shared_ptr<database::Database> db, std::string drive_root,
               std::shared_ptr<OfflineManager> offline_manager);

    // ---- the Drive folder ----
    // A copy of the Drive root, read under its lock.
    [[nodiscard]] std::string drive_root() const;
    // Replaces the Drive root; callers hold the maintenance guard (no cycle runs meanwhile).
    void set_drive_root(std::string root);

    // ---- front-end events ----
    void set_app_handle(std::shared_ptr<runtime::EventSink> app);
    [[nodiscard]] std::shared_ptr<runtime::EventSink> app_handle() const;

    // ---- status ----
    [[nodiscard]] SyncStatus status() const;
    // Set while a run has pulled changes or has local changes to push; cleared when it ends.
    [[nodiscard]] bool cycle_has_changes() const { return cycle_has_changes_.load(); }
    void mark_cycle_has_changes() { cycle_has_changes_.store(true); }
    // Whether a run is in progress (the flag that excludes a second run).
    [[nodiscard]] bool is_running() const { return running_.load(); }
    // What get_sync_status shows: "offline" and "error" as they are; otherwise "syncing" while
    // the work flag is set and "idle" when not.
    [[nodiscard]] std::string_view reported_status() const;

    // ---- conflicts waiting for the user ----
    // A copy of the list, oldest first.
    [[nodiscard]] std::vector<PendingConflict> pending_conflicts() const;
    // Adds the conflicts whose file is not listed yet (one entry per file id); gives those added.
    std::vector<PendingConflict> add_pending_conflicts(std::vector<PendingConflict> conflicts);
    // Takes the entry of `file_id` out of the list.
    std::optional<PendingConflict> take_pending_conflict(std::string_view file_id);
    // Empties the list (the session ended); the next session's first cycle offers again what
    // its store still holds in conflict.
    void clear_pending_conflicts();
    // Settles the pending conflict of `file_id` the way the user chose: takes it out of the list
    // and carries out the action. Conflict("No pending conflict for file {}") when none waits.
    // A skipped conflict stays listed (at the end) and is offered again by the next cycle; one
    // whose action failed stays listed too, and the failure is the error (Conflict).
    std::expected<void, SyncError> resolve_conflict(std::string_view file_id,
                                                    Resolution resolution);

    // ---- maintenance ----
    // Waits for a running cycle to end and holds off new runs ("Drive under maintenance") until
    // the guard is released.
    [[nodiscard]] MaintenanceGuard enter_maintenance();
    // Whether a maintenance operation holds the guard or waits for it (the Drive is being moved
    // or wiped): the Drive folder is not to be created or watched meanwhile.
    [[nodiscard]] bool under_maintenance();
    // A shared hold that keeps a maintenance operation from starting while it is held; it owns
    // nothing (and waits for nothing) when one holds the guard or waits for it. For short reads
    // of the Drive folder that must not meet a move half done.
    [[nodiscard]] std::shared_lock<std::shared_mutex> hold_off_maintenance();

    // ---- the Drive folder's presence ----
    // "Drive folder not found: {}" while the last run found the synced Drive folder missing;
    // cleared by the next run that finds it.
    [[nodiscard]] std::optional<std::string> drive_error() const;

    // ---- new items waiting for their owner on the service ----
    // The owner folders (Drive-relative) whose new files and folders the last push left waiting
    // because the service knows no contact or company for them (sync/push/owner_wait.hpp).
    // While any waits, the reported status is "error", never "idle".
    [[nodiscard]] std::vector<std::string> owners_missing() const;

    // ---- running ----
    // One complete run: maintenance guard, running flag, connectivity check, the cycle, status.
    // `user_asked` (the user's "Sync Now"): every failed change waiting for a retry is tried in
    // this run, whatever is left of its pause; the automatic runs keep the growing pause.
    std::expected<SyncSummary, SyncError> run_sync(bool user_asked = false);
    // The push of the queued local changes (change_queue_processor), holding back the changes
    // of files that wait in conflict. `pulled_at`: the service's time of the cycle's pull.
    std::expected<std::uint32_t, SyncError>
    process_change_queue(std::optional<std::string> pulled_at = std::nullopt);

    [[nodiscard]] const std::shared_ptr<services::ApiClient>& api_client() const {
        return api_client_;
    }
    [[nodiscard]] const std::shared_ptr<database::Database>& db() const { return db_; }
    [[nodiscard]] const std::shared_ptr<OfflineManager>& offline_manager() const {
        return offline_manager_;
    }

    // The registry the engine announces its own file writes to (the process-wide one; tests
    // give the engine and the watcher one of their own).
    [[nodiscard]] SelfWriteRegistry& self_write_registry() const { return *registry_; }
    void set_self_write_registry(SelfWriteRegistry& registry) { registry_ = &registry; }

    // The downloads in flight, one per file, shared by the cycle and the file commands.
    [[nodiscard]] InFlightFiles<DownloadOutcome>& downloads_in_flight() { return downloads_; }

    // The wall clock of the push's retry pauses (tests step through them).
    void set_clock(std::shared_ptr<const SyncClock> clock) { clock_ = std::move(clock); }

    // The first cycle after a start offers again the files held in conflict by an earlier
    // process (their pending entries lived only in memory). True once, then false.
    bool take_restore_held_conflicts() { return restore_held_conflicts_.exchange(false); }
    // Cycles in a row that kept the sync position back for items that failed to apply: the
    // count after this one; cleared once the position moves.
    int note_held_position() { return ++held_position_cycles_; }
    void clear_held_position() { held_position_cycles_ = 0; }
    // The listed conflicts the user skipped since the last call, to be offered again.
    std::vector<PendingConflict> take_skipped_conflicts();

private:
    void set_status(SyncStatus status);

    std::shared_ptr<services::ApiClient> api_client_;
    // Set by a run the user asked for, for its push (written and read under the running flag).
    std::atomic<bool> retry_failed_now_{false};
    std::shared_ptr<database::Database> db_;
    std::shared_ptr<OfflineManager> offline_manager_;

    mutable std::shared_mutex status_lock_;
    SyncStatus status_ = SyncStatus::Idle;
    std::atomic<bool> running_{false};
    std::atomic<bool> cycle_has_changes_{false};
    std::atomic<bool> restore_held_conflicts_{true};
    std::atomic<int> held_position_cycles_{0}; // cycles run one at a time

    mutable std::shared_mutex drive_root_lock_;
    std::string drive_root_;

    mutable std::mutex drive_error_mutex_;
    std::optional<std::string> drive_error_;
    std::vector<std::string> owners_missing_; // under drive_error_mutex_

    mutable std::shared_mutex app_handle_lock_;
    std::shared_ptr<runtime::EventSink> app_handle_;

    mutable std::mutex conflicts_mutex_;
    std::vector<PendingConflict> pending_conflicts_;
    std::vector<std::string> skipped_conflicts_; // file ids, under conflicts_mutex_

    std::shared_mutex maintenance_lock_;
    std::atomic<int> maintenance_waiting_{0}; // callers of enter_maintenance not yet in
    SelfWriteRegistry* registry_;
    InFlightFiles<DownloadOutcome> downloads_;
    std::shared_ptr<const SyncClock> clock_ = SyncClock::system();
};

} // namespace vantel::sync
