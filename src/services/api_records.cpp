/*
 * Maps JSON reply objects onto the API's record structs, one `read_fields` overload per record. A
 * nested record or a list of records, such as the user in the token data or the files of a change
 * feed, is read through the overload of its own type. Whether a key is read as required or
 * optional decides which replies are accepted. The account id has two possible keys: the typed
 * records choose between them with `account_key`, and raw JSON replies with `account_of`.
 */
#include "services/api_records.hpp"

namespace vantel::services {

namespace {

// Some replies name the account "accountSystem"; "account" wins when both are sent.
const char* account_key(const Fields& f) {
    // {"accountSystem": "a1"} gives "accountSystem". With neither key present the answer is
    // "account", so a required read then asks for that key.
    return !f.present("account") && f.present("accountSystem") ? "accountSystem" : "account";
}

} // namespace

void read_fields(Fields& f, ApiUser& r) {
    f.required("_id", r.id);
    f.required("email", r.email);
    f.optional("name", r.name);
}

void read_fields(Fields& f, ApiAccount& r) {
    f.required("_id", r.id);
    f.required("name", r.name);
}

void read_fields(Fields& f, TokenData& r) {
    f.required("accessToken", r.access_token);
    f.required("refreshToken", r.refresh_token);
    f.optional("user", r.user);
    f.optional(account_key(f), r.account);
}

void read_fields(Fields& f, RefreshData& r) {
    f.required("accessToken", r.access_token);
}

void read_fields(Fields& f, ApiErrorDetail& r) {
    f.optional("type", r.type);
}

void read_fields(Fields& f, ApiErrorEnvelope& r) {
    f.optional("error", r.error);
}

void read_fields(Fields& f, AcquireLockData& r) {
    f.required("fileId", r.file_id);
    f.required("lockedBy", r.locked_by);
    f.required("lockedByName", r.locked_by_name);
    f.required("lockedAt", r.locked_at);
    f.required("expiresAt", r.expires_at);
    f.required("clientId", r.client_id);
}

// Only "isLocked" must be there, so a reply of {"isLocked": false} is complete and leaves the
// holder's fields not given.
void read_fields(Fields& f, LockStatusData& r) {
    f.required("isLocked", r.is_locked);
    f.optional("fileId", r.file_id);
    f.optional("lockedBy", r.locked_by);
    f.optional("lockedByName", r.locked_by_name);
    f.optional("lockedAt", r.locked_at);
    f.optional("expiresAt", r.expires_at);
    f.optional("clientId", r.client_id);
}

void read_fields(Fields& f, ReleaseLockData& r) {
    f.required("released", r.released);
}

void read_fields(Fields& f, RenewLockData& r) {
    f.required("renewed", r.renewed);
    f.required("expiresAt", r.expires_at);
}

void read_fields(Fields& f, CreatedFolder& r) {
    f.required("_id", r.id);
    f.required("name", r.name);
    // Optional here, while files and folders of the change feed are refused without an account.
    f.optional(account_key(f), r.account);
}

void read_fields(Fields& f, DownloadUrlData& r) {
    f.required("url", r.url);
}

void read_fields(Fields& f, RemoteFile& r) {
    f.required("_id", r.id);
    f.required("name", r.name);
    f.optional("folderId", r.folder_id);
    f.required(account_key(f), r.account);
    f.optional("contact", r.contact);
    f.optional("company", r.company);
    f.optional("size", r.size);
    f.optional("mimeType", r.mime_type);
    f.optional("visibility", r.visibility);
    f.required("updatedAt", r.updated_at);
    // Kept as sent, so a missing flag stays distinct from false; `deleted()` treats both as not
    // deleted.
    f.optional("isDeleted", r.is_deleted);
}

void read_fields(Fields& f, RemoteFolder& r) {
    f.required("_id", r.id);
    f.required("name", r.name);
    f.optional("parentId", r.parent_id);
    f.required(account_key(f), r.account);
    f.optional("contact", r.contact);
    f.optional("company", r.company);
    f.required("updatedAt", r.updated_at);
    f.optional("isDeleted", r.is_deleted);
}

// Stricter than `Contact`: both name keys must be present, even for a contact that has a business
// name.
void read_fields(Fields& f, RemoteContact& r) {
    f.required("_id", r.id);
    f.required("firstName", r.first_name);
    f.required("lastName", r.last_name);
    f.optional("businessName", r.business_name);
    f.optional("type", r.type);
}

void read_fields(Fields& f, RemoteCompany& r) {
    f.required("_id", r.id);
    f.required("name", r.name);
}

// "files" and "folders" must be sent even when nothing changed, as empty lists. "contacts" and
// "companies" may be left out, and a missing list stays distinct from an empty one.
void read_fields(Fields& f, ChangesResponse& r) {
    f.required("files", r.files);
    f.required("folders", r.folders);
    f.required("serverTime", r.server_time);
    f.required("hasMore", r.has_more);
    f.optional("cursor", r.cursor);
    f.optional("contacts", r.contacts);
    f.optional("companies", r.companies);
    f.optional("resetRequired", r.reset_required);
}

void read_fields(Fields& f, Contact& r) {
    f.required("_id", r.id);
    f.optional("firstName", r.first_name);
    f.optional("lastName", r.last_name);
    f.optional("businessName", r.business_name);
    f.optional("type", r.type);
}

void read_fields(Fields& f, ContactsPage& r) {
    f.required("contacts", r.contacts);
    f.required("total", r.total);
    f.required("page", r.page);
    f.with_default("pages", r.pages, std::uint32_t{0});
}

// Works on plain JSON without `Fields`, so a missing or mistyped account gives no value instead of
// a decode error.
std::optional<std::string> account_of(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    for (const char* key : {"account", "accountSystem"}) {
        // The type is tested as well as the key: {"account": null, "accountSystem": "a1"} gives
        // "a1".
        if (auto it = object.find(key); it != object.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

} // namespace vantel::services
