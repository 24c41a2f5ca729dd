#pragma once

#include "services/api_records.hpp"
#include "sync/drive/folder_map.hpp"
#include "sync/remote/apply_outcome.hpp"

namespace vantel::sync {

// Brings the Drive folder and the store in line with one change set: the contacts' folders, then
// every folder and every file in the order received (created, moved, renamed or deleted), then
// the sweep of stale category folders. Each applied change is recorded as a completed activity
// row of origin "remote". Never fails as a whole: an item's failure is an entry of the outcome
// and the run goes on; one summary line closes the run.
ApplyOutcome apply_changes(const FolderStructure& ctx, const services::ChangesResponse& changes);

} // namespace vantel::sync
