#include "sync/engine/auto_download_step.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "database/connection.hpp"
#include "database/engine_writes.hpp"
#include "services/api_client.hpp"
#include "services/storage_transfer.hpp"
#include "sync/drive/download_parts.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/drive/self_write_registry.hpp"
#include "sync/engine/auto_download.hpp"
#include "sync/engine/conflict_copy.hpp"
#include "sync/engine/conflicts.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/push/transfer_pool.hpp"
#include "sync/remote/new_items.hpp"
#include "utils/atomic_file.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"
#include "utils/unique_fd.hpp"

namespace vantel::sync {

namespace {

namespace fs = std::filesystem;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

using Fd = utils::UniqueFd;

bool same_content(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::file_size(a, error) != fs::file_size(b, error) || error) {
        return false;
    }
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right) {
        return false;
    }
    std::array<char, 65536> x{};
    std::array<char, 65536> y{};
    while (left && right) {
        left.read(x.data(), x.size());
        right.read(y.data(), y.size());
        if (left.gcount() != right.gcount() ||
            std::memcmp(x.data(), y.data(), static_cast<std::size_t>(left.gcount())) != 0) {
            return false;
        }
    }
    return left.eof() && right.eof();
}

std::optional<std::chrono::system_clock::time_point> modified_at(const std::string& full) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Whether the file at `full` is still the copy this device last wrote or sent for the row: no
// upload of the path waits (the queue names files by their full path), and the file has not
// been modified since the row's local time (the file's time when it was downloaded, or the time
// it was uploaded), to the millisecond the store keeps: a save made a moment after our download
// is the user's, even before its event is looked at.
bool written_by_us(database::Database& db, const database::SyncStateRecord& row,
                   const std::string& full) {
    if (!row.local_updated_at) {
        return false;
    }
    const auto waiting = db.count_pending_uploads_for_path(full);
    if (!waiting || *waiting) {
        return false;
    }
    const auto recorded = utils::parse_timestamp(*row.local_updated_at);
    const auto mtime = modified_at(full);
    return recorded && mtime && utils::written_no_later_than(*mtime, *recorded);
}

// Whether the file at `full` was saved after its local version was given up for the service's
// (keep remote, keep both): the row's local time is then the given-up file's time, and a later
// save is the user's, not the version they chose to replace.
bool saved_since_given_up(const database::SyncStateRecord& row, const std::string& full) {
    if (!row.local_updated_at) {
        return false;
    }
    const auto recorded = utils::parse_timestamp(*row.local_updated_at);
    const auto mtime = modified_at(full);
    return recorded && mtime && !utils::written_no_later_than(*mtime, *recorded);
}

// Renames the user's differing file at `full` aside in its own folder, under the conflict-copy
// name of its local name (the next free numbered one when taken). Gives the new full path.
std::expected<std::string, std::string> keep_aside(const database::SyncStateRecord& row,
                                                   const std::string& full) {
    const std::string folder = fs::path(full).parent_path().string();
    const std::string copy_name = make_conflict_copy_name(
        sanitize_name(last_component(*row.local_path)), std::chrono::system_clock::now());
    std::string error = "no free name";
    for (int n = 1; n <= 999; ++n) {
        const std::string name = numbered_copy_name(copy_name, n);
        const std::string aside = join_path(folder, name);
        if (!is_plain_file_name(name) || fs::path(aside).parent_path().string() != folder) {
            error = fmt::format("{} is not a name in the file's folder", name);
            break;
        }
        auto moved = move_no_replace(full, aside);
        if (moved) {
            return aside;
        }
        error = moved.error().message();
        if (moved.error() != std::errc::file_exists) {
            break;
        }
    }
    return std::unexpected(fmt::format("Failed to keep the local file {}: {}", full, error));
}

