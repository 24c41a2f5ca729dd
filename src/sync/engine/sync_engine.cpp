#include "sync/engine/sync_engine.hpp"

#include <fmt/format.h>
#include <set>

#include "database/connection.hpp"
#include "services/api_client.hpp"
#include "sync/drive/drive_presence.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/drive/self_write_registry.hpp"
#include "sync/engine/conflict_resolver.hpp"
#include "sync/engine/connectivity.hpp"
#include "sync/engine/offline_manager.hpp"
#include "sync/engine/sync_cycle.hpp"
#include "sync/push/change_queue_processor.hpp"
#include "utils/heap_release.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// Clears the running flag on every way out of a run.
class RunningFlag {
public:
    explicit RunningFlag(std::atomic<bool>& flag) : flag_(flag) {}
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
    ~RunningFlag() { flag_.store(false); }

private:
    std::atomic<bool>& flag_;
};

// The folders above a file held for the user's answer wait with it: their delete would take the
// file along on the service. They are found by the file's place here, and by its folder on the
// service and those above that: a pull leaves a held file's row where it is, so a folder the
// service renamed or moved since no longer lies above its path. (A folder that cannot be looked
// up is guarded by its delete's own check.)
void hold_folders_above(database::Database& db, const database::SyncStateRecord& row,
                        std::set<std::string>& held) {
    for (auto parent = row.parent_id; parent && held.insert(*parent).second;) {
        auto found = db.get_sync_state(*parent);
        if (!found || !*found || (*found)->type != "folder") {
            break;
        }
        parent = (*found)->parent_id;
    }
    if (!row.local_path) {
        return;
    }
    for (auto folder = parent_key(*row.local_path); !folder.empty(); folder = parent_key(folder)) {
        if (auto found = db.get_sync_state_by_path(folder);
            found && *found && (*found)->local_path == folder && (*found)->type == "folder") {
            held.insert((*found)->id);
        }
    }
}

} // namespace

SyncEngine::SyncEngine(std::shared_ptr<services::ApiClient> api_client,
                       std::shared_ptr<database::Database> db, std::string drive_root,
                       std::shared_ptr<OfflineManager> offline_manager)
    : api_client_(std::move(api_client)), db_(std::move(db)),
      offline_manager_(std::move(offline_manager)), drive_root_(std::move(drive_root)),
      registry_(&SelfWriteRegistry::global()) {}

std::string SyncEngine::drive_root() const {
    std::shared_lock lock(drive_root_lock_);
    return drive_root_;
}

void SyncEngine::set_drive_root(std::string root) {
    std::unique_lock lock(drive_root_lock_);
    drive_root_ = std::move(root);
}

void SyncEngine::set_app_handle(std::shared_ptr<runtime::EventSink> app) {
    std::unique_lock lock(app_handle_lock_);
    app_handle_ = std::move(app);
}

std::shared_ptr<runtime::EventSink> SyncEngine::app_handle() const {
    std::shared_lock lock(app_handle_lock_);
    return app_handle_;
}

SyncStatus SyncEngine::status() const {
    std::shared_lock lock(status_lock_);
    return status_;
}

void SyncEngine::set_status(SyncStatus status) {
    std::unique_lock lock(status_lock_);
    status_ = status;
}

std::string_view SyncEngine::reported_status() const {
    switch (status()) {
    case SyncStatus::Offline:
        return "offline";
    case SyncStatus::Error:
        return "error";
    case SyncStatus::Idle:
    case SyncStatus::Syncing:
        break;
    }
    if (cycle_has_changes()) {
        return "syncing";
    }
    return owners_missing().empty() ? "idle" : "error";
}

std::vector<PendingConflict> SyncEngine::pending_conflicts() const {
    std::lock_guard lock(conflicts_mutex_);
    return pending_conflicts_;
}

std::vector<PendingConflict>
SyncEngine::add_pending_conflicts(std::vector<PendingConflict> conflicts) {
    std::vector<PendingConflict> added;
    std::lock_guard lock(conflicts_mutex_);
    for (auto& conflict : conflicts) {
        const bool listed = std::any_of(
            pending_conflicts_.begin(), pending_conflicts_.end(),
            [&](const PendingConflict& held) { return held.file_id == conflict.file_id; });
        if (listed) {
            continue;
        }
        pending_conflicts_.push_back(conflict);
        added.push_back(std::move(conflict));
    }
    return added;
}

