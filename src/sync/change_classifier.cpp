/*
 * Turns file watcher events into rows of the change queue. An event passes the self-write check,
 * then root and category folders are dealt with, mostly by putting them back, and what remains
 * goes by kind to the handler for a new folder, a tracked file, a new file or a removal. During a
 * burst, new files gather in ctx.batch and commit_upload_batch writes them in one transaction;
 * queue_change writes them out first, which keeps the queue in the order of events. Whoever sets a
 * batch must commit it at the end of the burst. The boolean results tell whether something was
 * queued, or batched for it.
 */
#include "sync/change_classifier.hpp"

#include <algorithm>
#include <gio/gio.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "sync/folder_structure.hpp"
#include "sync/path_mapper.hpp"
#include "sync/root_protection.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

using database::ContactCompany;
using database::SyncStateRecord;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::auth_commands");
}

// Lower-cases A to Z only, as the store's lower() does.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        // Other bytes stay as they are: "/A/É.TXT" becomes "/a/É.txt", so keys made here agree
        // with those the store compares.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return out;
}

// The row of a relative path; a store error counts as no row.
std::optional<SyncStateRecord> row_of(LocalChangeContext& ctx, std::string_view relative) {
    auto row = ctx.db->get_sync_state_by_path(relative);
    return row ? *row : std::nullopt;
}

nlohmann::json optional_json(const std::optional<std::string>& value) {
    // A missing id becomes an explicit null, so the payload has the same keys with or without an
    // owner.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string delete_operation(const SyncStateRecord& row) {
    // Any type other than "folder" is deleted as a file would be.
    return row.type == "folder" ? "delete_folder" : "delete";
}

// The modification time of a file in the form of the sync state's own times.
std::optional<std::string> file_mtime_text(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // Whole seconds and the nanosecond rest are added before the cut to the clock's own precision:
    // 10 s and 250,000,000 ns give 10,250 ms after the epoch.
    const auto since_epoch =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return utils::format_utc_millis(
        utils::SystemTime(std::chrono::duration_cast<utils::SystemTime::duration>(since_epoch)));
}

void record_local_update_time(LocalChangeContext& ctx, const std::string& id,
                              const std::string& full_path) {
    const auto mtime = file_mtime_text(full_path);
    // A file that vanished meanwhile leaves the stored time as it was.
    if (!mtime) {
        return;
    }
    (void)ctx.db->with_connection([&](database::Connection& connection) {
        return database::execute_void(
            connection, "UPDATE sync_state SET local_updated_at = ?2 WHERE id = ?1", id, *mtime);
    });
}

// B: a tracked file changed.
bool queue_tracked_update(LocalChangeContext& ctx, const WatchEvent& event,
                          const SyncStateRecord& row) {
    if (row.last_synced_at) {
        if (const auto synced = utils::parse_timestamp(*row.last_synced_at)) {
            const auto age =
                std::chrono::duration_cast<std::chrono::seconds>(ctx.clock->system_now() - *synced);
            // The age is cut to whole seconds, so 4.9 s still counts as an echo and 5.0 s does
            // not. A row whose sync time is missing or unreadable skips this test.
            if (age.count() <= 4) {
                return false; // the echo of our own download
            }
        }
    }
    // The status set to "modified" further down is what stops a second save here. A row that is
    // not downloaded passes whatever its status.
    if (row.is_downloaded && row.sync_status != "synced") {
        return false; // already waiting to be pushed
    }
    // Queued before the row is marked: were the mark set first and the queueing failed, the test
    // above would hold back later edits of a downloaded file that nothing is going to push.
    auto queued = queue_change(ctx, "update", "file", row.id, event.path, std::nullopt);
    if (!queued) {
        logger().error("Failed to queue update for {}: {}", event.relative_path,
                       queued.error().to_string());
        return false;
    }
    (void)ctx.db->update_sync_status(row.id, "modified");
    // The time of the local edit, so that a change on both sides is seen as a conflict.
    record_local_update_time(ctx, row.id, event.path);
    return true;
}

// Whether an upload of the path waits in the store; within a burst from the burst's snapshot.
database::DbResult<bool> upload_waiting(LocalChangeContext& ctx, const std::string& full_path) {
    if (!ctx.batch) {
        return ctx.db->count_pending_uploads_for_path(full_path);
    }
    // The snapshot is read at the first question of the burst and kept afterwards, so a thousand
    // new files cost one query; commit_upload_batch adds its own rows to it.
    if (!ctx.batch->waiting) {
        auto keys = PendingUploadIndex::waiting_keys(*ctx.db);
        if (!keys) {
            return std::unexpected(keys.error());
        }
        ctx.batch->waiting = std::move(*keys);
    }
    return ctx.batch->waiting->contains(ascii_lower(full_path));
}

