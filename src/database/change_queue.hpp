#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/sqlite.hpp"

// Rows of `change_queue`: pending local changes waiting to be pushed and, once completed, the
// activity history. The queries are methods of `Database`.
namespace vantel::database {

enum class ChangeOperation {
    Upload,
    Update,
    Delete,
    Move,
    Rename,
    Download,
    CreateFolder,
    DeleteFolder,
    MoveFolder,
    RenameFolder,
};
enum class EntityType { File, Folder };
enum class ChangeStatus { Pending, Processing, Completed, Failed };
enum class ChangeOrigin { Local, Remote };

// Stored texts: "upload", "update", ..., "rename_folder"; "file"/"folder";
// "pending"/"processing"/"completed"/"failed"; "local"/"remote".
std::string_view to_string(ChangeOperation value);
std::string_view to_string(EntityType value);
std::string_view to_string(ChangeStatus value);
std::string_view to_string(ChangeOrigin value);

// Reading stored texts (exact, case counts): an unknown operation reads as Update, an unknown
// entity type as File, an unknown status as Pending, anything but "remote" as Local.
ChangeOperation parse_change_operation(std::string_view text);
EntityType parse_entity_type(std::string_view text);
ChangeStatus parse_change_status(std::string_view text);
ChangeOrigin parse_change_origin(std::string_view text);

struct ChangeQueueEntry {
    std::int64_t id = 0;
    ChangeOperation operation = ChangeOperation::Update;
    EntityType entity_type = EntityType::File;
    std::optional<std::string> entity_id;
    std::optional<std::string> local_path;
    ChangeStatus status = ChangeStatus::Pending;
    std::optional<std::string> payload_json;
    std::optional<std::string> error;
    std::int32_t retry_count = 0;
    std::string created_at;
    std::optional<std::string> processed_at;
    ChangeOrigin origin = ChangeOrigin::Local;

    bool operator==(const ChangeQueueEntry&) const = default;
};

// The select list of every query that returns entries.
inline constexpr std::string_view kChangeQueueColumns =
    "id, operation, entity_type, entity_id, local_path, status, payload_json, error, "
    "retry_count, created_at, processed_at, origin";

// Reads the current row of a statement that selected kChangeQueueColumns (first column at 0).
DbResult<ChangeQueueEntry> map_change_queue_row(const Statement& stmt);

// The form of `processed_at` written by the queue: RFC 3339 in UTC with the offset "+00:00" and
// 0, 3, 6 or 9 fraction digits, as many as the time needs ("2026-12-16T08:09:45.771+00:00").
std::string format_change_time(std::chrono::system_clock::time_point time);
std::string change_time_now();

// Quick retries of a failing change; after them it waits ever longer between tries (see
// push_results.hpp). A change given up carries exactly this count.
inline constexpr std::int32_t kMaxChangeRetries = 3;

// The rows that failed after their quick tries and wait for another one.
inline constexpr std::string_view kWaitingForRetrySql = "status = 'failed' AND retry_count > 3";

} // namespace vantel::database
