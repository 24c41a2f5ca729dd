/*
 * Carries out the file commands: opening, describing, downloading, listing, changing visibility,
 * pinning and unpinning. The database row of a file is the starting point for most of them, and
 * its stored path passes one check against the Drive folder before it is used on disk. Fetches
 * from open, download and pin meet in download_to_drive, which claims the file with the sync
 * engine so that concurrent requests share one result. Opening takes a server lock first, then
 * fetches if needed, launches, and hands the lock to a file monitor, or gives it back on failure.
 * The table at the end binds each handler to its command name.
 */
#include "commands/file_commands.hpp"
#include "commands/file_id.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <glib.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <variant>

#include "commands/lock_commands.hpp"
#include "database/connection.hpp"
#include "database/file_writes.hpp"
#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/file_monitor.hpp"
#include "lib/task_registry.hpp"
#include "platform/folder_entries.hpp"
#include "platform/process_tools.hpp"
#include "services/api_client.hpp"
#include "sync/drive/cloud_filter.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/engine/auto_download_step.hpp"
#include "sync/engine/sync_engine.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

namespace fs = std::filesystem;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::file_commands");
}

// Guards g_launcher, which set_file_launcher may replace on one thread while launch reads it on
// another.
std::mutex g_launcher_mutex;
FileLauncher g_launcher; // empty: the desktop's default application

// The launcher is copied under the mutex and called after it is released. A slow launcher
// therefore blocks nobody, and one that itself calls set_file_launcher does not deadlock on the
// non-recursive mutex.
std::expected<void, std::string> launch(const std::string& path) {
    FileLauncher launcher;
    {
        std::lock_guard lock(g_launcher_mutex);
        launcher = g_launcher;
    }
    return launcher ? launcher(path) : platform::open_with_default_app(path);
}

// The value, moved out when the optional is handed over as a temporary; null when empty.
template <typename Optional> nlohmann::ordered_json optional_json(Optional&& value) {
    return value ? nlohmann::ordered_json(*std::forward<Optional>(value))
                 : nlohmann::ordered_json(nullptr);
}

// Keeps two failures apart: a database error comes back with its own text, while a query that
// worked but found no row gives the caller's missing_text.
std::expected<database::SyncStateRecord, std::string>
read_row(database::Database& db, const std::string& file_id, std::string_view missing_text) {
    auto row = db.get_sync_state(file_id);
    if (!row) {
        return std::unexpected(row.error().to_string());
    }
    if (!*row) {
        return std::unexpected(std::string(missing_text));
    }
    return std::move(**row);
}

// The row's local path below the Drive folder, or the refusal.
std::expected<std::string, std::string> relative_drive_path(const std::string& drive_folder,
                                                            const std::string& local_path) {
    std::string relative = local_path;
    // An absolute path is accepted only when relative_to places it under the Drive folder; a
    // relative one is taken as already meant from there. Both then go through the component checks
    // below.
    if (fs::path(local_path).is_absolute()) {
        auto inside = sync::relative_to(drive_folder, local_path);
        if (!inside) {
            return std::unexpected(
                fmt::format("File path lies outside the Drive folder: {}", local_path));
        }
        relative = *inside;
    }
    // A prefix match alone does not keep a path inside, so a ".." component anywhere refuses it.
    // "docs/../../x" would climb out; "docs/../x" would stay inside but is refused too, which
    // keeps the rule simple.
    for (const auto part : sync::path_components(relative)) {
        if (part == "..") {
            return std::unexpected(
                fmt::format("File path lies outside the Drive folder: {}", local_path));
        }
    }
    // A path without components names the Drive folder itself, and handing that on would make the
    // folder the target of a download or an open.
    if (sync::path_components(relative).empty()) {
        return std::unexpected(std::string("File has no local path"));
    }
    return relative;
}

// A failed query reads as "not pinned", so a database error here costs only the flag and not the
// whole answer.
bool is_pinned_or_false(database::Database& db, const std::string& file_id) {
    auto pinned = db.is_pinned(file_id);
    return pinned && *pinned;
}