// A folder of the user's stands at the file's place (the file was replaced by a folder of its
// name while a colleague saved a version of it, so the file's delete was contested and that
// version comes back): the folder keeps the name, and the service's version comes down beside it
// under the first free "<stem> (<n>).<ext>", so both are kept. The row moves there first, only
// while it still names the folder's path; `row` then names the new place.
std::expected<void, std::string> step_aside_from_folder(database::Database& db,
                                                        const std::string& root,
                                                        database::SyncStateRecord& row) {
    const std::string rel = *row.local_path;
    if (entry_kind(join_path(root, rel)) != EntryKind::Directory) {
        return {};
    }
    const std::string aside = free_path_beside(rel, [&](const std::string& path) {
        const auto held = database::path_held_by_another_row(db, path, row.id);
        return held && !*held && entry_kind(join_path(root, path)) == EntryKind::Missing;
    });
    const auto moved = database::move_file_row_aside(db, row.id, rel, aside);
    if (!moved || !*moved) {
        return std::unexpected(fmt::format(
            "Failed to write file: {} is a folder and {} could not be taken: {}",
            join_path(root, rel), aside,
            moved ? std::string("the row changed") : moved.error().to_string()));
    }
    logger().info("Kept the folder {}; the service's version of the file it replaced comes to {}",
                  rel, aside);
    row.local_path = aside;
    return {};
}

// Writes what the file system holds in memory for the Drive's file system to disk.
void flush_file_system(const std::string& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        (void)::syncfs(fd.get());
    }
}

struct Downloader {
    SyncEngine& engine;
    database::Database& db;
    services::HttpClient client = services::build_transfer_client();

    // Streams the content at `url` into `part`. The message of a failure.
    std::expected<std::int64_t, std::string> fetch(const std::string& url, DownloadPart& part) {
        std::int64_t size = 0;
        bool write_failed = false;
        auto got = services::get_from_storage(
            client, url,
            [&](std::string_view chunk) {
                if (!utils::write_all(part.fd(), chunk)) {
                    write_failed = true;
                    return false;
                }
                size += static_cast<std::int64_t>(chunk.size());
                return true;
            },
            engine.api_client()->session_stop());
        if (write_failed) {
            return std::unexpected(fmt::format("Failed to write file: {}", std::strerror(errno)));
        }
        if (!got) {
            if (got.error().kind == services::StorageError::Kind::Status) {
                return std::unexpected(fmt::format("Download returned status: {}",
                                                   services::status_text(got.error().status)));
            }
            return std::unexpected(fmt::format("Download failed: {}", got.error().text));
        }
        // On disk before it is renamed into place: a crash must not leave an empty file where
        // the user's file stood.
        if (::fsync(part.fd()) != 0 || part.close() != 0) {
            return std::unexpected(fmt::format("Failed to write file: {}", std::strerror(errno)));
        }
        return size;
    }

    // Puts the fetched file in place; a differing file of the user's is renamed aside first.
    std::expected<void, std::string> place(const database::SyncStateRecord& row,
                                           const std::string& temp, const std::string& full) {
        const auto standing = entry_kind(full);
        if (standing == EntryKind::Directory || standing == EntryKind::Other) {
            return std::unexpected(
                fmt::format("Failed to write file: {} is not a regular file", full));
        }
        if (standing == EntryKind::File) {
            // Another row's file is neither the user's to keep aside nor ours to replace; a
            // store that cannot be read leaves it alone too.
            const auto held = database::path_held_by_another_row(db, *row.local_path, row.id);
            if (!held || *held) {
                return std::unexpected(
                    fmt::format("Failed to write file: {} {}", full,
                                held ? "is another file's"
                                     : "could not be checked: " + held.error().to_string()));
            }
        }
        const bool users_file = row.sync_status == "pending_download"
                                    ? saved_since_given_up(row, full)
                                    : !written_by_us(db, row, full);
        if (standing == EntryKind::File && users_file && !same_content(full, temp)) {
            auto aside = keep_aside(row, full);
            if (!aside) {
                return std::unexpected(std::move(aside.error()));
            }
            logger().info("Created conflict copy: {}", *aside);
        }
        if (::rename(temp.c_str(), full.c_str()) != 0) {
            return std::unexpected(fmt::format("Failed to write file: {}", std::strerror(errno)));
        }
        return {};
    }

