/*
 * Refreshes a conflict's local size and time from the file on disk. Each check that fails returns
 * the record as it came, so callers need no error path.
 */
#include "sync/engine/conflict_on_disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "sync/local/local_observation.hpp"
#include "utils/open_beneath.hpp"

namespace vantel::sync {

PendingConflict with_file_on_disk(PendingConflict conflict, std::string_view drive_root) {
    const std::filesystem::path relative(conflict.local_path);
    if (drive_root.empty() || relative.empty() || relative.is_absolute()) {
        return conflict;
    }
    // Compared part by part, so a name such as "a..b" passes while "x/../y" is refused.
    for (const auto& part : relative) {
        if (part == "..") {
            return conflict;
        }
    }
    auto root = utils::open_folder(std::filesystem::path(drive_root));
    if (!root) {
        return conflict;
    }
    // O_PATH opens the entry itself: a link at the end is stat'ed as a link and skipped.
    auto file = utils::open_beneath(root->get(), relative, O_PATH);
    struct stat st {};
    if (!file || ::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return conflict;
    }
    conflict.local_size = static_cast<std::int64_t>(st.st_size);
    // Seconds are widened before they become nanoseconds, so 2 s and 5 ns give 2000000005 without
    // overflow in a narrower time type.
    conflict.local_modified_at =
        mtime_text(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                   st.st_mtim.tv_nsec);
    return conflict;
}

} // namespace vantel::sync
