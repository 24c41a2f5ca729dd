#pragma once

#include <chrono>

#include "sync/local/local_observation.hpp"
#include "sync/local/sync_item.hpp"

// What a local file event means, decided from its observation alone: no store, no disk.
namespace vantel::sync {

// A change within this time of the file's last sync is taken for the echo of our own download
// (the download's own close and attribute events arrive up to a few seconds after the row says
// "synced"); the path is looked at again once the window is over, so a real edit is not lost.
inline constexpr std::chrono::seconds kJustSyncedWindow{4};

// A file removed while its upload is on its way is looked at again this long after, and so on
// until the upload is settled. Timeline: 10:00:00 the cycle reads report.pdf and sends it;
// 10:00:01 the user deletes it (no row yet: nothing to delete); 10:00:03 the path is looked at
// again, the upload still waits; 10:00:04 the service confirms it and its row is written;
// 10:00:05 the path is looked at again: the row's file is gone, so the new file is deleted.
inline constexpr std::chrono::seconds kUploadSettleRecheck{2};

enum class DecideStage {
    Fresh, // straight from the watcher: the removal of a tracked item is held for its rename
    Held,  // a held removal whose pairing window is over: it becomes deletes
};

// The items one event stands for.
SyncItems decide_local_change(const LocalObservation& obs, DecideStage stage,
                              std::chrono::system_clock::time_point now);

// The rename of a held removal that the kernel paired with `created` (same folder, same kind);
// none when they do not make a rename (a file and a folder, or another folder: a move to another
// folder is a delete and an upload).
std::optional<MoveItem> decide_rename(const HoldRemovalItem& held, const WatchEvent& created,
                                      NodeKind created_kind);

// What a file on disk is compared with.
enum class RowCompare {
    Size,          // only its size (a file unchanged since our own write)
    LocalTime,     // its size, and a write after the local change time the row records
    LocalSyncTime, // as LocalTime, or a write after the row's last sync
};

// Whether a file on disk no longer matches what its row recorded.
bool differs_from_row(const database::SyncStateRecord& row, const NodeState& node,
                      RowCompare compare);

} // namespace vantel::sync
