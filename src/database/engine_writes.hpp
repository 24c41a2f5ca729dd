#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "database/connection.hpp"

// The store's named writes of the sync engine's own steps: conflicts settled in favour of the
// service, completed automatic downloads, and which files wait for a queued content upload.
namespace vantel::database {

// The local version of a file is given up for the service's (keep remote, keep both): in one
// transaction the row becomes "pending_download" and not downloaded (with the winning version's
// update time when given), and every change of the file that has not been sent ("pending" or
// "processing": content update, delete, move, rename) is dropped: a queued delete would
// otherwise remove the version just chosen from the service. `given_up_mtime` (the time of the
// local file given up, when one stands at the row's path) becomes the row's local time: a save
// made after the choice is newer, and the download keeps it aside instead of replacing it.
DbResult<void> give_up_local_edit(Database& db, std::string_view file_id,
                                  const std::optional<std::string>& remote_updated_at,
                                  const std::optional<std::string>& given_up_mtime = std::nullopt);

// A file whose local copy was lost with the folder around it (a top folder or the whole Drive
// gone) while an edit of it waited to be sent: that edit can no longer be sent, and the service's
// version is what comes back. In one transaction, the row, while still "modified" and with no
// delete, move or rename waiting, becomes "pending_download" and not downloaded, and its content
// updates not yet sent are dropped. Gives whether the row was changed.
DbResult<bool> take_back_lost_edit(Database& db, std::string_view file_id);

// The delete of a file the user moved to another folder (sent as that delete and the upload
// of the file at its new place), when the new place was lost with the folder around it before
// the upload went: the delete would remove the only version left. In one transaction, while
// the delete `change_id` is still "pending", it is dropped, and the file's row becomes
// "pending_download" and not downloaded, so that the service's version comes back; content
// updates not yet sent are dropped too. Gives whether it was done.
DbResult<bool> take_back_lost_move(Database& db, std::int64_t change_id, std::string_view file_id);

// A local delete that a colleague's version contests (the service's file changed after this
// device last synced it): the colleague's version stays and comes back to the disk. In one
// transaction, while the delete `change_id` is still waiting ("pending" or "processing"; a
// conflict decision may have dropped it meanwhile), the file's row becomes "synced" and not
// downloaded (with the service's update time when given), and every change of the file not yet
// sent (the delete itself, content updates, moves, renames) is dropped. The download that follows
// keeps aside any differing file the user put at its place since. Gives whether it was done.
DbResult<bool> keep_contested_file(Database& db, std::int64_t change_id, std::string_view file_id,
                                   const std::optional<std::string>& remote_updated_at);

// Whether a row other than `file_id`'s holds exactly `local_path` (a case twin's does not): a
// file standing there is that entry's, which a download of `file_id` neither keeps aside as the
// user's nor replaces.
DbResult<bool> path_held_by_another_row(Database& db, std::string_view local_path,
                                        std::string_view file_id);

// A file whose place now holds a folder of the user's (the file replaced by a folder of its name
// while the service's version changed): the row of `file_id` moves to `free_path` beside it, in
// one statement, only while its local path is still `from_path` and no row holds `free_path`.
// Gives whether it moved.
DbResult<bool> move_file_row_aside(Database& db, std::string_view file_id,
                                   std::string_view from_path, std::string_view free_path);

// A completed download: the file's id and relative path, its size and the modification time
// of the file as written; and the row's status and local time when the download began.
struct CompletedDownload {
    std::string id;
    std::string local_path;
    std::int64_t size = 0;
    std::string written_at;
    std::string status_before;
    std::optional<std::string> local_updated_before;
};

// Records completed downloads in one transaction: each row becomes downloaded and "synced", with
// the size, `synced_at`, and as `local_updated_at` the file's time as written (which tells the
// next download whether the file standing there is still the one this device wrote). A row that
// is gone is skipped, and so is one whose status or local time is no longer what it was when the
// download began (the user edited the file meanwhile: it stays "modified" and its edit is
// pushed). Gives the ids of the rows recorded.
DbResult<std::set<std::string>> record_downloads(Database& db,
                                                 std::span<const CompletedDownload> downloads,
                                                 std::string_view synced_at);

// Who asked for a download: the sync cycle fetching what the service holds, or the user.
enum class DownloadCause { Sync, User };

// The activity of recorded downloads, in one transaction: a completed "download" (origin
// "local") for each file whose row is still there, every time it is downloaded; but not when the
// sync brings back a file this device uploaded itself (kLatestActivityIsOwnUploadSql).
DbResult<void> log_download_activity(Database& db, std::span<const CompletedDownload> downloads,
                                     DownloadCause cause, std::string_view processed_at);

// The ids of files with a content update ("update") waiting in the queue (pending or processing).
DbResult<std::set<std::string>> files_with_queued_updates(Database& db);

} // namespace vantel::database
