#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/change_queue.hpp"
#include "database/sqlite.hpp"
#include "database/sync_state.hpp"

// The named writes of the sync pipeline: each one is a single transaction over `change_queue`
// and `sync_state`, so a half-done change never stays in the store. The local-change writer uses
// them now; the remote apply and the push write through the same operations.
namespace vantel::database {

class Database;

// One change-queue row as the sync pipeline writes it (status pending, origin local).
struct ChangeRow {
    ChangeOperation operation = ChangeOperation::Update;
    EntityType entity_type = EntityType::File;
    std::optional<std::string> entity_id;
    std::optional<std::string> local_path; // the full path, as the push reads it
    std::optional<std::string> payload_json;

    bool operator==(const ChangeRow&) const = default;
};

// What a change does to the `sync_state` row of its entry.
struct EntryMark {
    std::string id;
    std::optional<SyncStatus> status;
    // The local modification time of the file (the form of the row's own times), so that a change
    // on both sides is seen as a conflict.
    std::optional<std::string> local_updated_at;

    bool operator==(const EntryMark&) const = default;
};

// One change of an entry: a queued row, a mark of its entry, or both.
struct EntryChange {
    std::optional<ChangeRow> change;
    std::optional<EntryMark> mark;

    bool operator==(const EntryChange&) const = default;
};

// A tracked entry taking another relative path; a folder takes every row below it along.
struct EntryMove {
    std::string id;
    std::string old_path;
    std::string new_path;
    bool with_subtree = false;
    std::optional<SyncStatus> status; // the entry's new status, when it changes

    bool operator==(const EntryMove&) const = default;
};

// A burst's uploads of new files: one prepared insert, one transaction. Either every row is
// written or none.
DbResult<void> queue_uploads(Database& db, std::span<const ChangeRow> uploads);

// Changes of entries (an update with its mark, the deletes of a folder and everything below it,
// a folder creation, a status of a held removal) in one transaction, in order. Either all are
// written or none; returns the ids of the queued rows.
DbResult<std::vector<std::int64_t>> queue_entry_changes(Database& db,
                                                        std::span<const EntryChange> changes);

// A rename or move of a file or folder with its subtree, and the change row that tells the
// service (none for a move the service made itself), in one transaction: either the entry and its
// subtree stand at the new path and the row is queued, or nothing changed. The queued changes
// not yet done that name the entry or anything below it (by its full path under `drive_root`
// or by its Drive-relative path) follow it in the same transaction, so an upload queued in a
// folder that moves is sent from where the file now is. Returns the number of rows below the
// folder that moved.
DbResult<std::int64_t> move_entry(Database& db, const EntryMove& move,
                                  const std::optional<ChangeRow>& change,
                                  std::string_view drive_root);

// Only the "downloaded" flag of a row is cleared (a placeholder removed), so a concurrent change
// to the rest of the row survives.
DbResult<void> mark_not_downloaded(Database& db, std::string_view id);

} // namespace vantel::database
