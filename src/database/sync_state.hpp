#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/sqlite.hpp"

// Rows of `sync_state`: the application's picture of the service's tree, one row per file,
// folder and category folder, with its place in the Drive folder (`local_path`, relative, "/"
// between components) and its local state. The queries are methods of `Database`.
namespace vantel::database {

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

// Puts "\" before every "%", "_" and "\" so that the text matches itself in a LIKE pattern with
// ESCAPE '\'.
std::string escape_like(std::string_view text);

} // namespace vantel::database
