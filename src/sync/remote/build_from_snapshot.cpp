#include "sync/remote/build_from_snapshot.hpp"

#include <deque>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

#include "database/push_results.hpp"
#include "database/sync_writes.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/drive/root_protection.hpp"
#include "sync/remote/category_folders.hpp"
#include "sync/remote/folder_sweeps.hpp"
#include "sync/remote/new_items.hpp"
#include "sync/remote/remote_items.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// Keeps the watcher deaf while the tree is built and for the settling window after, on every way
// out.
class WatcherPause {
public:
    explicit WatcherPause(SelfWriteRegistry& registry) : registry_(registry) {
        registry_.raise_pause();
    }
    WatcherPause(const WatcherPause&) = delete;
    WatcherPause& operator=(const WatcherPause&) = delete;
    ~WatcherPause() { registry_.release_pause(); }

private:
    SelfWriteRegistry& registry_;
};

// The snapshot's live folders, parents before children (breadth first from the folders whose
// parent the snapshot does not carry). Folders below a deleted one or in a parent loop are left
// out: a deleted folder's id counts as carried, so its children wait for it and are never
// reached.
std::vector<const services::RemoteFolder*>
build_order(const std::vector<services::RemoteFolder>& folders) {
    std::unordered_set<std::string> ids;
    for (const auto& folder : folders) {
        ids.insert(folder.id);
    }
    std::deque<std::size_t> queue;
    std::unordered_map<std::string, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].deleted()) {
            continue;
        }
        if (!folders[i].parent_id || !ids.contains(*folders[i].parent_id)) {
            queue.push_back(i);
        } else {
            children[*folders[i].parent_id].push_back(i);
        }
    }
    std::vector<const services::RemoteFolder*> order;
    std::vector<bool> taken(folders.size(), false);
    while (!queue.empty()) {
        const std::size_t i = queue.front();
        queue.pop_front();
        if (taken[i]) {
            continue;
        }
        taken[i] = true;
        order.push_back(&folders[i]);
        if (auto kids = children.find(folders[i].id); kids != children.end()) {
            for (const std::size_t child : kids->second) {
                if (!taken[child]) {
                    queue.push_back(child);
                }
            }
        }
    }
    return order;
}

// The store's file and folder rows by id.
database::DbResult<std::unordered_map<std::string, database::SyncStateRecord>>
stored_items(database::Database& db) {
    std::unordered_map<std::string, database::SyncStateRecord> rows;
    for (auto list : {db.list_file_states(), db.list_folder_states()}) {
        if (!list) {
            return std::unexpected(list.error());
        }
        for (auto& row : *list) {
            auto id = row.id;
            rows.emplace(std::move(id), std::move(row));
        }
    }
    return rows;
}

void write_batch(const FolderStructure& ctx, ApplyOutcome& outcome,
                 const std::vector<database::SyncStateRecord>& batch, std::string_view kind) {
    if (batch.empty()) {
        return;
    }
    if (auto written = ctx.db->upsert_sync_states_batch(batch); !written) {
        logger().error("Failed to batch upsert {} sync states: {}", kind,
                       written.error().to_string());
        outcome.errors.push_back(
            ApplyError{"", fmt::format("{}_batch", kind),
                       fmt::format("Batch upsert failed: {}", written.error().to_string()), true});
    }
}

// A rebuild makes the tree what the service holds: a known folder gone from the disk (lost with
// its top folder, or with the whole Drive) is put back, also when nothing is downloaded into it.
void restore_missing_folder(ItemPass& pass, const std::string& id) {
    const auto claimed = pass.claimed.folders.find(id);
    if (claimed == pass.claimed.folders.end() ||
        entry_kind(pass.ctx.full(claimed->second)) != EntryKind::Missing) {
        return;
    }
    if (auto made =
            make_dirs_announced(pass.ctx.root.string(), claimed->second, *pass.ctx.registry);
        !made) {
        pass.outcome.errors.push_back(ApplyError{
            id, "folder", fmt::format("Failed to create directory: {}", made.error().message()),
            false});
    }
}

// A synced file whose local copy is gone (lost with its folder): its service version is
// downloaded again.
bool is_gone_from_disk(const FolderStructure& ctx, const database::SyncStateRecord& row) {
    if (row.sync_status != "synced" || !row.is_downloaded || !row.local_path ||
        entry_kind(ctx.full(*row.local_path)) != EntryKind::Missing) {
        return false;
    }
    // Read again: a folder moved in this pass has taken the row's path along.
    auto current = ctx.db->get_sync_state(row.id);
    return current && *current && (*current)->local_path &&
           entry_kind(ctx.full(*(*current)->local_path)) == EntryKind::Missing;
}