std::optional<PendingConflict> SyncEngine::take_pending_conflict(std::string_view file_id) {
    std::lock_guard lock(conflicts_mutex_);
    const auto found =
        std::find_if(pending_conflicts_.begin(), pending_conflicts_.end(),
                     [&](const PendingConflict& held) { return held.file_id == file_id; });
    if (found == pending_conflicts_.end()) {
        return std::nullopt;
    }
    PendingConflict taken = std::move(*found);
    pending_conflicts_.erase(found);
    return taken;
}

void SyncEngine::clear_pending_conflicts() {
    {
        std::lock_guard lock(conflicts_mutex_);
        pending_conflicts_.clear();
        skipped_conflicts_.clear();
    }
    restore_held_conflicts_.store(true);
}

namespace {

// An answer settles the file's content only. While the file waited, the pulls left its service
// record out (sync_cycle.cpp), so a move or rename a colleague made meanwhile is not in its row:
// the row would go on naming the old place, and a delete made here of the folder the service now
// keeps it in would take it along. The next sync takes the whole tree, which puts it in place.
void take_service_placement(database::Database& db, const PendingConflict& conflict) {
    if (!conflict.remote_placement_known) {
        return;
    }
    auto row = db.get_sync_state(conflict.file_id);
    if (!row) {
        // Its place cannot be compared: the rebuild settles it either way.
        logger().warn("Failed to read {} after its conflict was answered: {}; rebuilding from the "
                      "service at the next sync",
                      conflict.file_name, row.error().to_string());
    } else if (!*row || ((*row)->parent_id == conflict.remote_folder_id &&
                         (*row)->name == conflict.file_name)) {
        return;
    } else {
        logger().info("Rebuilding from the service at the next sync: {} was moved or renamed "
                      "there while it waited for an answer",
                      conflict.file_name);
    }
    if (auto cleared = db.delete_setting(database::setting_keys::kLastSyncedAt); !cleared) {
        logger().warn("Failed to ask for a rebuild: {}", cleared.error().to_string());
    }
}

} // namespace

std::expected<void, SyncError> SyncEngine::resolve_conflict(std::string_view file_id,
                                                            Resolution resolution) {
    auto conflict = take_pending_conflict(file_id);
    if (!conflict) {
        return std::unexpected(SyncError{SyncError::Kind::Conflict,
                                         fmt::format("No pending conflict for file {}", file_id)});
    }
    auto done = apply_conflict_action(*this, conflict_action(*conflict, resolution),
                                      conflict->remote_modified_at);
    if (resolution == Resolution::Skip || !done) {
        const std::string id = conflict->file_id;
        add_pending_conflicts({std::move(*conflict)});
        if (resolution == Resolution::Skip) {
            std::lock_guard lock(conflicts_mutex_);
            skipped_conflicts_.push_back(id);
        }
    }
    if (!done) {
        return std::unexpected(SyncError{SyncError::Kind::Conflict, std::move(done.error())});
    }
    if (resolution != Resolution::Skip) {
        take_service_placement(*db_, *conflict);
    }
    return {};
}

std::vector<PendingConflict> SyncEngine::take_skipped_conflicts() {
    std::lock_guard lock(conflicts_mutex_);
    std::vector<PendingConflict> again;
    for (const auto& conflict : pending_conflicts_) {
        if (std::find(skipped_conflicts_.begin(), skipped_conflicts_.end(), conflict.file_id) !=
            skipped_conflicts_.end()) {
            again.push_back(conflict);
        }
    }
    skipped_conflicts_.clear();
    return again;
}