    // Downloads the row's file into place through a temporary file of its own. Its paths join
    // `marks`, which the caller keeps until the store has recorded the download. A folder of the
    // user's at the file's place moves the row beside it first (`row` then names that place).
    DownloadOutcome download(database::SyncStateRecord& row, SelfWriteMarks& marks) {
        const std::string root = engine.drive_root();
        // A folder the user replaced by a link (or a file) is their change: the service's
        // version is not written through it.
        if (auto blocked = non_folder_on_path(root, parent_key(*row.local_path))) {
            return std::unexpected(
                fmt::format("Failed to write file: {} is not a folder", join_path(root, *blocked)));
        }
        if (auto stepped = step_aside_from_folder(db, root, row); !stepped) {
            return std::unexpected(std::move(stepped.error()));
        }
        const std::string& rel = *row.local_path;
        const std::string full = join_path(root, rel);
        const std::string parent_rel = parent_key(rel);
        const std::string name = fs::path(full).filename().string();
        auto link = engine.api_client()->get_download_url(row.id);
        if (!link) {
            return std::unexpected(
                fmt::format("Failed to get download URL: {}", link.error().to_string()));
        }
        marks.add(rel);
        if (!parent_rel.empty()) {
            if (auto made = make_dirs_announced(root, parent_rel, engine.self_write_registry());
                !made) {
                return std::unexpected(
                    fmt::format("Failed to create directory: {}", made.error().message()));
            }
        }
        auto part = create_download_part(root, parent_rel, marks);
        if (!part) {
            return std::unexpected(std::move(part.error()));
        }
        auto fetched = fetch(link->url, *part);
        if (fetched) {
            if (auto placed = place(row, part->full(), full); !placed) {
                fetched = std::unexpected(std::move(placed.error()));
            }
        }
        if (!fetched) {
            part->discard();
        }
        (void)remove_placeholder_stub(fs::path(full).parent_path(), name);
        return fetched;
    }
};

// The row of `id` as it is now, when its content still has to be fetched: a download that ended
// since the cycle listed it (a command's) leaves nothing to do.
std::optional<database::SyncStateRecord>
still_wanted(database::Database& db, const std::string& root, const std::string& id) {
    auto row = db.get_sync_state(id);
    if (!row) {
        logger().warn("Failed to read sync state {} for auto-download: {}", id,
                      row.error().to_string());
        return std::nullopt; // tried again by the next cycle
    }
    if (!*row || (**row).type != "file" || !(**row).local_path) {
        return std::nullopt;
    }
    if ((**row).sync_status == "pending_download") {
        return std::move(**row);
    }
    if ((**row).sync_status != "synced") {
        return std::nullopt;
    }
    std::vector<database::SyncStateRecord> one;
    one.push_back(std::move(**row));
    auto passing = filter_files_to_download(std::move(one), root);
    if (passing.empty()) {
        return std::nullopt;
    }
    return std::move(passing.front());
}

// One activity row for each download the store recorded.
void log_activity(database::Database& db, std::span<const database::CompletedDownload> done,
                  const std::set<std::string>& recorded, database::DownloadCause cause) {
    std::vector<database::CompletedDownload> logged_ones;
    for (const auto& download : done) {
        if (recorded.contains(download.id)) {
            logged_ones.push_back(download);
        }
    }
    if (auto logged =
            database::log_download_activity(db, logged_ones, cause, database::change_time_now());
        !logged) {
        logger().warn("Failed to log download activity: {}", logged.error().to_string());
    }
}

std::vector<database::SyncStateRecord> candidates(database::Database& db, const std::string& root) {
    std::vector<database::SyncStateRecord> wanted;
    auto synced = db.list_sync_states_by_status("synced");
    if (!synced) {
        logger().warn("Failed to query sync states for auto-download: {}",
                      synced.error().to_string());
    } else {
        wanted = filter_files_to_download(std::move(*synced), root);
    }
    if (auto waiting = db.list_sync_states_by_status("pending_download"); waiting) {
        for (auto& row : *waiting) {
            if (row.type == "file" && row.local_path) {
                wanted.push_back(std::move(row));
            }
        }
    } else {
        logger().warn("Failed to query sync states for auto-download: {}",
                      waiting.error().to_string());
    }
    return wanted;
}

// What the store records of a finished download: the file as written, and the row as it was
// when the download began (a row edited meanwhile is left as the edit made it).
database::CompletedDownload completed(SyncEngine& engine, const database::SyncStateRecord& row,
                                      std::int64_t size) {
    const auto written = modified_at(join_path(engine.drive_root(), *row.local_path));
    return {row.id,
            *row.local_path,
            size,
            utils::format_utc_millis(written.value_or(std::chrono::system_clock::now())),
            row.sync_status,
            row.local_updated_at};
}

void log_unrecorded(std::span<const database::CompletedDownload> done,
                    const std::set<std::string>& recorded) {
    for (const auto& download : done) {
        if (!recorded.contains(download.id)) {
            logger().info("Download of {} not recorded: its row changed while it ran",
                          download.local_path);
        }
    }
}

} // namespace

