#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite.hpp"

// Rows of `sync_state`: the application's picture of the service's tree, one row per file,
// folder and category folder, with its place in the Drive folder (`local_path`, relative, "/"
// between components) and its local state. The queries are methods of `Database`.
namespace vantel::database {

// The kind of a row ("file", "folder", "category") and its local state ("synced", "modified",
// "conflict", "pending_download"), as typed values; the stored texts stay these.
enum class EntryKind { File, Folder, Category };
enum class SyncStatus { Synced, Modified, Conflict, PendingDownload };

std::string_view to_string(EntryKind value);
std::string_view to_string(SyncStatus value);
// Reading stored texts (exact): an unknown kind reads as File, an unknown status as Synced.
EntryKind parse_entry_kind(std::string_view text);
SyncStatus parse_sync_status(std::string_view text);

struct SyncStateRecord {
    std::string id;
    std::string type; // "file", "folder" or "category"
    std::string account_id;
    std::optional<std::string> contact_id;
    std::optional<std::string> company_id;
    std::optional<std::string> parent_id;
    std::string name;
    std::optional<std::string> local_path;
    std::optional<std::string> remote_updated_at;
    std::optional<std::string> local_updated_at;
    std::optional<std::int64_t> size;
    std::optional<std::string> mime_type;
    std::optional<std::string> visibility; // "internal" or "client_visible"
    bool is_downloaded = false;
    std::string sync_status = "synced"; // "synced", "modified", "conflict", "pending_download"
    std::optional<std::string> last_synced_at;
    std::optional<std::string> metadata_json;

    bool operator==(const SyncStateRecord&) const = default;
};

// The rows of one path in any case, and whether an upload of it waits.
struct LocalPathLookup {
    std::vector<SyncStateRecord> rows;
    bool upload_waiting = false;
};

// The owner of a path: contact and company ids, each optional.
struct ContactCompany {
    std::optional<std::string> contact_id;
    std::optional<std::string> company_id;

    bool operator==(const ContactCompany&) const = default;
};

// The 17 columns of `sync_state` in column order: the select list of every row query.
inline constexpr std::string_view kSyncStateColumns =
    "id, type, account_id, contact_id, company_id, parent_id, name, local_path, "
    "remote_updated_at, local_updated_at, size, mime_type, visibility, is_downloaded, "
    "sync_status, last_synced_at, metadata_json";

// The upsert of a whole row, parameters ?1..?17 in column order.
inline constexpr std::string_view kUpsertSyncStateSql =
    "INSERT OR REPLACE INTO sync_state (id, type, account_id, contact_id, company_id, parent_id, "
    "name, local_path, remote_updated_at, local_updated_at, size, mime_type, visibility, "
    "is_downloaded, sync_status, last_synced_at, metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

// Reads the current row of a statement that selected kSyncStateColumns (first column at 0).
DbResult<SyncStateRecord> map_sync_state_row(const Statement& stmt);

// Binds the 17 fields of `record` as ?1..?17 of the upsert.
DbResult<void> bind_sync_state(Statement& stmt, const SyncStateRecord& record);

// A folder path with exactly one trailing "/": "Docs" must never reach into "Docs2".
std::string folder_prefix(std::string_view path);

// The first text after every text that begins with `prefix` (its last byte raised by one; the
// prefixes used end in "/"): `local_path >= prefix AND local_path < prefix_end(prefix)` is the
// set of paths below, read through the path index.
std::string prefix_end(std::string_view prefix);

// Puts "\" before every "%", "_" and "\" so that the text matches itself in a LIKE pattern with
// ESCAPE '\'.
std::string escape_like(std::string_view text);

} // namespace vantel::database
