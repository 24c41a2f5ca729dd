#pragma once

// The records of the service's API, read with the strict rules of utils/json_decode.hpp. Field
// names follow the JSON keys; optional texts are "not given" when the key is absent or null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/json_decode.hpp"

namespace vantel::services {

using utils::json_decode::Fields;

// ---- session records ----

struct ApiUser {
    std::string id; // "_id"
    std::string email;
    std::optional<std::string> name;
    bool operator==(const ApiUser&) const = default;
};

struct ApiAccount {
    std::string id; // "_id"
    std::string name;
    bool operator==(const ApiAccount&) const = default;
};

// The data of the code-exchange reply. The account is read from "account", or from
// "accountSystem" when the reply carries only that.
struct TokenData {
    std::string access_token;  // "accessToken"
    std::string refresh_token; // "refreshToken"
    std::optional<ApiUser> user;
    std::optional<ApiAccount> account;
};

// The data of a token-refresh reply; further members (a new refresh token) are not read.
struct RefreshData {
    std::string access_token; // "accessToken"
};

// The session envelope of the code exchange and of the refresh replies.
template <class T> struct ApiResponse {
    std::string status;
    std::optional<T> data;
    std::optional<std::string> message;
};

template <class T> void read_fields(Fields& f, ApiResponse<T>& r) {
    f.required("status", r.status);
    f.optional("data", r.data);
    f.optional("message", r.message);
}

// The envelope of every typed reply: only "data" is read, and it is required.
template <class T> struct DataEnvelope { T data; };

template <class T> void read_fields(Fields& f, DataEnvelope<T>& r) {
    f.required("data", r.data);
}

// The body of a 401/403 reply to the token refresh.
struct ApiErrorDetail {
    std::optional<std::string> type;
};
struct ApiErrorEnvelope {
    std::optional<ApiErrorDetail> error;
};

// ---- locks, folders, downloads, contact pages ----

struct AcquireLockData {
    std::string file_id;        // "fileId"
    std::string locked_by;      // "lockedBy"
    std::string locked_by_name; // "lockedByName"
    std::string locked_at;      // "lockedAt"
    std::string expires_at;     // "expiresAt"
    std::string client_id;      // "clientId"
    bool operator==(const AcquireLockData&) const = default;
};

struct LockStatusData {
    bool is_locked = false; // "isLocked"
    std::optional<std::string> file_id;
    std::optional<std::string> locked_by;
    std::optional<std::string> locked_by_name;
    std::optional<std::string> locked_at;
    std::optional<std::string> expires_at;
    std::optional<std::string> client_id;
};

struct ReleaseLockData {
    bool released = false;
};

struct RenewLockData {
    bool renewed = false;
    std::string expires_at; // "expiresAt"
};

struct CreatedFolder {
    std::string id; // "_id"
    std::string name;
    // "account", or "accountSystem" when only that is sent; not every reply carries either.
    std::optional<std::string> account;
};

struct DownloadUrlData {
    std::string url;
};

// ---- change feed and contacts ----

struct RemoteFile {
    std::string id; // "_id"
    std::string name;
    std::optional<std::string> folder_id; // "folderId"
    std::string account;                  // "account", else "accountSystem"
    std::optional<std::string> contact;
    std::optional<std::string> company;
    std::optional<std::int64_t> size;
    std::optional<std::string> mime_type; // "mimeType"
    std::optional<std::string> visibility;
    std::string updated_at;         // "updatedAt"
    std::optional<bool> is_deleted; // "isDeleted"
    [[nodiscard]] bool deleted() const { return is_deleted.value_or(false); }
};

struct RemoteFolder {
    std::string id; // "_id"
    std::string name;
    std::optional<std::string> parent_id; // "parentId"
    std::string account;                  // "account", else "accountSystem"
    std::optional<std::string> contact;
    std::optional<std::string> company;
    std::string updated_at;         // "updatedAt"
    std::optional<bool> is_deleted; // "isDeleted"
    [[nodiscard]] bool deleted() const { return is_deleted.value_or(false); }
};

struct RemoteContact {
    std::string id;                           // "_id"
    std::string first_name;                   // "firstName"
    std::string last_name;                    // "lastName"
    std::optional<std::string> business_name; // "businessName"
    std::optional<std::string> type;
};

struct RemoteCompany {
    std::string id; // "_id"
    std::string name;
};

struct ChangesResponse {
    std::vector<RemoteFile> files;
    std::vector<RemoteFolder> folders;
    std::string server_time; // "serverTime"
    bool has_more = false;   // "hasMore"
    std::optional<std::string> cursor;
    std::optional<std::vector<RemoteContact>> contacts;
    std::optional<std::vector<RemoteCompany>> companies;
    std::optional<bool> reset_required; // "resetRequired"
    [[nodiscard]] bool reset() const { return reset_required.value_or(false); }
};

// A record of the contacts list: only "_id" is required.
struct Contact {
    std::string id; // "_id"
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> business_name;
    std::optional<std::string> type;
};

struct ContactsPage {
    std::vector<Contact> contacts;
    std::uint32_t total = 0;
    std::uint32_t page = 0;
    std::uint32_t pages = 0; // missing reads as 0; null is refused
};

void read_fields(Fields& f, ApiUser& r);
void read_fields(Fields& f, ApiAccount& r);
void read_fields(Fields& f, TokenData& r);
void read_fields(Fields& f, RefreshData& r);
void read_fields(Fields& f, ApiErrorDetail& r);
void read_fields(Fields& f, ApiErrorEnvelope& r);
void read_fields(Fields& f, AcquireLockData& r);
void read_fields(Fields& f, LockStatusData& r);
void read_fields(Fields& f, ReleaseLockData& r);
void read_fields(Fields& f, RenewLockData& r);
void read_fields(Fields& f, CreatedFolder& r);
void read_fields(Fields& f, DownloadUrlData& r);
void read_fields(Fields& f, RemoteFile& r);
void read_fields(Fields& f, RemoteFolder& r);
void read_fields(Fields& f, RemoteContact& r);
void read_fields(Fields& f, RemoteCompany& r);
void read_fields(Fields& f, ChangesResponse& r);
void read_fields(Fields& f, Contact& r);
void read_fields(Fields& f, ContactsPage& r);

// The account id of a raw reply object (a confirmed upload or a created folder, read by
// callers of the raw JSON calls): "account" when it is a string, else "accountSystem".
std::optional<std::string> account_of(const nlohmann::json& object);

} // namespace vantel::services
