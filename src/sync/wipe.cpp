/*
 * Removes the managed folders below the drive folder and clears the sync store, after moving out
 * the files the store does not show as synced. The recovery compares each file with a snapshot of
 * the store's rows and reports, by folder index, where something could not be moved. The wipe
 * reads that report and leaves such a folder in place. The order matters: recovery first, then the
 * folders, then the store.
 */
#include "sync/wipe.hpp"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "database/connection.hpp"
#include "sync/cloud_filter.hpp"
#include "sync/folder_structure.hpp"
#include "sync/folder_sweeps.hpp"
#include "sync/self_write_registry.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::wipe");
}

// Reads the mode with lstat and leaves symbolic links alone, because chmod would follow a link and
// change its target. Acts only when no write bit is set at all: 0444 becomes 0666, while 0644
// stays as it is.
void add_write_bits(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
        return;
    }
    if ((info.st_mode & 0222) == 0) {
        (void)::chmod(path.c_str(), (info.st_mode & 07777) | 0222);
    }
}

// What the store says is safely on the service: the paths of downloaded "synced" file rows
// with their sizes, less the paths with a queued change.
struct SyncedCopies {
    // Keyed by the path relative to the drive. A row without a size is kept here but can match no
    // file.
    std::map<std::string, std::optional<std::int64_t>> sizes;
    std::set<std::string> queued;
    bool readable = true;

    // Answers false whenever there is doubt: store unreadable, change queued, path unknown, size
    // missing or different. With 2048 in the row and 2050 bytes on disk, the file counts as unsent
    // and is moved out.
    bool is_synced_copy(const std::string& relative, std::uintmax_t size) const {
        if (!readable || queued.contains(relative)) {
            return false;
        }
        const auto it = sizes.find(relative);
        return it != sizes.end() && it->second &&
               *it->second == static_cast<std::int64_t>(size);
    }
};

// If either list fails, both containers stay empty and the flag makes is_synced_copy refuse every
// file, so the recovery moves too much rather than too little.
SyncedCopies read_synced_copies(database::Database& db) {
    SyncedCopies copies;
    auto rows = db.list_file_states();
    auto pending = db.list_pending_changes();
    if (!rows || !pending) {
        logger().error("wipe: the sync store cannot be read ({}); every file counts as unsent",
                       (!rows ? rows.error() : pending.error()).to_string());
        copies.readable = false;
        return copies;
    }
    for (const auto& row : *rows) {
        if (row.local_path && row.sync_status == "synced" && row.is_downloaded) {
            copies.sizes.emplace(*row.local_path, row.size);
        }
    }
    for (const auto& change : *pending) {
        if (change.local_path) {
            copies.queued.insert(*change.local_path);
        }
    }
    return copies;
}

std::string recovery_stamp() {
    std::string stamp = utils::format_rfc3339_utc(std::chrono::system_clock::now());
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    return stamp; // 20261216T134502Z
}

// Moves one file, keeping its content on any failure; copies across file systems.
std::error_code move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) {
        return ec;
    }
    // Within one file system this is a single step. Any failure, not just a move across file
    // systems, falls through to the copy.
    fs::rename(from, to, ec);
    if (!ec) {
        return {};
    }
    ec.clear();
    // With no copy options an existing target is an error and is not overwritten. The source stays
    // where it is after a copy; it goes when the wipe removes its folder.
    fs::copy_file(from, to, fs::copy_options::none, ec);
    return ec;
}

} // namespace

void make_tree_writable(const fs::path& path) {
    // The folder's own bits come before its entries, since removing an entry needs write
    // permission on the folder that holds it.
    add_write_bits(path);
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        return;
    }
    for (const auto& entry : it) {
        std::error_code type_ec;
        const auto status = entry.symlink_status(type_ec);
        // Following a link here would change modes outside the tree.
        if (type_ec || fs::is_symlink(status)) {
            continue;
        }
        if (fs::is_directory(status)) {
            make_tree_writable(entry.path());
        } else {
            add_write_bits(entry.path());
        }
    }
}

