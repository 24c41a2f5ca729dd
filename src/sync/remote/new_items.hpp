#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "database/sync_state.hpp"
#include "services/api_records.hpp"
#include "sync/drive/folder_map.hpp"

// The local paths and rows of items the store does not know yet: which path a new item takes,
// when it adopts what already stands there, and the directory of a new folder.
namespace vantel::sync {

enum class ItemKind { File, Folder };

// The final path of a new item, recorded among the pass's claims. The candidate is taken when
// no item of this pass claimed it, no other row holds it (whether or not that row's file is on
// disk) and nothing stands there, or when what stands there is the item's own: its row, an
// untracked directory for a folder, or an untracked placeholder for a file. Otherwise the item
// takes the first "<stem> (<n>).<ext>" (n from 2 to 999) beside it that is free the same way,
// then "<stem>_<uuid>.<ext>". A user's file and another entry's path are never taken over.
std::string claim_local_path(const FolderStructure& ctx, std::string_view id,
                             const std::string& candidate, ItemKind kind, ClaimedPaths& claimed);

// The path a known item moving from `current` takes: `candidate` when no entry stands there, no
// item of this pass claimed it and no other row holds it; else the first such "<stem> (<n>).<ext>"
// beside it (the item's own `current` path counts as free, so an item already parked beside a
// taken name stays put), then "<stem>_<uuid>.<ext>". Recorded among the pass's claims.
std::string claim_move_target(const FolderStructure& ctx, std::string_view id,
                              const std::string& current, const std::string& candidate,
                              ClaimedPaths& claimed);

// The first "<stem> (<n>).<ext>" beside `candidate` (n from 2 to 999) that `usable` accepts,
// else "<stem>_<uuid>.<ext>".
std::string free_path_beside(const std::string& candidate,
                             const std::function<bool(const std::string&)>& usable);

// The row of a new file: below its parent folder (created in this pass or stored), else where
// the path rules put it; not downloaded, "synced". Where this device's own upload of the file
// waits at that path, the local file is adopted instead (see sent_upload.hpp). Writes nothing.
database::SyncStateRecord new_file_state(const FolderStructure& ctx,
                                         const services::RemoteFile& file, const FolderMap& map,
                                         ClaimedPaths& claimed);

// Creates the directory of a new folder (announced as our own write) and returns its row, or
// "Folder is deleted" / "Failed to create directory {}: {}". The path stays claimed and
// recorded for the pass even when the creation fails. The caller keeps the roots writable.
std::expected<database::SyncStateRecord, std::string>
create_local_folder(const FolderStructure& ctx, const services::RemoteFolder& folder,
                    const FolderMap& map, ClaimedPaths& claimed);

// The row of a remote item as the service describes it, at `local_path`, "synced" and stamped
// now; a folder counts as downloaded, a file not.
database::SyncStateRecord remote_folder_row(const services::RemoteFolder& folder,
                                            std::string local_path);
database::SyncStateRecord remote_file_row(const services::RemoteFile& file, std::string local_path);

// The current time as sync state stores it.
std::string sync_time_now();

} // namespace vantel::sync