// C: a new, untracked file.
bool queue_new_file(LocalChangeContext& ctx, const WatchEvent& event) {
    if (ctx.batch && ctx.batch->contains(event.path)) {
        return false; // queued in this burst already
    }
    // The index in memory is a quick filter: a miss saves the store query, a hit has to be
    // confirmed by the store, and without an index the store is asked each time.
    if (!ctx.uploads || ctx.uploads->may_have(event.path)) {
        auto waiting = upload_waiting(ctx, event.path);
        if (waiting && *waiting) {
            return false;
        }
        // An entry is dropped just when the store has answered that nothing waits. After a store
        // error the entry stays, and the file is queued anyway.
        if (waiting && ctx.uploads) {
            ctx.uploads->remove(event.path); // pushed (or given up) since
        }
    }
    database::ContactCompany owner;
    if (ctx.batch) {
        // Files in one folder share a single owner lookup per batch: 200 photos dropped into a
        // folder resolve it once.
        const std::string parent = parent_key(event.relative_path);
        auto cached = ctx.batch->owners.find(parent);
        if (cached == ctx.batch->owners.end()) {
            cached =
                ctx.batch->owners.emplace(parent, resolve_local_owner(ctx, event.relative_path))
                    .first;
        }
        owner = cached->second;
    } else {
        owner = resolve_local_owner(ctx, event.relative_path);
    }
    const nlohmann::json payload = {{"contactId", optional_json(owner.contact_id)},
                                    {"companyId", optional_json(owner.company_id)}};
    if (ctx.batch) {
        // Reported as queued although the row is not in the store yet; commit_upload_batch writes
        // it. The index learns of it at once.
        ctx.batch->add({event.path, event.relative_path, payload.dump()});
        if (ctx.uploads) {
            ctx.uploads->add(event.path);
        }
        return true;
    }
    auto queued =
        ctx.db->queue_local_change("upload", "file", std::nullopt, event.path, payload.dump());
    if (!queued) {
        logger().error("Failed to queue upload for {}: {}", event.relative_path,
                       queued.error().to_string());
        return false;
    }
    if (ctx.uploads) {
        ctx.uploads->add(event.path);
    }
    return true;
}

// A4: a new folder.
bool queue_new_folder(LocalChangeContext& ctx, const WatchEvent& event) {
    // Any row at this path means that the folder is known already, for instance because it came
    // from the server.
    if (row_of(ctx, event.relative_path)) {
        return false;
    }
    const auto owner = resolve_local_owner(ctx, event.relative_path);
    if (!owner.contact_id && !owner.company_id) {
        return false; // a folder without owner stays local
    }
    const std::string name = last_component(event.relative_path);
    if (name.empty()) {
        return false;
    }
    const nlohmann::json payload = {{"name", name},
                                    {"contactId", optional_json(owner.contact_id)},
                                    {"companyId", optional_json(owner.company_id)}};
    auto queued =
        queue_change(ctx, "create_folder", "folder", std::nullopt, event.path, payload.dump());
    if (!queued) {
        logger().error("Failed to queue folder creation for {}: {}", event.relative_path,
                       queued.error().to_string());
        return false;
    }
    logger().info("Queued folder creation: {}", event.relative_path);
    return true;
}

// A6: a removal.
bool queue_removal(LocalChangeContext& ctx, const WatchEvent& event) {
    // Something stands at the path again, as after a save that replaces the file, so nothing was
    // removed.
    if (path_exists(event.path)) {
        return false;
    }
    bool flag = false;
    const auto row = row_of(ctx, event.relative_path);
    // An untracked path may still have tracked items below it; they are queued for deletion, and
    // the result tells whether there were any.
    if (!row) {
        queue_subtree_delete(ctx, event.relative_path, flag);
        return flag;
    }
    // The contents are queued before the folder itself, so the queue never deletes a parent ahead
    // of its children.
    if (row->type == "folder") {
        queue_subtree_delete(ctx, event.relative_path, flag);
    }
    auto queued =
        queue_change(ctx, delete_operation(*row), row->type, row->id, event.path, std::nullopt);
    if (!queued) {
        logger().error("Failed to queue delete for {}: {}", event.relative_path,
                       queued.error().to_string());
        // Not plain false: deletions of the contents may have been queued even though the folder's
        // own failed.
        return flag;
    }
    (void)ctx.db->update_sync_status(row->id, "modified");
    return true;
}

} // namespace

