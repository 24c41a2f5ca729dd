#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/remote_tree_store.hpp"
#include "services/api_records.hpp"
#include "sync/drive/folder_map.hpp"
#include "sync/remote/apply_outcome.hpp"

// One remote item applied to the Drive folder and the store: the steps that a change set and a
// snapshot over an existing store share. Each step reports its item's failure in the outcome and
// counts what it wrote; with `record` set it adds the activity row the change set reports.
namespace vantel::sync {

struct ItemPass {
    const FolderStructure& ctx;
    const FolderMap& map;
    ClaimedPaths& claimed;
    ApplyOutcome& outcome;
    bool record = true; // activity rows (a change set) or none (a snapshot)
    // Folders whose rows were deleted in this pass: their directories are removed at the end,
    // when nothing of the user's is left in them.
    std::vector<std::string> deleted_folders;
};

void apply_new_folder(ItemPass& pass, const services::RemoteFolder& folder);
void apply_known_folder(ItemPass& pass, const services::RemoteFolder& folder,
                        const database::SyncStateRecord& old);

void apply_new_file(ItemPass& pass, const services::RemoteFile& file);
void apply_known_file(ItemPass& pass, const services::RemoteFile& file,
                      const database::SyncStateRecord& old);

// A folder or file the service deleted: its row, when the store has one, is retired.
void apply_deletion(ItemPass& pass, const std::string& id, std::string_view entity_type);

// A row the service no longer has (deleted, or left out of a snapshot). A file: removed with its
// row, unless it holds a local edit (its row is not "synced" or changes wait for it), which is
// kept and queued to return as a new file. A folder: its row deleted and its directory left for
// `remove_deleted_folders`.
void retire_row(ItemPass& pass, const database::SyncStateRecord& row);

// Removes the directories of the folders deleted in this pass, deepest first, where no row is
// left below them and nothing of the user's is in them; the others stay, with a warning.
void remove_deleted_folders(ItemPass& pass);

} // namespace vantel::sync
