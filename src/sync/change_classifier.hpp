#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database/connection.hpp"
#include "sync/self_write_registry.hpp"
#include "sync/sync_clock.hpp"
#include "sync/watch_event.hpp"

// What one local file event means for the service: the rows it writes into the change queue,
// and the guard of the Drive folder's fixed structure ("Contacts", "Companies" and the contact
// and company folders directly inside them).
namespace vantel::sync {

// Moves a file or folder to the user's trash; the error is a display text.
using TrashFn = std::function<std::expected<void, std::string>(const std::string& path)>;

// The desktop trash through GIO.
std::expected<void, std::string> trash_with_gio(const std::string& path);

// The paths that may have an upload waiting in the change queue (full paths, ASCII letters
// lowered as the store compares them). The local-change task is the only writer of uploads, so a
// path it never queued, and that had none waiting when the index was loaded, has none now: the
// store is asked only about the others. Used by one thread.
class PendingUploadIndex {
public:
    // The uploads waiting (pending or processing) now; nothing when the store cannot be read.
    static std::shared_ptr<PendingUploadIndex> load(database::Database& db);
    // The keys of the uploads waiting (pending or processing) now.
    static database::DbResult<std::unordered_set<std::string>> waiting_keys(database::Database& db);

    [[nodiscard]] bool may_have(std::string_view full_path) const;
    void add(std::string_view full_path);
    void remove(std::string_view full_path);

private:
    std::unordered_set<std::string> paths_;
};

// Uploads of new files queued while the local-change task works through a burst of events:
// written together in one transaction at the end of the burst instead of one commit each.
class UploadBatch {
public:
    struct Row {
        std::string full_path;
        std::string relative_path;
        std::string payload;
    };

    void add(Row row);
    // Whether an upload of the path waits here (ASCII letters compared without case).
    [[nodiscard]] bool contains(std::string_view full_path) const;
    [[nodiscard]] bool empty() const { return rows_.empty(); }
    std::vector<Row> take();

    // The owners of the folders that new files of this burst went into, looked up once each.
    std::unordered_map<std::string, database::ContactCompany> owners;
    // The uploads waiting in the store (keys as PendingUploadIndex keeps them), read once per
    // burst when first needed, with this burst's written rows added: one scan of the queue
    // instead of one per event (a rescan after an overflow repeats thousands of paths).
    std::optional<std::unordered_set<std::string>> waiting;

private:
    std::vector<Row> rows_;
    std::unordered_set<std::string> keys_;
};

// What the classification and the local-change task work with.
struct LocalChangeContext {
    std::shared_ptr<database::Database> db;
    std::string drive_root; // the watched Drive folder
    SelfWriteRegistry* registry = &SelfWriteRegistry::global();
    std::shared_ptr<const SyncClock> clock = SyncClock::system();
    TrashFn trash = trash_with_gio;
    // Without an index the store is asked about every new file.
    std::shared_ptr<PendingUploadIndex> uploads;
    // While set, uploads of new files wait here for `commit_upload_batch`.
    UploadBatch* batch = nullptr;
};

// Writes the waiting uploads in one transaction; when that fails, one by one, so that one bad
// row costs only itself ("Failed to queue upload for {}: {}").
void commit_upload_batch(LocalChangeContext& ctx);

// `queue_local_change` after the waiting uploads, so rows keep the order of their events.
database::DbResult<std::int64_t> queue_change(LocalChangeContext& ctx, std::string_view operation,
                                              std::string_view entity_type,
                                              std::optional<std::string_view> entity_id,
                                              std::optional<std::string_view> local_path,
                                              std::optional<std::string_view> payload);

// Classifies one event and queues what it means; true when at least one change row was written.
bool queue_change_for_event(LocalChangeContext& ctx, WatchEvent event);

// As queue_change_for_event, for a caller that has just found the path not to be one of our own
// writes (the check costs a Unicode case mapping and a lock per event).
bool queue_change_for_foreign_event(LocalChangeContext& ctx, WatchEvent event);

// The owner ids of a relative path: its parent folder's row when that carries one, else the
// first row at or below its category folder ("Contacts/<name>") that does.
database::ContactCompany resolve_local_owner(LocalChangeContext& ctx, std::string_view relative);

// Queues deletes for every tracked row strictly below the relative path, deepest first and
// files before folders; sets `flag` when at least one was written.
void queue_subtree_delete(LocalChangeContext& ctx, std::string_view relative, bool& flag);

// An untracked folder that appeared at the category level without being the other half of a
// category folder's rename: moved to the user's trash (never deleted); left in place when the
// trash is unavailable.
void revert_category_rename(LocalChangeContext& ctx, const WatchEvent& event);

// Recreates a category folder and the folders below it from the store and marks every row below
// it as synced. Failures are ignored.
void restore_folders_from_db(LocalChangeContext& ctx, std::string_view folder);

// Runs `change` on something inside the root folder of `relative` ("Contacts" or "Companies")
// while holding the Drive folder's RootProtectionGuard.
void with_root_unlocked(const LocalChangeContext& ctx, std::string_view relative,
                        const std::function<void()>& change);

// Status queries that follow symbolic links; a failure counts as absent.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);

} // namespace vantel::sync