// A placeholder record is a few hundred bytes; a file larger than this is the user's file.
constexpr std::size_t kPlaceholderReadLimit = 64 * 1024;

std::string not_regular_text(const std::string& path) {
    return fmt::format("Failed to open file: not a regular file: {}", path);
}

// What stands at the file's path, the path itself (a link is not followed): nothing, a regular
// file, or something else (a folder, a link, a pipe, a device), which is never read or opened.
enum class PathKind { Missing, Regular, Other };

PathKind path_kind(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // ENOTDIR means a parent in the path is not a folder, so nothing can stand at the path
        // itself. Other errors, such as EACCES on a parent, leave the kind unknown and count as
        // Other, which the callers refuse.
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
    }
    return S_ISREG(info.st_mode) ? PathKind::Regular : PathKind::Other;
}

// Whether the file must be fetched before it is opened: nothing there, or a placeholder record
// standing in its place. Content that is not UTF-8 text, or larger than a placeholder can be,
// is the user's file. Only a regular file is read (opened without waiting, so a pipe put in its
// place meanwhile cannot hold the command); anything else is refused.
std::expected<bool, std::string> needs_download(const std::string& path) {
    // O_NOFOLLOW makes the open fail with ELOOP when the last component is a link, which is how a
    // link is told from other failures below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        if (errno == ELOOP) {
            return std::unexpected(not_regular_text(path));
        }
        // Other failures, such as a file without read permission, do not show a placeholder.
        // Answering false keeps a download from being started over something that may be the
        // user's.
        return false;
    }
    struct stat info {};
    // The check is made on the open descriptor, so it describes the very file that is read below
    // even if the path has been given to another one since.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(not_regular_text(path));
    }
    if (static_cast<std::uint64_t>(info.st_size) > kPlaceholderReadLimit) {
        ::close(fd);
        return false;
    }
    // The buffer holds one byte more than the limit, 65537 against 65536. A file of exactly the
    // limit is still judged by its content, while filling the last byte proves that it grew after
    // fstat.
    std::string content(kPlaceholderReadLimit + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        // A signal may interrupt the read before any byte arrives; that is neither an error nor
        // the end of the file, so the read is repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file and the content is judged. A negative result is a real
        // error, and a file that cannot be read in full is never taken for a placeholder.
        if (n <= 0) {
            if (n < 0) {
                ::close(fd);
                return false;
            }
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > kPlaceholderReadLimit) {
        return false; // it grew meanwhile: the user's file
    }
    content.resize(got);
    // The length is passed explicitly, so a NUL byte inside the content makes the check fail as
    // well, which sorts out small binary files before the parser sees them.
    if (g_utf8_validate(content.data(), static_cast<gssize>(content.size()), nullptr) == FALSE) {
        return false;
    }
    // Being small text is not enough: a short note by the user passes the checks above, and only
    // content that parses as a sidecar leads to a download.
    return sync::parse_sidecar(content).has_value();
}

// A lock taken for a command that then failed: its keep-alive is cancelled and the lock given
// back, so no lock outlives the failure.
void give_back_lock(lib::AppState& state, const std::string& file_id) {
    // The keep-alive is cancelled before the release, so that it is not left renewing a lock that
    // is being given back. A failed release is only logged, because the caller already has an
    // error to report.
    lib::cancel_task(state.lock_keepalives, file_id);
    if (auto released = state.api_client->release_lock(file_id); !released) {
        logger().warn("Failed to release lock for file {}: {}", file_id,
                      released.error().to_string());
    }
}

// The file's full path in the Drive folder, refused when something other than a regular file
// stands there.
std::expected<std::string, std::string> file_to_open(const std::string& drive,
                                                     const database::SyncStateRecord& row) {
    if (!row.local_path) {
        return std::unexpected(std::string("File has no local path"));
    }
    auto full = drive_file_path(drive, *row.local_path);
    // Missing passes on purpose, since a file that has not been fetched yet has nothing at its
    // path. A refused path also passes through here, as the error already held in full.
    if (full && path_kind(*full) == PathKind::Other) {
        return std::unexpected(not_regular_text(*full));
    }
    return full;
}

