#pragma once

// Whether the Drive folder is where the store last saw it. A Drive that was synced and is now
// gone (deleted, or on a disk that is not mounted) is a lost local copy, never the user's delete
// of everything in it: nothing is created in its place, no delete is queued for what it held,
// and the sync waits until it is back.

#include <optional>
#include <string>
#include <string_view>

namespace vantel::database {
class Database;
}

namespace vantel::sync {

enum class DrivePresence {
    Present,
    // The Drive folder itself is not there (or is not a folder).
    RootMissing,
    // The folder is there but none of its top folders is: an unmounted disk's empty mount point.
    LooksUnmounted,
};

// The top folders of the Drive: "Contacts", "Companies" and "General".
bool is_top_folder_path(std::string_view relative_path);

// What is on disk at `root`. A Drive that is not there counts as lost only when the store holds
// a sync position or tracked items (before the first sync it is simply not created yet); a
// store that cannot be read counts as synced, so nothing is created in its place on a guess.
DrivePresence drive_presence(database::Database& db, const std::string& root);

// "Drive folder not found: {root}" when the Drive was synced and is not there now.
std::optional<std::string> drive_not_found(database::Database& db, const std::string& root);

} // namespace vantel::sync