RecoveryOutcome recover_unsent_work(database::Database& db, const fs::path& drive,
                                    const fs::path& recovered_root) {
    RecoveryOutcome outcome;
    const SyncedCopies copies = read_synced_copies(db);
    // Taken once per call, so all files of one recovery land under the same folder, each keeping
    // its path relative to the drive.
    const fs::path target = recovered_root / recovery_stamp();
    for (std::size_t i = 0; i < kManagedFolders.size(); ++i) {
        const fs::path folder = drive / kManagedFolders[i];
        std::error_code ec;
        // symlink_status does not follow links, so a link standing in for a managed folder is
        // skipped and not walked.
        if (!fs::is_directory(fs::symlink_status(folder, ec))) {
            continue;
        }
        // Comes before any move, because files cannot be renamed out of a directory while it is
        // immutable.
        clear_immutable_flag(folder);
        fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
        if (ec) {
            logger().error("wipe: cannot list {} to recover unsent work: {}", folder.string(),
                           ec.message());
            outcome.blocked[i] = true;
            continue;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                logger().error("wipe: cannot list {} to recover unsent work: {}",
                               folder.string(), ec.message());
                outcome.blocked[i] = true;
                break;
            }
            std::error_code entry_ec;
            const auto status = it->symlink_status(entry_ec);
            // Only regular files are moved out; directories are walked into, and links are left
            // where they are.
            if (entry_ec || !fs::is_regular_file(status)) {
                continue;
            }
            const fs::path& file = it->path();
            const std::string name = file.filename().string();
            if (is_ignorable(name) || has_placeholder_extension(name)) {
                continue;
            }
            const std::string relative = file.lexically_relative(drive).generic_string();
            const auto size = fs::file_size(file, entry_ec);
            // A file whose size cannot be read never counts as synced. The stub check runs last,
            // only for files the store did not vouch for, and keeps placeholders from being
            // recovered as if they were work.
            if ((!entry_ec && copies.is_synced_copy(relative, size)) || is_placeholder_stub(file)) {
                continue;
            }
            if (auto moved = move_file(file, target / relative); moved) {
                logger().error("wipe: could not recover {}: {}", relative, moved.message());
                // One failure blocks the whole managed folder from removal, yet the walk goes on
                // so that the remaining files are still moved out.
                outcome.blocked[i] = true;
                continue;
            }
            // Set only after a successful move, so an empty folder in the outcome means that
            // nothing was moved.
            outcome.folder = target;
            ++outcome.moved;
        }
    }
    if (outcome.folder) {
        logger().warn("wipe: {} unsent file(s) moved to {}", outcome.moved,
                      outcome.folder->string());
    }
    return outcome;
}

void wipe_local_data(database::Database& db, const fs::path& recovered_root) {
    const fs::path root = db.resolve_drive_folder();
    logger().info("Auth lost: wiping all local drive data under {}", root.string());
    const RecoveryOutcome recovery = recover_unsent_work(db, root, recovered_root);
    for (std::size_t i = 0; i < kManagedFolders.size(); ++i) {
        const std::string name(kManagedFolders[i]);
        const fs::path folder = root / name;
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
            continue;
        }
        // Uses the same index as the recovery's loop over kManagedFolders; both loops must keep
        // walking that list in the same order.
        if (recovery.blocked[i]) {
            logger().warn("wipe: could not remove {}: {} — client data remains on this device",
                          folder.string(), "unsent work could not be moved out");
            continue;
        }
        clear_immutable_flag(folder);
        // Without this, remove_all would fail on the entries of read-only directories.
        make_tree_writable(folder);
        // Holds the managed folder and its direct subfolders, as "name" and "name/sub". Deeper
        // folders get no mark of their own.
        std::vector<std::string> marks{name};
        if (fs::directory_iterator it(folder, ec); !ec) {
            for (const auto& entry : it) {
                std::error_code type_ec;
                if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
                    marks.push_back(name + "/" + entry.path().filename().string());
                }
            }
        }
        // The marks are set before the first deletion and withdrawn after the last one, whether or
        // not the removal succeeded, so none is left behind.
        for (const auto& mark : marks) {
            mark_self_write(mark);
        }
        // With an error code instead of an exception, a folder that cannot be removed is logged
        // and the loop goes on to the next.
        std::error_code removed;
        fs::remove_all(folder, removed);
        for (const auto& mark : marks) {
            unmark_self_write(mark);
        }
        if (removed) {
            logger().warn("wipe: could not remove {}: {} — client data remains on this device",
                          folder.string(), removed.message());
        } else {
            logger().info("wipe: removed {}", folder.string());
        }
    }
    // Must stay after the recovery: with the rows gone, every real file would look unsent.
    if (auto cleared = db.clear_all_sync_data(); !cleared) {
        logger().error("wipe: clear_all_sync_data failed: {}", cleared.error().to_string());
    }
    logger().info("Wipe complete: managed folders removed and sync DB cleared");
}

} // namespace vantel::sync
