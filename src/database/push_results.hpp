#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.hpp"

// What the push of the change queue writes: how each queue row ends, and what it records about
// the items it sent.
namespace vantel::database {

// How one pass leaves a queue row.
struct ChangeSettlement {
    enum class Kind {
        Completed, // done: error cleared, processed now
        Abandoned, // given up: failed, the error, processed now, retry_count 3
        Retry,     // back to pending for a later pass, retry_count + 1
        Failed,    // out of quick tries: failed, the error, processed now, retry_count + 1;
                   // tried again after a pause (requeue_due_retries)
    };
    Kind kind = Kind::Completed;
    std::int64_t id = 0;
    std::string error;                       // Abandoned, Failed
    std::optional<SyncStateRecord> new_file; // Completed: the row of a file new on the service
    // Completed with a new file: the change's local_path as the pass read it. A folder above the
    // file renamed or moved while it went up has rebased the change's path since; the new row
    // then takes the file's place below the folder's new path, where the file is now.
    std::optional<std::string> queued_path;

    bool operator==(const ChangeSettlement&) const = default;
};

// Settles one row (the row of its new file written with it) and marks the next row of the pass
// "processing" (error and processed_at cleared), in one transaction: the store never holds an
// uploaded file's row without its completed change, and each change costs one commit. Either
// part may be absent. Either everything is written or nothing. A new file's row is written
// "modified" instead of its own status when `new_file_still_sent` answers false for the
// Drive-relative path the row is written at (asked under the store's lock: the file was edited
// while it went up).
// `now` is the time written as processed_at.
DbResult<void>
settle_change(Database& db, const std::optional<ChangeSettlement>& settled,
              std::optional<std::int64_t> next_processing,
              const std::function<bool(const std::string& relative)>& new_file_still_sent = {},
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A change that keeps failing is never given up; it is tried less often. Worked timeline of a
// change whose upload keeps getting 503:
//   passes 1-3 (retry_count 0, 1, 2): fails -> pending again at once, retry_count 1, 2, 3
//   pass 4 (retry_count 3): fails -> "failed", the error, processed_at, retry_count 4
//   a pass from 1 minute after that: pending again; fails -> "failed", retry_count 5
//   then after 2, 4, 8, ... minutes, at most 1 hour apart, until it goes through.
// All that time it counts as pending (Database::count_pending_changes) and its error is shown
// (list_change_errors). A change the service refused is given up: "failed" with retry_count
// exactly 3 (see ChangeSettlement::Abandoned), and never requeued.
std::chrono::minutes retry_pause(std::int32_t retry_count);

// Failed changes waiting for a retry whose pause has passed at `now` go back to "pending" (a
// processed_at that cannot be read counts as passed). Returns how many.
DbResult<std::int64_t> requeue_due_retries(Database& db, std::chrono::system_clock::time_point now);

// A change that failed, as the dashboard lists it.
struct ChangeError {
    std::string file_path;
    std::string error_message;
    std::string timestamp;
    bool refused = false; // given up (the service refused it); else waiting for another try

    bool operator==(const ChangeError&) const = default;
};

// The failed changes (waiting for a retry or given up), newest first, at most `limit`.
DbResult<std::vector<ChangeError>> list_change_errors(Database& db, std::int64_t limit);

// How many failed changes there are of each kind: given up because the service refused them,
// and waiting for another try (these also count as pending).
struct ChangeErrorCounts {
    std::int64_t refused = 0;
    std::int64_t retrying = 0;

    bool operator==(const ChangeErrorCounts&) const = default;
};
DbResult<ChangeErrorCounts> count_change_errors(Database& db);

// Replaces the payload of a queued change (the upload records what it is about to confirm).
DbResult<void> set_change_payload(Database& db, std::int64_t id, std::string_view payload_json);

// The payloads of the uploads not yet done (pending, processing, failed and waiting) whose
// stored path is exactly `full_path` or `relative_path`.
DbResult<std::vector<std::optional<std::string>>>
waiting_upload_payloads(Database& db, std::string_view full_path, std::string_view relative_path);

// The stored paths of every upload not yet done (the same uploads as above), each once.
DbResult<std::vector<std::string>> waiting_upload_paths(Database& db);

// After a new version of a file was uploaded: the row takes the service's
// update time (when known) and the byte count of that version, so the change feed's report of
// our own upload (same time, same size) is not taken for someone else's edit and downloaded
// again; and a "modified" row becomes "synced" only when `still_sent()` says the file on disk is
// still the version that went up. It is asked under the store's lock, so an edit the watcher
// handled before is seen here, and one it handles after finds the row "synced" and queues
// itself: an edit saved while the upload ran is never marked synced. True when marked synced.
// Marked synced, the row also takes `sent_modified_at` (the sent file's modification time) as
// its local time: a later download knows by it that the file standing there is the version
// sent, not an edit that has not gone up (an edit made while a rename of the file waited
// changed no local time of the row, so without this it would be kept aside and sent again).
DbResult<bool> record_pushed_version(Database& db, std::string_view file_id,
                                     const std::optional<std::string>& remote_updated_at,
                                     std::uint64_t size, const std::string& sent_modified_at,
                                     const std::function<bool()>& still_sent);

// The failed content updates of `file_id` waiting for a retry, closed once the file's current
// content went up by another way (the push of modified files): retried after their pause, they
// would send that content a second time. Returns how many.
DbResult<std::int64_t> close_failed_updates(Database& db, std::string_view file_id);

// A rename the service took: the row of `id` takes the name the item now has there and, when
// `synced` (no edit of its content waits to be pushed), the status "synced". Its local path stays
// as it stands: the row followed the item through every rename and move made since the rename
// was queued (here, or by a pull), so the path the change was queued with may no longer be where
// the item is. `remote_updated_at`, when given, is the update time the rename gave the item on
// the service, recorded as a version seen here (only when nothing else changed it before).
DbResult<void> record_pushed_rename(Database& db, std::string_view id, std::string_view name,
                                    bool synced,
                                    const std::optional<std::string>& remote_updated_at = {});

} // namespace vantel::database