// Fetches if needed, then launches. It does not touch the lock: each failure is returned, and
// open_file gives the lock back in one place.
std::expected<void, std::string> open_locked_file(lib::AppState& state, const std::string& drive,
                                                  const database::SyncStateRecord& row,
                                                  const std::string& full) {
    auto wanted = needs_download(full);
    if (!wanted) {
        return std::unexpected(std::move(wanted.error()));
    }
    if (*wanted) {
        if (auto fetched = download_to_drive(state, row.id, drive); !fetched) {
            return std::unexpected(std::move(fetched.error()));
        }
    }
    // The kind is looked at again because a download may have taken a long time, and the path may
    // meanwhile hold a link or a folder that must not be handed to the launcher.
    if (path_kind(full) == PathKind::Other) {
        return std::unexpected(not_regular_text(full));
    }
    if (auto opened = launch(full); !opened) {
        return std::unexpected(fmt::format("Failed to open file: {}", opened.error()));
    }
    return {};
}

// The engine's texts for a failed storage fetch, in the words the file commands answer.
std::string on_demand_text(const std::string& engine_text) {
    // Pairs of engine prefix and replacement; what follows the prefix is kept. "Download returned
    // status: 404" becomes "Download failed with status: 404", and a text that matches neither
    // prefix goes out unchanged.
    static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"Download returned status: ", "Download failed with status: "},
        {"Download failed: ", "Failed to download file: "},
    };
    for (const auto& [from, to] : kWords) {
        if (engine_text.starts_with(from)) {
            return std::string(to) + engine_text.substr(from.size());
        }
    }
    return engine_text;
}

// The download of a file this command has claimed. The row is read once the claim is held, so
// a download that ended just before finds the row downloaded and nothing is fetched again.
sync::DownloadOutcome download_claimed(lib::AppState& state, const std::string& file_id,
                                       const std::string& drive_folder) {
    auto row = read_row(*state.db, file_id, "File not found in sync state");
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // No transfer takes place here, so the recorded size stands in for the byte count, with 0 when
    // the row has none.
    if (row->is_downloaded) {
        return row->size.value_or(0);
    }
    if (!row->local_path) {
        return std::unexpected(std::string("File has no local path"));
    }
    auto relative = relative_drive_path(drive_folder, *row->local_path);
    if (!relative) {
        return std::unexpected(std::move(relative.error()));
    }
    // The engine is given a copy of the row whose path is relative to the Drive folder, whichever
    // form the database holds.
    auto target = *row;
    target.local_path = *relative;
    auto size = sync::download_file_now(*state.sync_engine, target);
    if (size) {
        logger().info("Downloaded {} ({} bytes) to {}", row->name, *size,
                      sync::join_path(drive_folder, *relative));
    }
    return size;
}

