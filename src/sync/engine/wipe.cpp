/*
 * Empties the managed Drive folders and the sync store when the session is lost, after moving out
 * the files the service may not have yet. Recovery compares each file with the store's rows and
 * queued changes, so it has to run before the store is cleared. It reports for each managed folder
 * whether something could not be moved out, and such a folder is left in place. The others are
 * made writable, announced as the engine's own writes and deleted. A failure does not end the
 * work: the remaining folders and the store are still handled, and the result becomes false.
 */
#include "sync/engine/wipe.hpp"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "database/change_queue.hpp"
#include "database/connection.hpp"
#include "sync/drive/cloud_filter.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/drive/self_write_registry.hpp"
#include "sync/push/queued_path.hpp"
#include "sync/remote/folder_sweeps.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::wipe");
}

// Adds write permission for owner, group and others, but only where none of them has it: 0444
// becomes 0666 and 0555 becomes 0777, while 0644 stays. chmod follows links, so links are left out
// to keep their targets unchanged.
void add_write_bits(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
        return;
    }
    if ((info.st_mode & 0222) == 0) {
        (void)::chmod(path.c_str(), (info.st_mode & 07777) | 0222);
    }
}

// Either value may be missing; is_synced_copy then refuses the match and the file is treated as
// unsent.
struct SyncedCopy {
    std::optional<std::int64_t> size;
    std::optional<utils::SystemTime> recorded; // the row's local time
};

// What the store says is safely on the service: the paths of downloaded "synced" file rows with
// their sizes and local times, less the paths of every change the service may not have yet.
struct SyncedCopies {
    std::map<std::string, SyncedCopy> rows;
    std::set<std::string> queued;
    bool readable = true;

    // Whether the file at `relative` is still the synced copy of its row: same size, modified no
    // later than the row's time (the time it was written by a download, or sent; kept to the
    // millisecond), and no change of the path unfinished.
    bool is_synced_copy(const std::string& relative, const struct stat& info) const {
        if (!readable || queued.contains(relative)) {
            return false;
        }
        const auto it = rows.find(relative);
        if (it == rows.end() || !it->second.size || !it->second.recorded ||
            *it->second.size != static_cast<std::int64_t>(info.st_size)) {
            return false;
        }
        // Size alone would miss an edit that keeps the length. With a row of 1200 bytes recorded
        // at 10:00:00, a file of 1200 bytes modified at 09:59:58 matches, while one modified at
        // 10:00:05 counts as unsent.
        const auto modified =
            utils::SystemTime(std::chrono::duration_cast<utils::SystemTime::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) +
                std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        return utils::written_no_later_than(modified, *it->second.recorded);
    }
};

SyncedCopies read_synced_copies(database::Database& db, const fs::path& drive) {
    SyncedCopies copies;
    auto rows = db.list_file_states();
    auto queued = database::unfinished_change_paths(db);
    if (!rows || !queued) {
        logger().error("wipe: the sync store cannot be read ({}); every file counts as unsent",
                       (!rows ? rows.error() : queued.error()).to_string());
        copies.readable = false;
        return copies;
    }
    for (const auto& row : *rows) {
        // A file whose row fails one of these tests is not found in the map later and therefore
        // counts as unsent. A local time that is absent or cannot be parsed has the same effect
        // through the empty optional.
        if (row.local_path && row.sync_status == "synced" && row.is_downloaded) {
            const auto recorded =
                row.local_updated_at ? utils::parse_timestamp(*row.local_updated_at) : std::nullopt;
            copies.rows.emplace(*row.local_path, SyncedCopy{row.size, recorded});
        }
    }
    // The queue keeps full paths (older rows Drive-relative ones); both name the same files.
    for (const auto& stored : *queued) {
        // Both forms are reduced to the Drive-relative path, the key under which recovery looks a
        // file up. An entry that cannot be resolved is passed over.
        if (auto path = resolve_queued_path(stored, drive.string())) {
            copies.queued.insert(path->relative);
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
    // The rename fails across file systems, and also out of a directory without write permission,
    // which can occur because recovery runs before make_tree_writable. The copy below only has to
    // read the source. It leaves the source in place, to go when the managed folder is deleted.
    fs::rename(from, to, ec);
    if (!ec) {
        return {};
    }
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::none, ec);
    return ec;
}

} // namespace

