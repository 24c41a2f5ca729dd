#pragma once

// Where the pulled list meets the local one: each remote file of the pull is observed once (its
// row and whether a content update of it waits in the queue), a pure rule decides, and one place
// acts on the decisions.
//
// The rule: a remote file conflicts with the local copy when its row holds an unsent content
// edit (a queued "update" for its id, or status "modified" with a local edit time) and the
// service's `updatedAt` differs from the `remote_updated_at` the row holds, i.e. the service has
// a version this device has not seen. Times of the service are only compared with times of the
// service: never with the client's clock or a file's modification time, which may be skewed or
// copied in with the file.
//
// A file held for the user ("conflict") stays out of apply and of both pushes until the user
// settles it; a file the service deleted is never a conflict (the local edit comes back as a new
// file when the delete is applied).

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/sync_state.hpp"
#include "services/api_records.hpp"
#include "sync/engine/conflicts.hpp"
#include "sync/sync_error.hpp"

namespace vantel::sync {

class SyncEngine;

struct ConflictObservation {
    const services::RemoteFile* remote = nullptr;
    std::optional<database::SyncStateRecord> row;
    bool queued_update = false;
};

enum class ConflictVerdict {
    None,     // apply as usual
    Conflict, // changed on both sides: settle by the setting or ask
    Held,     // already waiting for the user: leave alone
};

ConflictVerdict decide_conflict(const ConflictObservation& observation);

// The record shown to the user for a remote file and its row.
PendingConflict pending_conflict_for(const services::RemoteFile& remote,
                                     const database::SyncStateRecord& row);
// The record of a row held in conflict by an earlier process (the service's side as the row
// last knew it).
PendingConflict pending_conflict_for(const database::SyncStateRecord& row);

struct ConflictStepResult {
    std::uint32_t resolved = 0;          // settled by the setting
    std::set<std::string> held_file_ids; // waiting for the user after this step
};

// The conflict step of a cycle for the pulled files: observes, decides, then settles by the
// setting `conflict_resolution` or (ask) holds the files, lists them once each and sends one
// "sync_conflict" event per newly listed file. The first step after a start also lists again
// the files an earlier process held. A store failure while observing ends the cycle (Database).
std::expected<ConflictStepResult, SyncError>
settle_conflicts(SyncEngine& engine, const std::vector<services::RemoteFile>& files);

} // namespace vantel::sync