// The order matters: row, path check, lock, fetch and launch, monitor. From the moment the lock is
// held, a failure must pass through give_back_lock before returning.
CommandResult open_file(const CommandContext& call, const std::string& file_id) {
    auto& state = *call.state;
    logger().info("Opening file: {}", file_id);
    auto row = read_row(*state.db, file_id, "File not found in sync state");
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // Checked before the lock is taken: a path that cannot be opened takes no lock.
    const std::string drive = state.db->resolve_drive_folder();
    auto full = file_to_open(drive, *row);
    if (!full) {
        return std::unexpected(std::move(full.error()));
    }
    std::optional<LockInfo> lock;
    if (auto locked = take_file_lock(state, file_id); locked) {
        lock = std::move(*locked);
    } else {
        const std::string text = locked.error().to_string();
        // The conflict is recognised from the error text. Only that case stops the command; after
        // other lock failures, for example when the server cannot be reached, the file is opened
        // without a lock.
        if (text.find("409") != std::string::npos || text.find("Conflict") != std::string::npos) {
            return std::unexpected(fmt::format("File is being edited by another user: {}", text));
        }
        logger().warn("Could not acquire lock for {}: {}", file_id, text);
    }
    if (auto opened = open_locked_file(state, drive, *row, *full); !opened) {
        if (lock) {
            give_back_lock(state, lock->file_id);
        }
        return std::unexpected(std::move(opened.error()));
    }
    // The monitor is started only for a file opened under a lock, and only after the launch
    // succeeded. It receives the shared state it needs, including the keep-alives, because its
    // work goes on after this command has answered.
    if (lock) {
        services::start_file_monitor(
            services::FileMonitorTarget{file_id, *full, state.api_client, state.lock_keepalives,
                                        state.file_monitors, state.scheduler, call.app});
    }
    nlohmann::ordered_json out;
    // A null lock in the answer tells the caller that the file was opened but no lock is held.
    out["lock"] = lock ? serialize_lock_info(*lock) : nlohmann::ordered_json(nullptr);
    return out;
}

// Answers from the database alone: the downloaded flag is the recorded one and is not compared
// with the disk, unlike in list_synced_files.
CommandResult get_file_info(const CommandContext& call, const std::string& file_id) {
    auto row = read_row(*call.state->db, file_id, "File not found");
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    return serialize_file_info(
        file_info_from(*row, row->is_downloaded, is_pinned_or_false(*call.state->db, file_id)));
}

CommandResult download_file(const CommandContext& call, const std::string& file_id) {
    auto& state = *call.state;
    logger().info("Downloading file: {}", file_id);
    const std::string drive = state.db->resolve_drive_folder();
    if (auto fetched = download_to_drive(state, file_id, drive); !fetched) {
        return std::unexpected(std::move(fetched.error()));
    }
    // The row is read after the download, so the path returned is the one recorded at that point.
    auto row = read_row(*state.db, file_id, "File not found");
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!row->local_path) {
        return std::unexpected(std::string("File has no local path"));
    }
    auto full = drive_file_path(drive, *row->local_path);
    if (!full) {
        return std::unexpected(std::move(full.error()));
    }
    return nlohmann::ordered_json(*full);
}

