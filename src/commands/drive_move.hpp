#pragma once

// Moving the Drive folder's contents to another folder: one rename per entry where the file
// system allows it, a copying move (links kept as links) where the rename fails, for example
// across two file systems.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantel::framework {
class AppHandle;
}
namespace vantel::lib {
struct AppState;
}

namespace vantel::commands {

// Gives the owner write permission back on every folder of the tree (links are not followed);
// files keep their permissions. Failures are ignored.
void clear_immutable_flags_recursive(const std::filesystem::path& path);

// Moves every entry of `from` into `to` (rename, or a copy when the rename fails, for example
// across two file systems), then removes the emptied `from` (a failure to remove it is ignored).
// An entry that cannot be copied (a FIFO, a socket, a device anywhere below it) is found before
// it is copied. On failure everything moved so far goes back (copies are removed, their sources
// were kept until the end), and the text names the entry that stopped the move.
std::expected<void, std::string> move_drive_contents(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

// The copying move of one entry: a link is re-created with its target, a folder is walked, a
// file is copied with its permission bits; each source is removed once copied.
std::expected<void, std::error_code> move_dir_recursive(const std::filesystem::path& source,
                                                        const std::filesystem::path& destination);

// The whole move of the Drive folder from `current` to `requested`, with synchronisation held
// off and the watcher stopped meanwhile; emits "drive_move_started", then "drive_move_completed"
// or "drive_move_failed". The failure text on failure.
std::expected<void, std::string> move_drive_folder(framework::AppHandle& app, lib::AppState& state,
                                                   const std::string& current,
                                                   const std::string& requested);

} // namespace vantel::commands
