/*
 * Tells the caller whether a link stands in place of a folder above an item, and remembers the
 * links already reported so that the log names each one once per registry object.
 */
#include "sync/drive/linked_folders.hpp"

#include "sync/drive/drive_open.hpp"
#include "sync/drive/path_mapper.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::linked_folders");
}
} // namespace

LinkedFolderNotes& LinkedFolderNotes::global() {
    static LinkedFolderNotes notes;
    return notes;
}

std::optional<std::string> LinkedFolderNotes::blocked(const std::string& root,
                                                      std::string_view relative) {
    // Looks at the item's parent path, not at the item itself. The lookup runs before the lock is
    // taken, which covers just the set and the log line.
    auto folder = link_on_path(root, parent_key(relative));
    if (!folder) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (noted_.insert(*folder).second) {
        logger().warn("Skipping what lies below {}: it is no longer a folder (a symbolic link is "
                      "never followed); its files are left as they are on the service",
                      *folder);
    }
    return folder;
}

} // namespace vantel::sync
