#include "sync/local/local_decision.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sync/drive/path_mapper.hpp"
#include "utils/json_encode.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

using database::ChangeOperation;
using database::ChangeRow;
using database::EntityType;
using database::EntryChange;
using database::EntryMark;
using database::SyncStateRecord;
using database::SyncStatus;
using utils::optional_json;

bool is_folder(const SyncStateRecord& row) {
    return row.type == "folder";
}

// The delete of one row, which marks the row modified until the push has run.
EntryChange delete_of(const SyncStateRecord& row, const std::optional<std::string>& path) {
    return EntryChange{
        ChangeRow{is_folder(row) ? ChangeOperation::DeleteFolder : ChangeOperation::Delete,
                  is_folder(row) ? EntityType::Folder : EntityType::File, row.id, path,
                  std::nullopt},
        EntryMark{row.id, SyncStatus::Modified, std::nullopt}};
}

// A file whose service version was chosen over the local one ("keep_remote", "keep_both") and
// has not reached the disk yet: the user cannot have removed that version, so no delete of it
// is sent; the download brings it back.
bool awaits_chosen_version(const SyncStateRecord& row) {
    return row.type == "file" && row.sync_status == "pending_download";
}

// The deletes of a removed path: every tracked row below it, deepest first and files before
// folders, then its own row.
SyncItems removal(const LocalObservation& obs) {
    std::vector<SyncStateRecord> rows = obs.below;
    std::erase_if(rows, awaits_chosen_version);
    auto depth = [](const SyncStateRecord& row) {
        return row.local_path ? path_components(*row.local_path).size() : 0;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        const auto da = depth(a);
        const auto db = depth(b);
        if (da != db) {
            return da > db;
        }
        return !is_folder(a) && is_folder(b);
    });
    ChangeItem item{obs.event.relative_path, {}};
    for (const auto& row : rows) {
        item.changes.push_back(delete_of(row, row.local_path));
    }
    if (obs.row && !awaits_chosen_version(*obs.row)) {
        item.changes.push_back(delete_of(*obs.row, obs.event.path));
    }
    if (item.changes.empty()) {
        return {};
    }
    return {std::move(item)};
}

std::optional<std::chrono::system_clock::time_point>
parse_time(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return utils::parse_timestamp(*text);
}

// The file its row recorded when it was last written here or sent: the size recorded, and no
// write after the local time recorded. Judged only for an event on that same file (its
// attributes, or a write in place): a file moved over the path is another file, whatever its
// size and time. No content hash is kept, so a same-size edit whose time was set back to the
// recorded one (`touch -r`) is not told apart, as the look at the Drive at every start does not.
bool same_as_recorded(const SyncStateRecord& row, const NodeState& node) {
    return row.size && row.local_updated_at && !differs_from_row(row, node, RowCompare::LocalTime);
}

SyncItems tracked_file_changed(const LocalObservation& obs,
                               std::chrono::system_clock::time_point now) {
    const auto& row = *obs.row;
    if (const auto synced = parse_time(row.last_synced_at)) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *synced);
        if (age <= kJustSyncedWindow) {
            // Most likely our own download; looked at again once the window is over.
            return {RecheckItem{obs.event.relative_path,
                                *synced + kJustSyncedWindow + std::chrono::seconds(1)}};
        }
    }
    if (row.is_downloaded && row.sync_status != "synced") {
        return {}; // already waiting to be pushed
    }
    if (awaits_chosen_version(row)) {
        // Saved after its local version was given up: sent now, it would replace the version
        // chosen over it. The download keeps this save aside as a conflict copy instead.
        return {};
    }
    if (row.sync_status == "synced" && !row.is_downloaded) {
        // A colleague's version is on the row and its download has not landed (it failed, or
        // the app stopped before it): this save is of an older copy, and sent now it would
        // replace that version unseen. The download keeps the save aside as a conflict copy.
        return {};
    }
    if (obs.event.kind == WatchEventKind::Modified && row.is_downloaded &&
        same_as_recorded(row, obs.node)) {
        // Its permissions or owner changed (chmod, chown), or it was opened for writing and
        // closed unwritten: the bytes the service holds are still these.
        return {};
    }
    return {ChangeItem{
        obs.event.relative_path,
        {EntryChange{ChangeRow{ChangeOperation::Update, EntityType::File, row.id, obs.event.path,
                               std::nullopt},
                     EntryMark{row.id, SyncStatus::Modified, mtime_text(obs.node.mtime_ns)}}}}};
}

