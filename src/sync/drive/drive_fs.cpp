/*
 * Inspects, moves, creates, lists and removes entries of the Drive folder. entry_kind() is the
 * shared test of what stands at a path; it uses lstat, so a symbolic link counts as neither file
 * nor folder. Creating folders and removing a tree both announce the Drive-relative paths to the
 * self-write registry before touching the disk, and hold the marks until the work is done. For a
 * removal, tree_paths() supplies the list that SelfWriteMarks marks.
 */
#include "sync/drive/drive_fs.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "sync/drive/path_mapper.hpp"
#include "sync/drive/root_protection.hpp"

namespace vantel::sync {

EntryKind entry_kind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR means that a parent in the path is itself no folder, so nothing can stand here;
        // a refusal such as EACCES proves nothing and gives Other.
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Other;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::File;
    }
    return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

std::optional<std::string> non_folder_on_path(const std::string& root,
                                              const std::string& relative) {
    std::string prefix;
    for (const auto& component : path_components(relative)) {
        // For "a/b/c" this tests "a", then "a/b", then "a/b/c", so the outermost obstacle is the
        // one returned.
        prefix = prefix.empty() ? std::string(component) : prefix + "/" + std::string(component);
        switch (entry_kind(join_path(root, prefix))) {
        case EntryKind::Missing:
            return std::nullopt; // nothing further exists: it is created as folders
        case EntryKind::Directory:
            break;
        case EntryKind::File:
        case EntryKind::Other:
            return prefix;
        }
    }
    return std::nullopt;
}

std::expected<void, std::error_code> move_no_replace(const std::string& from,
                                                     const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    const int error = errno;
    // These codes stand for an unsupported flag or call, but EINVAL also comes from moving a
    // folder into itself; the plain rename below then fails with it again.
    if (error != EINVAL && error != ENOSYS) {
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    // A file system without the flag: a hard link fails when the target exists (files only).
    if (entry_kind(to) != EntryKind::Missing) {
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    }
    if (entry_kind(from) == EntryKind::File) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        ::unlink(from.c_str());
        return {};
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return {};
}

std::expected<void, std::error_code> make_dirs_announced(const std::string& root,
                                                         const std::string& relative,
                                                         SelfWriteRegistry& registry) {
    std::string prefix;
    for (const auto part : path_components(relative)) {
        prefix = prefix.empty() ? std::string(part) : join_path(prefix, part);
        const std::string full = join_path(root, prefix);
        const EntryKind kind = entry_kind(full);
        if (kind == EntryKind::Directory) {
            continue;
        }
        if (kind != EntryKind::Missing) {
            return std::unexpected(std::make_error_code(std::errc::not_a_directory));
        }
        // Lives to the end of this iteration, past the mkdir. The optional guard below is declared
        // later and so is destroyed first, while the path is still marked.
        SelfWriteGuard own_write(registry, prefix);
        // A contact's or company's folder is created inside a protected root folder: whoever
        // asks for it (a download's parent folders, a remote folder, a move's target), the
        // root stays writable while it is made.
        std::optional<RootProtectionGuard> writable;
        if (is_category_folder_path(prefix)) {
            writable.emplace(root);
        }
        // EEXIST is accepted because the entry may have been made since the check above; whether
        // the final path is a folder is settled after the loop.
        if (::mkdir(full.c_str(), 0777) != 0 && errno != EEXIST) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
    }
    if (entry_kind(join_path(root, relative)) != EntryKind::Directory) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return {};
}

std::vector<std::string> tree_paths(const std::string& root, const std::string& relative) {
    std::vector<std::string> paths{relative};
    // The list doubles as the work queue: "A" holding "b" and "C/d" can give "A", "A/b", "A/C",
    // "A/C/d", each parent before its content. The loop goes by index because push_back may move
    // the elements. A path that is missing or cannot be opened stays in the list without children.
    for (std::size_t next = 0; next < paths.size(); ++next) {
        const std::string full = join_path(root, paths[next]);
        if (entry_kind(full) != EntryKind::Directory) {
            continue;
        }
        DIR* dir = ::opendir(full.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                paths.push_back(join_path(paths[next], name));
            }
        }
        ::closedir(dir);
    }
    return paths;
}

SelfWriteMarks::~SelfWriteMarks() {
    // One unmark for each add, so a path added twice is also unmarked twice.
    for (const auto& path : paths_) {
        registry_.unmark(path);
    }
}

void SelfWriteMarks::add(std::string path, SelfWriteRegistry::Act act) {
    registry_.mark(path, act);
    paths_.push_back(std::move(path));
}

void SelfWriteMarks::add_tree(const std::string& root, const std::string& relative) {
    for (auto& path : tree_paths(root, relative)) {
        add(std::move(path));
    }
}

std::expected<void, std::error_code> remove_tree_announced(const std::string& root,
                                                           const std::string& relative,
                                                           SelfWriteRegistry& registry) {
    SelfWriteMarks marks(registry);
    // The list has to be taken before the removal, while there is still something to list. The
    // marks outlive remove_all() and are released on the failure return as well.
    marks.add_tree(root, relative);
    std::error_code ec;
    std::filesystem::remove_all(join_path(root, relative), ec);
    if (ec) {
        return std::unexpected(ec);
    }
    return {};
}

} // namespace vantel::sync
