#pragma once

// The paths of queued changes. The local-change task stores full paths inside the Drive folder
// for "upload", "update" and "create_folder" rows; older rows and other writers may store a
// path relative to the Drive folder. Before the push reads a file or names a folder to the
// service, the stored path is resolved: joined onto the Drive folder when relative, "." and ".."
// collapsed, and refused when the result lies outside the Drive folder. Nothing outside the
// Drive is ever read or uploaded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::sync {

// `path` relative to the Drive folder `root`, with "/" separators ("\" counts as "/" in both),
// or nothing when it lies outside. The root counts only as whole leading components
// ("/d/Drive2/a" is not inside "/d/Drive"); a path that is neither below the root nor absolute
// (no leading "/", no ":") is taken as already relative. The root itself and "" give nothing.
// The comparison is exact, letter case included.
std::optional<std::string> drive_relative_path(std::string_view path, std::string_view root);

struct QueuedPath {
    std::string full;     // absolute, normalised
    std::string relative; // below the Drive folder, "/" separators, never empty
};

// Resolves a stored path against the Drive folder: a relative path is joined onto `root`, "."
// and ".." are collapsed and repeated or trailing "/" removed. Nothing when the result is not
// strictly inside the Drive folder.
std::optional<QueuedPath> resolve_queued_path(std::string_view stored, std::string_view root);

enum class QueuedFileKind {
    Missing,      // nothing there (or not reachable)
    RegularFile,  // a regular file whose folder really lies inside the Drive
    NotRegular,   // a folder, link, device, socket or pipe
    OutsideDrive, // a folder on the way is a link that leads out of the Drive
};

// What the disk holds at a resolved path. Links are not followed for the item itself, and its
// folder must resolve (links followed) to a place inside the resolved Drive folder.
QueuedFileKind inspect_queued_file(const QueuedPath& path, std::string_view root);

// A Drive-relative path split for the push: its components (split at "/" and "\", empty ones
// dropped) and, when it has at least three and the first is exactly "Contacts" or "Companies",
// the owner folder "Contacts/<name>" and the folders between that and the last component.
struct DrivePathParts {
    std::vector<std::string> parts;
    std::optional<std::string> owner_path;

    // parts[2 .. size-1): the folders between the owner folder and the item.
    [[nodiscard]] std::vector<std::string> chain_to_parent() const;
    // parts[2 .. size): the same, the item itself included.
    [[nodiscard]] std::vector<std::string> chain_through_item() const;
    // parts[1 .. size-1) of a path below a folder of "General" ("General/<folder>/.../<name>"):
    // the folders between "General" and the item; empty for any other path.
    [[nodiscard]] std::vector<std::string> general_chain_to_parent() const;
};

DrivePathParts split_drive_path(std::string_view relative);

} // namespace vantel::sync