SyncItems new_folder(const LocalObservation& obs) {
    if (obs.event.kind != WatchEventKind::Created || obs.row) {
        return {};
    }
    if (!obs.owner.contact_id && !obs.owner.company_id) {
        return {}; // a folder without owner stays local
    }
    const std::string name = last_component(obs.event.relative_path);
    if (name.empty()) {
        return {};
    }
    const nlohmann::json payload = {{"name", name},
                                    {"contactId", optional_json(obs.owner.contact_id)},
                                    {"companyId", optional_json(obs.owner.company_id)}};
    return {ChangeItem{obs.event.relative_path,
                       {EntryChange{ChangeRow{ChangeOperation::CreateFolder, EntityType::Folder,
                                              std::nullopt, obs.event.path, payload.dump()},
                                    std::nullopt}}}};
}

// The contact and company folders directly inside "Contacts" and "Companies"; nothing when the
// general rules apply.
std::optional<SyncItems> category_folder(const LocalObservation& obs) {
    switch (obs.event.kind) {
    case WatchEventKind::Modified:
    case WatchEventKind::Rescan:
        if (obs.node.kind != NodeKind::Missing) {
            return SyncItems{};
        }
        break;
    case WatchEventKind::Created:
        if (obs.node.kind == NodeKind::Folder && !obs.row) {
            return SyncItems{FolderItem{FolderAction::Trash, obs.event.relative_path}};
        }
        if (obs.node.kind != NodeKind::Missing) {
            return SyncItems{};
        }
        break;
    case WatchEventKind::Removed:
        break;
    }
    if (obs.row && obs.row->type == "category") {
        if (obs.node.kind != NodeKind::Missing) {
            return SyncItems{}; // back already
        }
        return SyncItems{HoldCategoryItem{obs.event.relative_path}};
    }
    return std::nullopt;
}