void UploadBatch::add(Row row) {
    // The key is made first, because the move below empties the row's path.
    keys_.insert(ascii_lower(row.full_path));
    rows_.push_back(std::move(row));
}

bool UploadBatch::contains(std::string_view full_path) const {
    return keys_.contains(ascii_lower(full_path));
}

std::vector<UploadBatch::Row> UploadBatch::take() {
    // The cached owners go with the rows, so the next batch looks them up afresh. The `waiting`
    // snapshot is kept, since it describes the store and not the batch.
    keys_.clear();
    owners.clear();
    // The exchange leaves an empty vector behind, where a plain move would promise no particular
    // content.
    return std::exchange(rows_, {});
}

void commit_upload_batch(LocalChangeContext& ctx) {
    if (!ctx.batch || ctx.batch->empty()) {
        return;
    }
    // Taken out before the write, so the batch is empty whatever happens next; rows that fail in
    // the fallback below are not put back.
    const auto rows = ctx.batch->take();
    auto written = ctx.db->with_connection([&](database::Connection& connection) {
        return database::in_transaction(connection, [&](database::Connection& c) {
            // Prepared once and run for each row. The entity id is NULL because a new file has no
            // id yet.
            auto insert = c.prepare(
                "INSERT INTO change_queue (operation, entity_type, entity_id, local_path, "
                "payload_json, origin) VALUES ('upload', 'file', NULL, ?1, ?2, 'local')");
            if (!insert) {
                return database::DbResult<void>(std::unexpected(insert.error()));
            }
            for (const auto& row : rows) {
                auto bound = insert->bind_all(row.full_path, row.payload);
                // Carries on whichever error came first, from binding or from running.
                auto inserted = bound ? insert->run() : bound;
                if (!inserted) {
                    // The error leaves the transaction, and the fallback then inserts every row
                    // again; this relies on the failed transaction keeping none of them.
                    return database::DbResult<void>(std::unexpected(inserted.error()));
                }
            }
            return database::DbResult<void>();
        });
    });
    auto& waiting = ctx.batch->waiting;
    if (written) {
        // A snapshot not loaded yet needs no update: its first load will read these rows from the
        // store.
        if (waiting) {
            for (const auto& row : rows) {
                waiting->insert(ascii_lower(row.full_path));
            }
        }
        return;
    }
    // The transaction failed as a whole, so the rows are tried one at a time and a single bad row
    // does not cost the others.
    for (const auto& row : rows) {
        auto queued =
            ctx.db->queue_local_change("upload", "file", std::nullopt, row.full_path, row.payload);
        if (!queued) {
            logger().error("Failed to queue upload for {}: {}", row.relative_path,
                           queued.error().to_string());
            if (ctx.uploads) {
                // The path must leave the index, since no upload of it waits; a later event can
                // then queue the file again.
                ctx.uploads->remove(row.full_path);
            }
        } else if (waiting) {
            waiting->insert(ascii_lower(row.full_path));
        }
    }
}

database::DbResult<std::int64_t> queue_change(LocalChangeContext& ctx, std::string_view operation,
                                              std::string_view entity_type,
                                              std::optional<std::string_view> entity_id,
                                              std::optional<std::string_view> local_path,
                                              std::optional<std::string_view> payload) {
    // Uploads noticed earlier must get their rows first: with a new file batched and a folder
    // created after it, the upload precedes the create_folder row.
    commit_upload_batch(ctx);
    return ctx.db->queue_local_change(operation, entity_type, entity_id, local_path, payload);
}

std::shared_ptr<PendingUploadIndex> PendingUploadIndex::load(database::Database& db) {
    auto keys = waiting_keys(db);
    if (!keys) {
        // Null on a store error. Users of the index have to allow for that; queue_new_file then
        // asks the store for each file.
        return nullptr;
    }
    auto index = std::make_shared<PendingUploadIndex>();
    index->paths_ = std::move(*keys);
    return index;
}

database::DbResult<std::unordered_set<std::string>>
PendingUploadIndex::waiting_keys(database::Database& db) {
    std::unordered_set<std::string> keys;
    auto loaded =
        db.with_connection([&](database::Connection& connection) -> database::DbResult<void> {
            // Rows being processed count as waiting too, so a file whose upload is under way is
            // not queued twice.
            auto stmt = connection.prepare(
                "SELECT local_path FROM change_queue WHERE operation = 'upload' "
                "AND status IN ('pending', 'processing') AND local_path IS NOT NULL");
            if (!stmt) {
                return std::unexpected(stmt.error());
            }
            while (true) {
                auto row = stmt->step();
                if (!row) {
                    return std::unexpected(row.error());
                }
                // A step without a row is the end of the result, and the keys gathered so far are
                // complete.
                if (!*row) {
                    return {};
                }
                if (auto path = stmt->text(0)) {
                    keys.insert(ascii_lower(*path));
                }
            }
        });
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    return keys;
}

