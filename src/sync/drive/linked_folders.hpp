// sync/drive: folders of the Drive that a symbolic link took the place of.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// A tracked folder the user replaced by a symbolic link (to a folder outside the Drive, or
// elsewhere in it) holds none of the Drive's files any more: nothing below it is read, sent or
// written, and the files tracked below it are left as they are on the service. The sync meets
// such a path at every cycle, once per file; it says so once per folder.
namespace vantel::sync {

class LinkedFolderNotes {
public:
    // The one the sync uses (tests may make their own).
    static LinkedFolderNotes& global();

    // The first folder on the way to the Drive-relative item `relative` below `root` that stands
    // as a link (drive_fs.hpp `link_on_path`), logged the first time it is met; none when there
    // is none.
    std::optional<std::string> blocked(const std::string& root, std::string_view relative);

private:
    std::mutex mutex_;
    std::set<std::string> noted_;
};

} // namespace vantel::sync