// A tracked file whose path now holds a folder (the file removed and a folder of its name made,
// with the app closed or in one go): the file's delete goes first (the push's re-check keeps a
// version a colleague saved since), then the folder is created as a new one.
SyncItems file_replaced_by_folder(const LocalObservation& obs) {
    SyncItems items;
    if (!awaits_chosen_version(*obs.row)) {
        items.push_back(ChangeItem{obs.event.relative_path, {delete_of(*obs.row, obs.event.path)}});
    }
    LocalObservation as_new = obs;
    as_new.row.reset();
    as_new.event.kind = WatchEventKind::Created;
    for (auto& item : new_folder(as_new)) {
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

bool differs_from_row(const SyncStateRecord& row, const NodeState& node, RowCompare compare) {
    // A row not downloaded records the size of the service's version; the file on disk may be
    // the copy of an earlier version still waiting for its download, which is no edit unless it
    // was written after the local time the row records.
    const bool size_is_the_files = row.is_downloaded || !row.local_updated_at;
    if (size_is_the_files && row.size && *row.size != node.size) {
        return true;
    }
    if (compare == RowCompare::Size) {
        return false;
    }
    auto recorded = parse_time(row.local_updated_at);
    if (const auto synced = parse_time(row.last_synced_at);
        compare == RowCompare::LocalSyncTime && synced && (!recorded || *synced > *recorded)) {
        recorded = synced;
    }
    if (!recorded) {
        return false;
    }
    const auto mtime =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::nanoseconds(node.mtime_ns));
    return mtime > std::chrono::floor<std::chrono::milliseconds>(recorded->time_since_epoch());
}

SyncItems decide_local_change(const LocalObservation& obs, DecideStage stage,
                              std::chrono::system_clock::time_point now) {
    const WatchEvent& event = obs.event;
    const std::string& rel = event.relative_path;
    if (event.kind == WatchEventKind::Rescan) {
        return {};
    }
    if (obs.node.kind == NodeKind::Unsupported) {
        return {SkipItem{
            rel, fmt::format("a {} (only regular files and folders are synced)", obs.node.what)}};
    }
    // The root folders are put back whatever happened to them.
    if (is_root_folder_path(rel)) {
        if (obs.node.kind == NodeKind::Missing) {
            return {FolderItem{FolderAction::Recreate, rel}};
        }
        return {};
    }
    if (obs.store_error) {
        return {SkipItem{rel, "the store could not be read: " + obs.store_error->to_string()},
                RecheckItem{rel, now + std::chrono::seconds(1)}};
    }
    if (is_category_folder_path(rel)) {
        if (auto items = category_folder(obs)) {
            return std::move(*items);
        }
    }

    WatchEventKind kind = event.kind;
    if (obs.node.kind == NodeKind::Missing) {
        if (kind != WatchEventKind::Removed && !obs.row) {
            return {}; // gone before it could be looked at (a moved-in folder that was trashed)
        }
        kind = WatchEventKind::Removed;
    }
    if (kind == WatchEventKind::Removed) {
        if (obs.node.kind != NodeKind::Missing) {
            return {}; // back already
        }
        if (stage == DecideStage::Fresh && obs.row && !rel.empty() &&
            (obs.row->type == "file" || obs.row->type == "folder") &&
            !awaits_chosen_version(*obs.row)) {
            return {
                ChangeItem{rel,
                           {EntryChange{std::nullopt, EntryMark{obs.row->id, SyncStatus::Modified,
                                                                std::nullopt}}}},
                HoldRemovalItem{*obs.row, event}};
        }
        if (stage == DecideStage::Fresh && !obs.row && !obs.below.empty()) {
            return {HoldUntrackedFolderItem{rel}};
        }
        if (!obs.row && obs.below.empty() && obs.upload_waiting) {
            // Removed while its upload waits or is under way: the file has no row to delete
            // yet. Looked at again once the upload is settled: with the row it wrote, the
            // removal is the delete of that new file; with none (the upload found nothing to
            // send), nothing is left to do.
            return {RecheckItem{rel, now + kUploadSettleRecheck}};
        }
        return removal(obs);
    }
    if (obs.node.kind == NodeKind::Folder) {
        if (obs.row && obs.row->type == "file") {
            return file_replaced_by_folder(obs);
        }
        return new_folder(obs);
    }
    if (obs.row) {
        return tracked_file_changed(obs, now);
    }
    if (obs.upload_waiting) {
        return {};
    }
    return {UploadItem{event.path, rel, obs.owner}};
}

std::optional<MoveItem> decide_rename(const HoldRemovalItem& held, const WatchEvent& created,
                                      NodeKind created_kind) {
    const bool folder = is_folder(held.row);
    if (folder != (created_kind == NodeKind::Folder) ||
        (!folder && created_kind != NodeKind::File)) {
        return std::nullopt;
    }
    const std::string& old_rel = held.event.relative_path;
    const std::string& new_rel = created.relative_path;
    if (parent_key(old_rel) != parent_key(new_rel)) {
        return std::nullopt; // moved to another folder: a delete and an upload
    }
    const nlohmann::json payload = {
        {"newName", last_component(new_rel)}, {"newLocalPath", new_rel}, {"oldLocalPath", old_rel}};
    return MoveItem{
        database::EntryMove{held.row.id, old_rel, new_rel, folder, SyncStatus::Modified},
        ChangeRow{folder ? ChangeOperation::RenameFolder : ChangeOperation::Rename,
                  folder ? EntityType::Folder : EntityType::File, held.row.id, created.path,
                  payload.dump()}};
}

} // namespace vantel::sync