MaintenanceGuard SyncEngine::enter_maintenance() {
    // Runs asked for while this waits for a running cycle are refused too: the shared mutex
    // would let them in beside that cycle, and a run slipping in as it ends keeps this waiting.
    struct Waiting {
        std::atomic<int>& count;
        explicit Waiting(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        ~Waiting() { count.fetch_sub(1); }
    } waiting(maintenance_waiting_);
    return MaintenanceGuard(maintenance_lock_);
}

bool SyncEngine::under_maintenance() {
    if (maintenance_waiting_.load() > 0) {
        return true;
    }
    std::shared_lock probe(maintenance_lock_, std::try_to_lock);
    return !probe.owns_lock();
}

std::shared_lock<std::shared_mutex> SyncEngine::hold_off_maintenance() {
    if (maintenance_waiting_.load() > 0) {
        return {};
    }
    std::shared_lock hold(maintenance_lock_, std::try_to_lock);
    if (hold.owns_lock() && maintenance_waiting_.load() > 0) {
        hold.unlock(); // a maintenance operation came in meanwhile: let it have the Drive
    }
    return hold;
}

std::optional<std::string> SyncEngine::drive_error() const {
    std::lock_guard lock(drive_error_mutex_);
    return drive_error_;
}

std::vector<std::string> SyncEngine::owners_missing() const {
    std::lock_guard lock(drive_error_mutex_);
    return owners_missing_;
}

std::expected<SyncSummary, SyncError> SyncEngine::run_sync(bool user_asked) {
    if (maintenance_waiting_.load() > 0) {
        return std::unexpected(SyncError{SyncError::Kind::UnderMaintenance, {}});
    }
    std::shared_lock maintenance(maintenance_lock_, std::try_to_lock);
    if (!maintenance.owns_lock()) {
        return std::unexpected(SyncError{SyncError::Kind::UnderMaintenance, {}});
    }
    if (running_.exchange(true)) {
        return std::unexpected(SyncError{SyncError::Kind::AlreadySyncing, {}});
    }
    RunningFlag clear_on_exit(running_);
    retry_failed_now_.store(user_asked);
    if (!api_client_ || !db_ || !offline_manager_) {
        // An engine built without a client or a store has nobody to sync for.
        return std::unexpected(SyncError{SyncError::Kind::Unauthenticated, {}});
    }

    // A synced Drive that is gone is not applied to, downloaded into or pushed from: its
    // files would be created in the wrong place and its absence read as deletes.
    const std::string root = drive_root();
    if (auto missing = drive_not_found(*db_, root)) {
        {
            std::lock_guard lock(drive_error_mutex_);
            if (!drive_error_) {
                logger().error("{}", *missing);
            }
            drive_error_ = std::move(missing);
        }
        set_status(SyncStatus::Error);
        return std::unexpected(SyncError{SyncError::Kind::DriveNotFound, root});
    }
    {
        std::lock_guard lock(drive_error_mutex_);
        drive_error_.reset();
    }

    if (!check_connectivity(*api_client_, *offline_manager_)) {
        set_status(SyncStatus::Offline);
        return std::unexpected(SyncError{SyncError::Kind::Offline, {}});
    }
    set_status(SyncStatus::Syncing);
    logger().info("Starting sync cycle...");
    auto result = sync_cycle(*this);
    cycle_has_changes_.store(false);
    // A pass that moved files leaves their lists, rows and answers freed but kept by the
    // allocator; a pass that found nothing to do leaves nothing worth the walk.
    if (!result || result->pulled > 0 || result->pushed > 0) {
        utils::release_free_heap();
    }

    std::unique_lock lock(status_lock_);
    if (result) {
        status_ = SyncStatus::Idle;
    } else if (result.error().kind == SyncError::Kind::Network) {
        offline_manager_->set_status(NetworkStatus::Offline);
        status_ = SyncStatus::Offline;
    } else {
        status_ = SyncStatus::Error;
    }
    return result;
}

std::expected<std::uint32_t, SyncError>
SyncEngine::process_change_queue(std::optional<std::string> pulled_at) {
    PushContext context{*db_, *api_client_, [this] { return drive_root(); },
                        {},   clock_,       std::move(pulled_at)};
    context.retry_failed_now = retry_failed_now_.load();
    auto held = db_->list_sync_states_by_status("conflict");
    if (!held) {
        return std::unexpected(SyncError::database(held.error().to_string()));
    }
    for (const auto& row : *held) {
        context.held_ids.insert(row.id);
        hold_folders_above(*db_, row, context.held_ids);
    }
    // A held file the service keeps in another folder than its place here: that folder (and
    // those above it) must not be deleted with it before the user has answered.
    for (const auto& conflict : pending_conflicts()) {
        if (!conflict.remote_folder_id) {
            continue;
        }
        context.held_ids.insert(*conflict.remote_folder_id);
        if (auto folder = db_->get_sync_state(*conflict.remote_folder_id); folder && *folder) {
            hold_folders_above(*db_, **folder, context.held_ids);
        }
    }
    std::set<std::string> owners_missing;
    context.owners_missing = &owners_missing;
    auto pushed = sync::process_change_queue(context);
    if (pushed) {
        std::lock_guard lock(drive_error_mutex_);
        owners_missing_.assign(owners_missing.begin(), owners_missing.end());
    }
    return pushed;
}

} // namespace vantel::sync
