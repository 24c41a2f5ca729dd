#pragma once

// The sign-out wipe: the managed folders of the Drive ("Contacts", "Companies", "General") and
// the sync tables leave this device. Nothing else under the Drive root is touched.
//
// Work the service does not have yet is never wiped: before a managed folder is removed, every
// file in it that is not the downloaded copy of a "synced" row (same path, same size, modified
// no later than the row's local time, no unfinished change of the path) is moved to "<data
// folder>/recovered/<UTC time>/<Drive-relative path>". A folder whose unsent work cannot be moved
// out stays on disk.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantel::database {
class Database;
}

namespace vantel::sync {

inline constexpr std::array<std::string_view, 3> kManagedFolders = {"Contacts", "Companies",
                                                                    "General"};

// Gives every entry of a folder tree a write permission (the tree itself included), so that it
// can be removed. Symbolic links are neither followed nor changed. Failures are ignored.
void make_tree_writable(const std::filesystem::path& path);

// What the recovery of unsent work did.
struct RecoveryOutcome {
    std::optional<std::filesystem::path> folder; // set when at least one file was moved
    std::size_t moved = 0;
    // Managed folders (by index in kManagedFolders) holding unsent work that could not be moved.
    std::array<bool, kManagedFolders.size()> blocked{};
};

// Moves the unsent work of the managed folders under `drive` into a new folder below
// `recovered_root` (see above). Placeholders, ignorable names and symbolic links are not kept.
// When the store cannot be read, every file counts as unsent.
RecoveryOutcome recover_unsent_work(database::Database& db, const std::filesystem::path& drive,
                                    const std::filesystem::path& recovered_root);

// The whole wipe: recovery of unsent work into `recovered_root`, removal of the managed
// folders of the Drive folder (the setting or its default), then the sync tables. A managed
// folder that is a symbolic link loses the link only. Never fails as a whole; every failure is
// logged, and the result says whether everything went (false: something stays on this device).
bool wipe_local_data(database::Database& db, const std::filesystem::path& recovered_root);

} // namespace vantel::sync
