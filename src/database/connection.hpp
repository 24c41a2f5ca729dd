#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "database/change_queue.hpp"
#include "database/db_error.hpp"
#include "database/settings.hpp"
#include "database/sqlite.hpp"
#include "database/sync_state.hpp"

namespace vantel::database {

// The handle of the local store: one SQLite connection behind a mutex. Every method takes the
// mutex for its whole run and returns its result or a DbError. Shared by std::shared_ptr; it is
// opened once and lives until the process ends.
//
// The methods are grouped by table: settings.cpp, sync_state.cpp, change_queue.cpp and
// pins_and_locks.cpp (pinned files, locks and the sign-out wipe).
class Database {
public:
    explicit Database(Connection connection) : connection_(std::move(connection)) {}
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs `f(Connection&)` under the mutex, for callers that run statements of their own (a
    // transaction, a cached statement). `f` returns a DbResult<T>. Once a holder has left by an
    // exception the mutex counts as poisoned: this and every later call fail with DbError::lock().
    // On a thread that holds a ReadSession (read_session.hpp) the call runs inside the session.
    template <class F> auto with_connection(F&& f) -> std::invoke_result_t<F&, Connection&>;

    [[nodiscard]] bool is_poisoned() const { return poisoned_.load(); }

    // ---- settings ----
    // The stored text of `key`, nullopt when the key has no row.
    DbResult<std::optional<std::string>> get_setting(std::string_view key);
    // As get_setting, with the error as its display text.
    std::expected<std::optional<std::string>, std::string> get_setting_text(std::string_view key);
    // The stored text, or `fallback` when the key has no row or reading fails.
    std::string get_setting_or(std::string_view key, std::string_view fallback);
    DbResult<void> set_setting(std::string_view key, std::string_view value);
    // Sets `key` only while its stored text is still `expected` (no row, when absent). Gives
    // whether it was set.
    DbResult<bool> set_setting_if(std::string_view key, const std::optional<std::string>& expected,
                                  std::string_view value);
    // Deleting an absent key succeeds.
    DbResult<void> delete_setting(std::string_view key);
    // Inserts the six seeded settings where their key has no row.
    DbResult<void> seed_default_settings();
    // The `Settings` record: the defaults, each field replaced by its stored text read by the
    // reading rules. The first failing read is returned.
    DbResult<Settings> load_settings();
    // The Drive folder: the stored `drive_folder_path` when usable, else default_drive_folder().
    // Never fails (a read failure gives the default).
    std::string resolve_drive_folder();

    // ---- sync_state ----
    DbResult<std::optional<SyncStateRecord>> get_sync_state(std::string_view id);
    // The row whose local_path equals `local_path` exactly ("Report.pdf" and "report.pdf" are two
    // files).
    DbResult<std::optional<SyncStateRecord>> get_sync_state_by_path(std::string_view local_path);
    // A row whose local_path equals `local_path` with ASCII letters compared without regard to
    // case but is spelt otherwise: the caller uses it only when the exact path has no row and
    // that row's own file is gone (a case-only rename).
    DbResult<std::optional<SyncStateRecord>>
    find_sync_state_other_case(std::string_view local_path);
    // What the local side reads for one path, in one statement: every row whose local_path
    // equals `local_path` with ASCII letters compared without regard to case (the exact spelling
    // among them when it has a row; in the order find_sync_state_other_case meets them), and
    // whether an upload of `upload_path` (spelt exactly) waits, pending or processing.
    DbResult<LocalPathLookup> look_up_local_path(std::string_view local_path,
                                                 std::string_view upload_path);
    // All file rows by name.
    DbResult<std::vector<SyncStateRecord>> list_file_states();
    DbResult<std::vector<SyncStateRecord>> list_sync_states_by_status(std::string_view status);
    DbResult<std::vector<SyncStateRecord>> list_category_states();
    DbResult<std::vector<SyncStateRecord>> list_folder_states();
    // Rows whose local_path begins with `prefix`, spelt exactly.
    DbResult<std::vector<SyncStateRecord>> list_sync_states_under_path(std::string_view prefix);
    // Number of file and folder rows.
    DbResult<std::int64_t> count_tracked_items();
    // Up to `limit` file and folder rows whose local_path sorts after `after` (byte order), in
    // that order: a long listing read a page at a time, the store free between pages.
    DbResult<std::vector<SyncStateRecord>> list_tracked_page(std::string_view after,
                                                             std::int64_t limit);
    // The ids of one row at or below `local_path` (spelt exactly) that carries a contact or
    // company id, or nullopt.
    DbResult<std::optional<ContactCompany>>
    find_contact_company_under_path(std::string_view local_path);
    // The owner of a path: the row of the path itself when it carries an id, else one row below
    // it; nullopt when none (store failures included).
    std::optional<ContactCompany> resolve_path_contact_company(std::string_view local_path);
    // Writes the whole row (replacing a row with the same id).
    DbResult<void> upsert_sync_state(const SyncStateRecord& record);
    // Writes every record in one transaction with one cached statement; on the first failure
    // rolls back, so either all rows are written or none.
    DbResult<void> upsert_sync_states_batch(std::span<const SyncStateRecord> records);
    // True when a row changed.
    DbResult<bool> update_local_path(std::string_view id, std::string_view local_path);
    DbResult<bool> update_sync_status(std::string_view id, std::string_view status);
    DbResult<void> set_visibility(std::string_view id, std::string_view visibility);
    // Gives every row below folder `old_prefix` the folder `new_prefix` instead (both relative
    // folder paths; a missing trailing "/" is added, so "Docs" never touches "Docs2"). Rows with
    // the exact old prefix are moved; when there are none, those matching it without regard to
    // the case of ASCII letters. One statement; returns the number of rows changed.
    DbResult<std::int64_t> move_local_path_prefix(std::string_view old_prefix,
                                                  std::string_view new_prefix);
    // True when a row was deleted.
    DbResult<bool> delete_sync_state(std::string_view id);

    // ---- change_queue ----
    // Queues a pending local change; returns the new row's id.
    DbResult<std::int64_t> queue_local_change(std::string_view operation,
                                              std::string_view entity_type,
                                              std::optional<std::string_view> entity_id,
                                              std::optional<std::string_view> local_path,
                                              std::optional<std::string_view> payload_json);
    // Records a finished action in the activity history (status completed, processed now).
    DbResult<std::int64_t> insert_completed_activity(std::string_view operation,
                                                     std::string_view entity_type,
                                                     std::optional<std::string_view> entity_id,
                                                     std::optional<std::string_view> local_path,
                                                     std::string_view origin);
    // Sets status and error; processed_at is now for "completed"/"failed", else NULL. True when a
    // row changed.
    DbResult<bool> update_change_status(std::int64_t id, std::string_view status,
                                        std::optional<std::string_view> error);
    // One more try: retry_count + 1, back to pending.
    DbResult<void> retry_change(std::int64_t id);
    DbResult<void> requeue_change(std::int64_t id) { return retry_change(id); }
    // Gives a change up: failed, the error, processed now (or at `processed_at`), retry_count 3.
    // True when a row changed.
    DbResult<bool> abandon_change(std::int64_t id, std::string_view error);
    DbResult<bool> abandon_change(std::int64_t id, std::string_view error,
                                  std::string_view processed_at);
    // Processing rows and failed rows with fewer than 3 tries back to pending; returns the count.
    // (Failed rows past their quick tries come back through requeue_due_retries.)
    DbResult<std::int64_t> reset_stale_changes();
    // Fails every pending or processing change below the folder, given by its full and by its
    // relative path; returns the total number of rows changed.
    DbResult<std::int64_t> fail_changes_under_path(std::string_view full_path,
                                                   std::string_view relative_path,
                                                   std::string_view error);
    // Deletes pending create_folder rows whose folder the store already knows as a folder or
    // category row (paths spelt exactly); returns the number deleted.
    DbResult<std::int64_t> discard_redundant_folder_creates(std::string_view drive_folder);
    // The Drive folder moved from `old_root` to `new_root`: every change not yet completed whose
    // path is the old folder or lies below it gets the same path below the new folder. Returns
    // the number of rows changed.
    DbResult<std::int64_t> rebase_queued_change_paths(std::string_view old_root,
                                                      std::string_view new_root);
    // The Drive folder moved: stores `new_root` (as given) in `drive_folder_path` and rebases
    // the queued paths from `old_root` to it, in one transaction: both or neither. With
    // `rebuild` (nothing was there to move) the sync position goes too, so the next sync builds
    // the new folder from the service.
    DbResult<void> move_drive_root(std::string_view old_root, std::string_view new_root,
                                   bool rebuild);
    // Empties the activity history.
    DbResult<void> clear_completed_changes();
    // Pending entries, oldest first (ties by id).
    DbResult<std::vector<ChangeQueueEntry>> list_pending_changes();
    // Up to `limit` completed entries, newest first; a negative limit means no limit.
    DbResult<std::vector<ChangeQueueEntry>> list_recent_activity(std::int64_t limit);
    // The changes that have not reached the service yet: pending, processing, and failed ones
    // waiting for another try.
    DbResult<std::int64_t> count_pending_changes();
    // The changes count_pending_changes counts, oldest first (ties by id).
    DbResult<std::vector<ChangeQueueEntry>> list_unsent_changes();
    // Whether an upload for the path (spelt exactly) waits, pending or processing.
    DbResult<bool> count_pending_uploads_for_path(std::string_view path);
    // Whether an upload of the entity has completed.
    DbResult<bool> count_completed_uploads_for_entity(std::string_view entity_id);

    // ---- pinned_files, file_locks, wipe ----
    // Pinning twice keeps the first pinned_at.
    DbResult<void> add_pinned_file(std::string_view file_id);
    DbResult<void> remove_pinned_file(std::string_view file_id);
    DbResult<std::vector<std::string>> list_pinned_file_ids();
    DbResult<bool> is_pinned(std::string_view file_id);
    DbResult<void> delete_file_lock(std::string_view file_id);
    // Sign-out: empties sync_state, change_queue, file_locks and pinned_files and removes
    // `user_info` and `last_synced_at`, in one transaction. Other settings stay.
    DbResult<void> clear_all_sync_data();

private:
    friend class ReadSession;

    // A call from the thread that holds the session (and the mutex): inside the session's read;
    // a write made outside a transaction of its own is committed at once, as without a session.
    template <class F> auto in_session(F& f) -> std::invoke_result_t<F&, Connection&>;

    std::mutex mutex_;
    std::atomic<bool> poisoned_ = false;
    // The thread whose ReadSession holds the mutex, if any.
    std::atomic<std::thread::id> session_thread_{};
    Connection connection_;
};

// Opens (creating when missing) the store at `path`: busy timeout 5000 ms, foreign keys on,
// migrations, seeded settings. The first failure is returned.
DbResult<std::shared_ptr<Database>> open_database(const std::filesystem::path& path);

inline constexpr int kBusyTimeoutMs = 5000;

template <class F> auto Database::with_connection(F&& f) -> std::invoke_result_t<F&, Connection&> {
    if (session_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        return in_session(f);
    }
    std::unique_lock lock(mutex_, std::defer_lock);
    try {
        lock.lock();
    } catch (...) {
        return std::unexpected(DbError::lock());
    }
    if (poisoned_.load()) {
        return std::unexpected(DbError::lock());
    }
    try {
        return f(connection_);
    } catch (...) {
        poisoned_.store(true);
        throw;
    }
}

template <class F> auto Database::in_session(F& f) -> std::invoke_result_t<F&, Connection&> {
    if (poisoned_.load()) {
        return std::unexpected(DbError::lock());
    }
    if (auto begun = connection_.begin_read(); !begun) {
        return std::unexpected(begun.error());
    }
    try {
        auto result = f(connection_);
        if (connection_.writing()) {
            if (auto committed = connection_.end_read(); !committed) {
                return std::unexpected(committed.error());
            }
        }
        return result;
    } catch (...) {
        poisoned_.store(true);
        throw;
    }
}

} // namespace vantel::database
