#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/connection.hpp"
#include "sync/local/watch_event.hpp"

// What one file event finds, read once: one status query of the path (symbolic links not
// followed) and the store rows the decision may need. This is the only place that reads the disk
// or the store for an event; the decision works on what it holds.
namespace vantel::sync {

enum class NodeKind {
    Missing,     // nothing at the path
    File,        // a regular file
    Folder,      // a real folder
    Unsupported, // a symbolic link, FIFO, socket or device: never synced
};

struct NodeState {
    NodeKind kind = NodeKind::Missing;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0; // modification time, nanoseconds since the epoch
    std::string_view what;     // for Unsupported: "symbolic link", "FIFO", ...

    bool operator==(const NodeState&) const = default;
};

// One status query, symbolic links not followed; an error other than "not there" is Missing too
// (the path cannot be synced).
NodeState stat_node(const std::string& full_path);

// The modification time in the form of the store's own times.
std::string mtime_text(std::int64_t mtime_ns);

struct LocalObservation {
    WatchEvent event;
    NodeState node;
    // The path's row by the case rule (an exact match; another-case row only when its own file is
    // gone); none when untracked.
    std::optional<database::SyncStateRecord> row;
    // The first store read that failed: the event cannot be decided and is retried later.
    std::optional<database::DbError> store_error;
    // For an untracked file or folder: the owner its folder gives it.
    database::ContactCompany owner;
    // For an untracked file: an upload of the same path already waits (in the store or the burst).
    // For an untracked path that is gone: an upload of it waits in the store or is under way.
    bool upload_waiting = false;
    // For a path that is gone and was a folder (or is untracked): the rows below it.
    std::vector<database::SyncStateRecord> below;
};

// Reads shared by the events of one burst.
struct ObservationCache {
    // Owners of folders that new items went into, by relative folder.
    std::unordered_map<std::string, database::ContactCompany> owners;
    void clear() { owners.clear(); }
};

// The row of a relative path by the case rule: the exact spelling; when that has no row, a row
// spelt with other case, but only when that row's own file is gone (a case-only rename not seen
// as a pair). Never while both exist, nor when a folder of the row's path spelt otherwise is
// still there (the row is then of a file in that twin folder).
database::DbResult<std::optional<database::SyncStateRecord>>
find_row_by_case_rule(database::Database& db, std::string_view drive_root,
                      std::string_view relative);

// The owner ids of a relative path: its parent folder's row when that carries one, else the
// first row at or below its category folder ("Contacts/<name>") that does.
database::DbResult<database::ContactCompany>
resolve_owner(database::Database& db, std::string_view drive_root, std::string_view relative);

// Observes one event. `burst_has_upload` tells whether the burst holds an upload of a full path
// that is not written yet.
LocalObservation observe_event(database::Database& db, std::string_view drive_root,
                               WatchEvent event, ObservationCache& cache,
                               const std::function<bool(std::string_view)>& burst_has_upload);

} // namespace vantel::sync