bool PendingUploadIndex::may_have(std::string_view full_path) const {
    // Paths that differ just in ASCII case share a key.
    return paths_.contains(ascii_lower(full_path));
}

void PendingUploadIndex::add(std::string_view full_path) {
    paths_.insert(ascii_lower(full_path));
}

void PendingUploadIndex::remove(std::string_view full_path) {
    paths_.erase(ascii_lower(full_path));
}

bool path_exists(const std::string& path) {
    struct stat st {};
    // stat follows links and its reason for failing is not looked at: a dangling link or an
    // unreadable parent folder counts as nothing there.
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, std::string> trash_with_gio(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
        // The text is copied before the error that owns it is freed.
        std::string text = error ? error->message : "the trash is not available";
        if (error) {
            g_error_free(error);
        }
        return std::unexpected(std::move(text));
    }
    return {};
}

void with_root_unlocked(const LocalChangeContext& ctx, std::string_view relative,
                        const std::function<void()>& change) {
    const auto parts = path_components(relative);
    // The first component alone decides, and the comparison minds upper and lower case. Either way
    // `change` runs exactly once before this returns, so callers may read what it has set.
    const bool in_root =
        !parts.empty() && (parts[0] == kContactsFolder || parts[0] == kCompaniesFolder);
    if (!in_root) {
        change();
        return;
    }
    // Must outlive the call below: the protection comes back when the guard ends.
    RootProtectionGuard unprotected(ctx.drive_root);
    change();
}

database::ContactCompany resolve_local_owner(LocalChangeContext& ctx, std::string_view relative) {
    const std::string parent = parent_key(relative);
    if (parent.empty()) {
        return {};
    }
    // The nearest answer wins: for "A/B/C/x.txt" the row of "A/B/C" is asked first, and the
    // category folder "A/B" just when that row names no owner.
    if (const auto row = row_of(ctx, parent); row &&
                                              (row->type == "folder" || row->type == "category") &&
                                              (row->contact_id || row->company_id)) {
        return {row->contact_id, row->company_id};
    }
    // The category folder: the first two pieces, empty pieces kept.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one past the end so that a last piece without a separator is closed too. For
    // "A/B/x.txt" the slash at 1 yields "A", the one at 3 yields "B", and the loop stops.
    for (std::size_t i = 0; i <= relative.size() && pieces.size() < 2; ++i) {
        if (i == relative.size() || relative[i] == '/' || relative[i] == '\\') {
            pieces.push_back(relative.substr(start, i - start));
            start = i + 1;
        }
    }
    if (pieces.size() < 2) {
        return {};
    }
    const std::string category = std::string(pieces[0]) + "/" + std::string(pieces[1]);
    auto found = ctx.db->find_contact_company_under_path(category);
    if (!found || !*found) {
        return {};
    }
    return **found;
}

void queue_subtree_delete(LocalChangeContext& ctx, std::string_view relative, bool& flag) {
    // The slash keeps a sibling such as "A/B2" out when "A/B" is removed.
    auto rows = ctx.db->list_sync_states_under_path(std::string(relative) + "/");
    if (!rows) {
        return;
    }
    auto depth = [](const SyncStateRecord& row) {
        return row.local_path ? path_components(*row.local_path).size() : 0;
    };
    // Deepest first, and files before folders at equal depth: folder "A/B/C", file "A/B/C/x" and
    // file "A/B/y" come out as x, y, C. A row without a path has depth 0 and goes last.
    std::stable_sort(rows->begin(), rows->end(), [&](const auto& a, const auto& b) {
        const auto da = depth(a);
        const auto db = depth(b);
        if (da != db) {
            return da > db;
        }
        return (a.type != "folder") && (b.type == "folder");
    });
    for (const auto& row : *rows) {
        const std::optional<std::string_view> path =
            row.local_path ? std::optional<std::string_view>(*row.local_path) : std::nullopt;
        // A row that can't be queued is passed over and keeps its status. The flag is raised here
        // and never lowered, so callers start it at false.
        if (queue_change(ctx, delete_operation(row), row.type, row.id, path, std::nullopt)) {
            (void)ctx.db->update_sync_status(row.id, "modified");
            flag = true;
        }
    }
}

