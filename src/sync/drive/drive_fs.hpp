// sync/drive: the Drive folder's file-system helpers that every phase of the sync shares.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sync/drive/self_write_registry.hpp"

// File-system steps of the sync engine that must not reach further than asked: nothing here
// follows a symbolic link or replaces an existing entry.
namespace vantel::sync {

enum class EntryKind { Missing, File, Directory, Other };

// What stands at a path, the path itself (a symbolic link is Other, never its target). A
// failure other than "nothing there" is Other too: something may be there.
EntryKind entry_kind(const std::string& path);

// The first folder of the Drive-relative folder `relative` (below `root`) that stands there as
// anything but a real folder (a symbolic link above all), as a Drive-relative path; none when
// each one is a folder or missing. Nothing is written through such a path: it may lead out of
// the Drive.
std::optional<std::string> non_folder_on_path(const std::string& root, const std::string& relative);

// Renames `from` to `to` only when nothing stands at `to` (EEXIST otherwise): POSIX rename would
// silently replace a file there, or an empty folder.
std::expected<void, std::error_code> move_no_replace(const std::string& from,
                                                     const std::string& to);

// Creates the Drive-relative folder `relative` below `root` with every missing parent (mode 0777
// before the umask), each creation announced to the registry first, so the watcher never takes
// one of them for the user's new folder. A folder created directly inside "Contacts" or
// "Companies" is made under a RootProtectionGuard of `root`. An existing folder is success.
std::expected<void, std::error_code> make_dirs_announced(const std::string& root,
                                                         const std::string& relative,
                                                         SelfWriteRegistry& registry);

// `relative` and every entry below it (Drive-relative), without following symbolic links.
std::vector<std::string> tree_paths(const std::string& root, const std::string& relative);

// Paths announced to the registry for the lifetime of the object: each one marked when added,
// all unmarked on every way out. For tree operations, whose events name every entry moved or
// removed.
class SelfWriteMarks {
public:
    explicit SelfWriteMarks(SelfWriteRegistry& registry) : registry_(registry) {}
    SelfWriteMarks(const SelfWriteMarks&) = delete;
    SelfWriteMarks& operator=(const SelfWriteMarks&) = delete;
    ~SelfWriteMarks();

    void add(std::string path, SelfWriteRegistry::Act act = SelfWriteRegistry::Act::Write);
    // `relative` and everything below it now.
    void add_tree(const std::string& root, const std::string& relative);

private:
    SelfWriteRegistry& registry_;
    std::vector<std::string> paths_;
};

// Removes `relative` with everything in it (symbolic links are removed, never followed), every
// entry announced first.
std::expected<void, std::error_code> remove_tree_announced(const std::string& root,
                                                           const std::string& relative,
                                                           SelfWriteRegistry& registry);

} // namespace vantel::sync
