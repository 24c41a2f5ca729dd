#pragma once

#include <set>
#include <string>

#include "services/api_records.hpp"
#include "sync/drive/folder_map.hpp"
#include "sync/remote/apply_outcome.hpp"

namespace vantel::sync {

// Lays the service's whole tree into the Drive folder and the store in one pass: the Drive's
// base structure, the contacts' folders, every folder parents first, a row for every file (not
// downloaded), written in one transaction per kind, then the sweep. The watcher is paused for
// the run and 10 seconds after. Over an existing store (after the service asked for a reset) it
// merges: known items keep their downloaded state, local times and a status other than "synced"
// and are moved where the snapshot puts them; rows the snapshot no longer lists are retired as a
// delete from the service would retire them. Files in `held` (a conflict waiting for the user)
// stay as they are, where the conflict names them. Never fails as a whole.
ApplyOutcome build_from_snapshot(const FolderStructure& ctx,
                                 const services::ChangesResponse& snapshot,
                                 const std::set<std::string>& held = {});

} // namespace vantel::sync
