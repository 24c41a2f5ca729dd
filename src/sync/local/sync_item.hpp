#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "database/sync_state.hpp"
#include "database/sync_writes.hpp"
#include "sync/local/watch_event.hpp"

// What the sync pipeline decided, as typed items: the decision makes them without touching the
// store or the disk, and one writer carries them out. The local side makes them from file events
// now; the remote apply and the push reuse the store items (`ChangeItem`, `MoveItem`) and the
// writer's store operations (database/sync_writes.hpp).
namespace vantel::sync {

// A new, untracked file: its upload waits with the burst's other uploads.
struct UploadItem {
    std::string full_path;
    std::string relative_path;
    database::ContactCompany owner;

    bool operator==(const UploadItem&) const = default;
};

// A change of an entry: a queued row (update, delete, create_folder, ...) and what it does to the
// entry's own row. Several in one item are written in one transaction (a folder's subtree).
struct ChangeItem {
    std::string relative_path; // for the log
    std::vector<database::EntryChange> changes;

    bool operator==(const ChangeItem&) const = default;
};

// A tracked file or folder renamed or moved; a folder's subtree goes along.
struct MoveItem {
    database::EntryMove move;
    database::ChangeRow change;

    bool operator==(const MoveItem&) const = default;
};

// The removal of a tracked file or folder, held for a while: a creation in the same folder within
// the pairing window makes it a rename.
struct HoldRemovalItem {
    database::SyncStateRecord row;
    WatchEvent event;

    bool operator==(const HoldRemovalItem&) const = default;
};

// A contact or company folder removed: held for its rename's other half, else restored.
struct HoldCategoryItem {
    std::string relative_path;

    bool operator==(const HoldCategoryItem&) const = default;
};

// An untracked folder removed with tracked items below it (a company's folder): its deletes wait
// out the pairing window like a tracked folder's, so that the removal of the top folder around it,
// which the file system reports after it, is seen before anything is deleted.
struct HoldUntrackedFolderItem {
    std::string relative_path;

    bool operator==(const HoldUntrackedFolderItem&) const = default;
};

// Local file operations that keep the Drive folder's fixed structure.
enum class FolderAction {
    Recreate,         // a root or contact/company folder is put back empty
    Trash,            // an untracked folder at the contact/company level goes to the trash
    RestoreFromStore, // a contact/company folder and the folders below it come back from the store
};
struct FolderItem {
    FolderAction action = FolderAction::Recreate;
    std::string relative_path;

    bool operator==(const FolderItem&) const = default;
};

// A path to look at again once `due` has passed: an edit inside the window in which a change is
// taken for the echo of our own download, or an event whose store read failed.
struct RecheckItem {
    std::string relative_path;
    std::chrono::system_clock::time_point due;

    bool operator==(const RecheckItem&) const = default;
};

// Something seen and deliberately left alone, logged once with its reason (a symbolic link, a
// FIFO, a store that could not be read).
struct SkipItem {
    std::string relative_path;
    std::string reason;

    bool operator==(const SkipItem&) const = default;
};

using SyncItem = std::variant<UploadItem, ChangeItem, MoveItem, HoldRemovalItem, HoldCategoryItem,
                              HoldUntrackedFolderItem, FolderItem, RecheckItem, SkipItem>;
using SyncItems = std::vector<SyncItem>;

} // namespace vantel::sync