void revert_category_rename(LocalChangeContext& ctx, const WatchEvent& event) {
    // Checked again before anything is moved: just a real folder exactly two levels deep may go to
    // the trash.
    if (path_components(event.relative_path).size() != 2 || !is_directory(event.path)) {
        return;
    }
    // Never deleted outright: the user's folder goes to the trash, or stays where it is.
    std::expected<void, std::string> trashed;
    with_root_unlocked(ctx, event.relative_path, [&] { trashed = ctx.trash(event.path); });
    if (trashed) {
        logger().warn("Moved duplicate category folder left by a rename to the trash: {}",
                      event.relative_path);
    } else {
        logger().error("Failed to remove duplicate category folder {}: {}", event.relative_path,
                       trashed.error());
    }
}

void restore_folders_from_db(LocalChangeContext& ctx, std::string_view folder) {
    // One unlock spans the whole restore, so the folders are made and the rows reset before the
    // protection returns.
    with_root_unlocked(ctx, folder, [&] {
        (void)make_dirs(join_path(ctx.drive_root, folder));
        auto rows = ctx.db->list_sync_states_under_path(std::string(folder) + "/");
        if (!rows) {
            return;
        }
        for (const auto& row : *rows) {
            if (!row.local_path || row.local_path->empty()) {
                continue;
            }
            // Just folders are made again; the contents of files do not come from here.
            if (row.type == "category" || row.type == "folder") {
                (void)make_dirs(join_path(ctx.drive_root, *row.local_path));
            }
            // Applies to file rows as well: it takes back the "modified" mark that queueing a
            // deletion or an edit had set.
            if (row.sync_status != "synced") {
                (void)ctx.db->update_sync_status(row.id, "synced");
            }
        }
    });
}

bool queue_change_for_event(LocalChangeContext& ctx, WatchEvent event) {
    // Writes that the application made itself must stop here, or each download would come back as
    // a local change.
    if (ctx.registry->is_self_write(event.relative_path)) {
        return false;
    }
    return queue_change_for_foreign_event(ctx, std::move(event));
}

bool queue_change_for_foreign_event(LocalChangeContext& ctx, WatchEvent event) {
    // Refers into `event`, which this function owns, so the event must not be moved from while
    // `rel` is in use.
    const std::string& rel = event.relative_path;
    // The root folders are put back whatever happened to them.
    if (is_root_folder_path(rel)) {
        if (path_exists(event.path)) {
            return false;
        }
        logger().warn("Root container folder deleted/renamed locally, recreating: {}", rel);
        RootProtectionGuard unprotected(ctx.drive_root); // protected again when it ends
        (void)make_dirs(event.path);
        return false;
    }

    // The contact and company folders directly inside them.
    if (is_category_folder_path(rel)) {
        switch (event.kind) {
        case WatchEventKind::Modified:
            return false;
        case WatchEventKind::Created: {
            // Asked directly and not through row_of, which turns a store error into "no row": a
            // tracked folder would then land in the trash whenever the store failed.
            auto row = ctx.db->get_sync_state_by_path(rel);
            if (row && !*row && is_directory(event.path)) {
                revert_category_rename(ctx, event);
            }
            return false;
        }
        case WatchEventKind::Removed:
            // Just a folder recorded as a category is put back. One with another type, or without
            // a row, leaves the switch and is handled as an ordinary removal below.
            if (const auto row = row_of(ctx, rel); row && row->type == "category") {
                logger().warn("Category folder deleted locally, recreating: {}", rel);
                with_root_unlocked(ctx, rel, [&] { (void)make_dirs(event.path); });
                return false;
            }
            break;
        case WatchEventKind::Rescan:
            return false;
        }
    }

    switch (event.kind) {
    case WatchEventKind::Created:
    case WatchEventKind::Modified: {
        if (is_directory(event.path)) {
            // A change inside a folder also shows as a modification of the folder itself, which
            // carries nothing to push.
            return event.kind == WatchEventKind::Created && queue_new_folder(ctx, event);
        }
        // The row decides, not the event kind: an editor that saves by replacing the file causes a
        // Created event, which is still an update of the tracked file.
        if (const auto row = row_of(ctx, rel)) {
            return queue_tracked_update(ctx, event, *row);
        }
        return queue_new_file(ctx, event);
    }
    case WatchEventKind::Removed:
        return queue_removal(ctx, event);
    case WatchEventKind::Rescan:
        return false;
    }
    return false;
}

} // namespace vantel::sync