// Until that download has run, the row does not claim a file on disk: a start-up comparison
// meanwhile never takes the missing file for the user's delete.
void mark_gone_file(const FolderStructure& ctx, ApplyOutcome& outcome, const std::string& id) {
    if (auto marked = database::mark_not_downloaded(*ctx.db, id); !marked) {
        outcome.errors.push_back(
            ApplyError{id, "file", fmt::format("DB error: {}", marked.error().to_string()), true});
    }
}

} // namespace

ApplyOutcome build_from_snapshot(const FolderStructure& ctx,
                                 const services::ChangesResponse& snapshot,
                                 const std::set<std::string>& held) {
    WatcherPause pause(*ctx.registry);
    ApplyOutcome outcome;
    if (auto ready = ensure_drive_structure(ctx.root); !ready) {
        outcome.errors.push_back(ApplyError{
            "", "drive", fmt::format("Failed to initialize drive: {}", ready.error().message()),
            true});
        return outcome;
    }
    // Without the stored rows a merge could overwrite what this computer holds: nothing is built.
    auto stored = stored_items(*ctx.db);
    if (!stored) {
        outcome.errors.push_back(ApplyError{
            "", "drive", fmt::format("Failed to load stored items: {}", stored.error().to_string()),
            true});
        return outcome;
    }

    const FolderMap map = load_folder_map(*ctx.db, snapshot);
    RootProtectionGuard writable(ctx.root);
    sync_category_folders(ctx, map, snapshot);
    // The stored items' paths are taken, also where their files are not on disk (a lost copy
    // being rebuilt, a download still to run): a new item never gets a path a known one has.
    ClaimedPaths claimed;
    for (const auto& [id, row] : *stored) {
        if (row.local_path) {
            claimed.paths.insert(*row.local_path);
        }
    }
    claimed.holds_stored_rows = true;
    if (auto waiting = database::waiting_upload_paths(*ctx.db); waiting) {
        claimed.waiting_uploads.emplace(std::make_move_iterator(waiting->begin()),
                                        std::make_move_iterator(waiting->end()));
    }
    ItemPass pass{ctx, map, claimed, outcome, /*record=*/false, {}};
    std::unordered_set<std::string> listed;

    std::vector<database::SyncStateRecord> folder_batch;
    for (const auto* folder : build_order(snapshot.folders)) {
        listed.insert(folder->id);
        if (auto old = stored->find(folder->id);
            old != stored->end() && old->second.type == "folder") {
            apply_known_folder(pass, *folder, old->second);
            restore_missing_folder(pass, folder->id);
            continue;
        }
        auto row = create_local_folder(ctx, *folder, map, claimed);
        if (!row) {
            outcome.errors.push_back(ApplyError{folder->id, "folder", row.error(), false});
            continue;
        }
        folder_batch.push_back(std::move(*row));
        ++outcome.folders_created;
    }
    write_batch(ctx, outcome, folder_batch, "folder");

    std::vector<database::SyncStateRecord> file_batch;
    file_batch.reserve(snapshot.files.size());
    for (const auto& file : snapshot.files) {
        if (file.deleted()) {
            continue;
        }
        listed.insert(file.id);
        if (held.contains(file.id) && stored->contains(file.id)) {
            continue; // moved or renamed once the user has answered, as a change set does
        }
        if (auto old = stored->find(file.id); old != stored->end() && old->second.type == "file") {
            const bool gone = is_gone_from_disk(ctx, old->second);
            apply_known_file(pass, file, old->second);
            if (gone) {
                mark_gone_file(ctx, outcome, file.id);
            }
            continue;
        }
        file_batch.push_back(new_file_state(ctx, file, map, claimed));
        ++outcome.files_created;
    }
    write_batch(ctx, outcome, file_batch, "file");

    // What the snapshot no longer lists is gone from the service: files first, then folders.
    for (const bool files : {true, false}) {
        for (const auto& [id, row] : *stored) {
            if ((row.type == "file") != files || listed.contains(id)) {
                continue;
            }
            // Read again: a folder moved in this pass has taken the row's path along.
            auto current = ctx.db->get_sync_state(id);
            if (!current) {
                outcome.errors.push_back(ApplyError{
                    id, row.type, fmt::format("DB error: {}", current.error().to_string()), true});
            } else if (*current) {
                retire_row(pass, **current);
            }
        }
    }
    remove_deleted_folders(pass);

    outcome.folders_deleted += sweep_category_folders(ctx, snapshot);
    logger().info("Build complete: {} folders, {} files created, {} folders pruned ({} errors)",
                  outcome.folders_created, outcome.files_created, outcome.folders_deleted,
                  outcome.errors.size());
    return outcome;
}

} // namespace vantel::sync