std::uint32_t download_missing_files(SyncEngine& engine) {
    auto& db = *engine.db();
    const std::string root = engine.drive_root();
    const auto wanted = candidates(db, root);
    if (wanted.empty()) {
        return 0;
    }
    logger().info("Auto-downloading {} files...", wanted.size());
    // One transfer client for every job: its requests share one connection cache (kept alive
    // between requests, locked for the threads).
    Downloader downloader{engine, db};

    // What the jobs hand back, under `held`. Until the store records a download, its row still
    // describes the file it replaced, and the local-change task would take the new file for the
    // user's edit once the echo window is over (the flush below alone can outlast that window on
    // a busy disk): each job's paths stay announced in its marks until then. Each file stays
    // claimed until its download is recorded too, so no command downloads it again meanwhile
    // (and takes this download's file for the user's); a command asking for it waits for this
    // download's result.
    std::mutex held;
    std::vector<std::unique_ptr<SelfWriteMarks>> marks;
    std::vector<InFlightFiles<DownloadOutcome>::Claim> claims;
    std::vector<std::pair<std::size_t, database::CompletedDownload>> finished;

    const auto job = [&](std::size_t index) {
        const std::string& id = wanted[index].id;
        auto turn = engine.downloads_in_flight().claim_or_wait(id);
        auto* claim = std::get_if<InFlightFiles<DownloadOutcome>::Claim>(&turn);
        if (claim == nullptr) {
            return; // a command's download of the file ended while this one waited
        }
        auto row = still_wanted(db, root, id);
        if (!row) {
            return;
        }
        auto own = std::make_unique<SelfWriteMarks>(engine.self_write_registry());
        auto size = downloader.download(*row, *own);
        claim->publish(size);
        std::optional<database::CompletedDownload> download;
        if (size) {
            download = completed(engine, *row, *size);
        } else {
            logger().warn("Failed to auto-download {}: {}", row->name, size.error());
        }
        std::lock_guard lock(held);
        marks.push_back(std::move(own));
        claims.push_back(std::move(*claim));
        if (download) {
            finished.emplace_back(index, std::move(*download));
        }
    };
    {
        TransferPool pool;
        for (std::size_t index = 0; index < wanted.size(); ++index) {
            pool.run([&job, &wanted, index] {
                try {
                    job(index);
                } catch (const std::exception& error) {
                    logger().warn("Failed to auto-download {}: {}", wanted[index].name,
                                  error.what());
                } catch (...) {
                    logger().warn("Failed to auto-download {}", wanted[index].name);
                }
            });
        }
        pool.wait();
    }
    // Recorded in the order the files were listed, whichever ended first.
    std::sort(finished.begin(), finished.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<database::CompletedDownload> done;
    done.reserve(finished.size());
    for (auto& entry : finished) {
        done.push_back(std::move(entry.second));
    }
    // The files reach the disk before the store says they are there: one flush for all of
    // them. Rows not recorded (a crash before this point) are simply downloaded again.
    flush_file_system(root);
    auto recorded = database::record_downloads(db, done, sync_time_now());
    if (!recorded) {
        logger().warn("Failed to record {} downloads: {}", done.size(),
                      recorded.error().to_string());
    } else {
        log_unrecorded(done, *recorded);
        log_activity(db, done, *recorded, database::DownloadCause::Sync);
    }
    return static_cast<std::uint32_t>(done.size());
}

std::expected<std::int64_t, std::string> download_file_now(SyncEngine& engine,
                                                           const database::SyncStateRecord& row) {
    if (!row.local_path) {
        return std::unexpected(std::string("File has no local path"));
    }
    auto& db = *engine.db();
    Downloader downloader{engine, db};
    SelfWriteMarks marks(engine.self_write_registry()); // until the store records it, as above
    database::SyncStateRecord target = row;
    auto size = downloader.download(target, marks);
    if (!size) {
        return size;
    }
    const database::CompletedDownload done = completed(engine, target, *size);
    flush_file_system(engine.drive_root());
    auto recorded = database::record_downloads(db, std::span(&done, 1), sync_time_now());
    if (!recorded) {
        return std::unexpected(
            fmt::format("Failed to update sync state: {}", recorded.error().to_string()));
    }
    log_unrecorded(std::span(&done, 1), *recorded);
    log_activity(db, std::span(&done, 1), *recorded, database::DownloadCause::User);
    return size;
}

} // namespace vantel::sync