CommandResult list_synced_files(const CommandContext& call) {
    auto& db = *call.state->db;
    // While the Drive is moved, a file not at its old place is on its way, not missing: the
    // correction below runs only under a hold that keeps a move from starting until it ends.
    std::shared_lock<std::shared_mutex> no_move;
    if (call.state->sync_engine) {
        no_move = call.state->sync_engine->hold_off_maintenance();
    }
    // With an engine, rows are corrected only if the hold was obtained; when it was not, the list
    // is still returned with the recorded flags. Without an engine there is no hold to ask for,
    // and the correction runs.
    const bool correct_missing = !call.state->sync_engine || no_move.owns_lock();
    const std::string drive = db.resolve_drive_folder();
    auto rows = db.list_file_states();
    if (!rows) {
        return std::unexpected(rows.error().to_string());
    }
    std::unordered_set<std::string> pinned;
    // If the pins cannot be read the set stays empty: the list is still delivered, with every file
    // shown as unpinned.
    if (auto ids = db.list_pinned_file_ids(); ids) {
        pinned.insert(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
    }
    // One listing per folder answers for every file in it; the rows move into the answer.
    platform::FolderEntries on_disk;
    auto out = nlohmann::ordered_json::array();
    out.get_ref<nlohmann::ordered_json::array_t&>().reserve(rows->size());
    for (auto& row : *rows) {
        // Rows in these two states are left out of the list entirely, before any look at the disk.
        if (row.sync_status == "modified" || row.sync_status == "deleted") {
            continue;
        }
        bool downloaded = row.is_downloaded;
        if (correct_missing && downloaded && row.type == "file" && row.local_path) {
            auto full = drive_file_path(drive, *row.local_path);
            // Only a definite Missing changes the row. An invalid path or another answer from the
            // folder listing leaves the recorded flag as it is.
            if (full && on_disk.presence(*full) == platform::FolderEntries::Presence::Missing) {
                (void)database::mark_file_missing(db, row.id, *row.local_path);
                // The answer shows the file as not downloaded even if the database write just
                // above failed, since its result is dropped.
                downloaded = false;
            }
        }
        // Must come before the next line, which moves the row and its id away.
        const bool is_pinned = pinned.contains(row.id);
        out.push_back(serialize_file_info(file_info_from(std::move(row), downloaded, is_pinned)));
    }
    return out;
}

CommandResult toggle_file_visibility(const CommandContext& call, const std::string& file_id) {
    auto& state = *call.state;
    auto row = read_row(*state.db, file_id, "File not found");
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // Anything other than "client_visible", including a row with no visibility, becomes
    // "client_visible"; only that one value turns into "internal".
    const std::string visibility =
        row->visibility == "client_visible" ? "internal" : "client_visible";
    // The server is changed first and the local row only after it accepted, so a refused request
    // leaves the database untouched.
    auto patched = state.api_client->patch_json(services::paths::file(file_id),
                                                nlohmann::json{{"visibility", visibility}});
    if (!patched) {
        return std::unexpected(patched.error().to_string());
    }
    (void)state.db->set_visibility(file_id, visibility);
    logger().info("File {} visibility changed to {}", file_id, visibility);
    return nlohmann::ordered_json(visibility);
}

CommandResult pin_file(const CommandContext& call, const std::string& file_id) {
    auto& state = *call.state;
    logger().info("Pinning file: {}", file_id);
    auto row = read_row(*state.db, file_id, "File not found in sync state");
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // The pin is stored before the fetch. If the download then fails, the command reports the
    // error but the pin remains.
    if (auto pinned = state.db->add_pinned_file(file_id); !pinned) {
        return std::unexpected(fmt::format("Failed to pin file: {}", pinned.error().to_string()));
    }
    if (!row->is_downloaded) {
        const std::string drive = state.db->resolve_drive_folder();
        if (auto fetched = download_to_drive(state, file_id, drive); !fetched) {
            return std::unexpected(std::move(fetched.error()));
        }
    }
    // Read again because the download may have changed the downloaded flag and other fields since
    // the first read; the first copy would describe the old state.
    auto again = read_row(*state.db, file_id, "File not found after pin");
    if (!again) {
        return std::unexpected(std::move(again.error()));
    }
    logger().info("File {} pinned for offline access", file_id);
    return serialize_file_info(file_info_from(*again, again->is_downloaded, true));
}

CommandResult unpin_file(const CommandContext& call, const std::string& file_id) {
    // No row is read here, so the form of the id is checked directly, and a pin can be removed
    // even when the file has no row any more.
    if (!is_possible_file_id(file_id)) {
        return std::unexpected(fmt::format("Failed to unpin file: {}", kInvalidFileIdText));
    }
    logger().info("Unpinning file: {}", file_id);
    if (auto removed = call.state->db->remove_pinned_file(file_id); !removed) {
        return std::unexpected(
            fmt::format("Failed to unpin file: {}", removed.error().to_string()));
    }
    logger().info("File {} unpinned", file_id);
    return nullptr;
}

} // namespace

// For callers that still need their row. The explicit temporary selects the moving overload below;
// passing row itself would call this function again without end.
FileInfo file_info_from(const database::SyncStateRecord& row, bool is_downloaded, bool is_pinned) {
    return file_info_from(database::SyncStateRecord(row), is_downloaded, is_pinned);
}

// The fields are filled by position, so their order must follow the declaration of FileInfo. The
// downloaded flag comes from the argument and not from the row, which lets list_synced_files pass
// its corrected value.
FileInfo file_info_from(database::SyncStateRecord&& row, bool is_downloaded, bool is_pinned) {
    return FileInfo{std::move(row.id),
                    std::move(row.name),
                    std::move(row.local_path),
                    row.size,
                    std::move(row.mime_type),
                    std::move(row.visibility),
                    is_downloaded,
                    is_pinned,
                    std::move(row.sync_status),
                    std::move(row.remote_updated_at),
                    std::move(row.local_updated_at)};
}