// The directory gets its write bits before its entries are visited, because deleting an entry
// needs write permission on the directory that holds it. A directory that cannot be listed is
// passed over silently; the removal that follows reports what it could not delete.
void make_tree_writable(const fs::path& path) {
    add_write_bits(path);
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        return;
    }
    for (const auto& entry : it) {
        std::error_code type_ec;
        const auto status = entry.symlink_status(type_ec);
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
    const SyncedCopies copies = read_synced_copies(db, drive);
    // One stamp serves the whole pass, so the files of all managed folders land under the same
    // directory, each at its Drive-relative path. Nothing is created here: move_file makes the
    // parents, so a pass that finds no unsent work leaves no empty folder.
    const fs::path target = recovered_root / recovery_stamp();
    for (std::size_t i = 0; i < kManagedFolders.size(); ++i) {
        const fs::path folder = drive / kManagedFolders[i];
        std::error_code ec;
        // The status is taken without following links, so a managed folder that is itself a link
        // is not searched; wipe_local_data removes just the link.
        if (!fs::is_directory(fs::symlink_status(folder, ec))) {
            continue;
        }
        // Has to come before the moves, as files cannot be renamed out of an immutable directory.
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
                logger().error("wipe: cannot list {} to recover unsent work: {}", folder.string(),
                               ec.message());
                outcome.blocked[i] = true;
                break;
            }
            std::error_code entry_ec;
            const auto status = it->symlink_status(entry_ec);
            // Directories are not moved themselves; those that hold a recovered file are made
            // again under the target, and empty ones are not.
            if (entry_ec || !fs::is_regular_file(status)) {
                continue;
            }
            const fs::path& file = it->path();
            const std::string name = file.filename().string();
            if (is_ignorable(name) || has_placeholder_extension(name)) {
                continue;
            }
            const std::string relative = file.lexically_relative(drive).generic_string();
            struct stat info {};
            const bool stated = ::lstat(file.c_str(), &info) == 0;
            // When lstat fails there is nothing to compare, so the file is taken as unsent unless
            // it proves to be a placeholder stub.
            if ((stated && copies.is_synced_copy(relative, info)) || is_placeholder_stub(file)) {
                continue;
            }
            if (auto moved = move_file(file, target / relative); moved) {
                logger().error("wipe: could not recover {}: {}", relative, moved.message());
                // One file that cannot be moved keeps its whole managed folder from being deleted,
                // but the walk goes on so that the other unsent files still get out.
                outcome.blocked[i] = true;
                continue;
            }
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

bool wipe_local_data(database::Database& db, const fs::path& recovered_root) {
    const fs::path root = db.resolve_drive_folder();
    logger().info("Auth lost: wiping all local drive data under {}", root.string());
    const RecoveryOutcome recovery = recover_unsent_work(db, root, recovered_root);
    bool complete = true;
    for (std::size_t i = 0; i < kManagedFolders.size(); ++i) {
        const std::string name(kManagedFolders[i]);
        const fs::path folder = root / name;
        std::error_code ec;
        const auto kind = fs::symlink_status(folder, ec);
        if (ec || !fs::exists(kind)) {
            continue;
        }
        if (fs::is_symlink(kind)) {
            // Only the link goes: whatever it points to is not the Drive's.
            const SelfWriteGuard mark(name);
            if (fs::remove(folder, ec); ec) {
                logger().warn("wipe: could not remove {}: {} — client data remains on this device",
                              folder.string(), ec.message());
                complete = false;
            } else {
                logger().info("wipe: removed {}", folder.string());
            }
            continue;
        }
        // The index is the folder's position in kManagedFolders, the same one recovery used to
        // fill this array.
        if (recovery.blocked[i]) {
            logger().warn("wipe: could not remove {}: {} — client data remains on this device",
                          folder.string(), "unsent work could not be moved out");
            complete = false;
            continue;
        }
        clear_immutable_flag(folder);
        make_tree_writable(folder);
        // Collects the folder and its direct subfolders, such as "A" and "A/x", while they can
        // still be listed; deeper paths get no mark of their own. If the listing fails, the
        // folder's own mark remains.
        std::vector<std::string> marks{name};
        if (fs::directory_iterator it(folder, ec); !ec) {
            for (const auto& entry : it) {
                std::error_code type_ec;
                if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
                    marks.push_back(name + "/" + entry.path().filename().string());
                }
            }
        }
        for (const auto& mark : marks) {
            mark_self_write(mark);
        }
        std::error_code removed;
        fs::remove_all(folder, removed);
        // The marks are taken back whether or not the removal succeeded, so each one set above is
        // matched.
        for (const auto& mark : marks) {
            unmark_self_write(mark);
        }
        if (removed) {
            logger().warn("wipe: could not remove {}: {} — client data remains on this device",
                          folder.string(), removed.message());
            complete = false;
        } else {
            logger().info("wipe: removed {}", folder.string());
        }
    }
    // Reached even when a folder had to stay, so the store is cleared in either case and the
    // result still tells the caller that something was left.
    if (auto cleared = db.clear_all_sync_data(); !cleared) {
        logger().error("wipe: clear_all_sync_data failed: {}", cleared.error().to_string());
        complete = false;
    }
    logger().info("Wipe complete: managed folders removed and sync DB cleared");
    return complete;
}

} // namespace vantel::sync