// Keys appear in the order they are assigned, because ordered_json keeps insertion order. Empty
// optionals are written as null and not left out, so the set of keys is the same for each file.
nlohmann::ordered_json serialize_file_info(FileInfo info) {
    nlohmann::ordered_json out;
    out["id"] = std::move(info.id);
    out["name"] = std::move(info.name);
    out["local_path"] = optional_json(std::move(info.local_path));
    out["size"] = optional_json(info.size);
    out["mime_type"] = optional_json(std::move(info.mime_type));
    out["visibility"] = optional_json(std::move(info.visibility));
    out["is_downloaded"] = info.is_downloaded;
    out["is_pinned"] = info.is_pinned;
    out["sync_status"] = std::move(info.sync_status);
    out["remote_updated_at"] = optional_json(std::move(info.remote_updated_at));
    out["local_updated_at"] = optional_json(std::move(info.local_updated_at));
    return out;
}

// The full path is built from the checked relative part, so absolute and relative rows lead to the
// same form below the Drive folder.
std::expected<std::string, std::string> drive_file_path(const std::string& drive_folder,
                                                        const std::string& local_path) {
    auto relative = relative_drive_path(drive_folder, local_path);
    if (!relative) {
        return relative;
    }
    return sync::join_path(drive_folder, *relative);
}

std::expected<void, std::string> download_to_drive(lib::AppState& state, const std::string& file_id,
                                                   const std::string& drive_folder) {
    if (!state.sync_engine) {
        return std::unexpected(std::string("Sync engine not initialized"));
    }
    // One download per file: a download of the file in flight (a command's or the cycle's) is
    // waited for and its result taken.
    auto turn = state.sync_engine->downloads_in_flight().claim_or_wait(file_id);
    // The turn holds either the finished outcome of someone else's download or a claim that makes
    // this call do the work. Waiters translate the error text themselves, because outcomes are
    // shared in the engine's words.
    if (const auto* done = std::get_if<sync::DownloadOutcome>(&turn)) {
        if (!*done) {
            return std::unexpected(on_demand_text(done->error()));
        }
        return {};
    }
    auto& claim = std::get<sync::InFlightFiles<sync::DownloadOutcome>::Claim>(turn);
    const sync::DownloadOutcome outcome = download_claimed(state, file_id, drive_folder);
    // download_claimed returns its failures as values, so this line is reached for them too and
    // waiters receive the error. Publishing comes before the error check; an early return above it
    // would leave them without this outcome.
    claim.publish(outcome);
    if (!outcome) {
        return std::unexpected(on_demand_text(outcome.error()));
    }
    return {};
}

// Replaces the launcher for later opens; a launch already running keeps its own copy. An empty
// launcher brings back the desktop's default application.
void set_file_launcher(FileLauncher launcher) {
    std::lock_guard lock(g_launcher_mutex);
    g_launcher = std::move(launcher);
}

// Each row ties a command name to its handler and names the argument it reads. open_file asks for
// the app as well as the state, since it passes call.app to the file monitor; the others use the
// state alone.
std::vector<CommandRow> file_commands() {
    return {
        command("open_file", kAppAndState).arg<std::string>("fileId").body(open_file),
        command("get_file_info", kState).arg<std::string>("fileId").body(get_file_info),
        command("download_file", kState).arg<std::string>("fileId").body(download_file),
        command("list_synced_files", kState).body(list_synced_files),
        command("toggle_file_visibility", kState)
            .arg<std::string>("fileId")
            .body(toggle_file_visibility),
        command("pin_file", kState).arg<std::string>("fileId").body(pin_file),
        command("unpin_file", kState).arg<std::string>("fileId").body(unpin_file),
    };
}

} // namespace vantel::commands
