#pragma once

// Uploads of file content from the Drive to the service, each in three steps: ask the service
// for an upload URL, stream the file to that pre-signed storage URL, confirm the upload. Every
// failure comes back as a SyncError for the caller's retry-or-give-up bookkeeping; nothing is
// retried here and nothing is written to the store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/api_client.hpp"
#include "services/storage_transfer.hpp"
#include "sync/sync_error.hpp"

namespace vantel::sync {

// What the confirm reply says about the stored file (each member only when the reply's "data"
// carries it as text), and the byte count that was sent and confirmed.
struct ConfirmedUpload {
    std::optional<std::string> id;         // "_id"
    std::optional<std::string> account;    // "account"
    std::optional<std::string> updated_at; // "updatedAt"
    std::uint64_t size = 0;
    // The file that was sent, as it stood before its first byte was read.
    std::filesystem::path path;
    services::FileIdentity sent;

    // Whether the file at `path` is still the version that was sent.
    [[nodiscard]] bool still_on_disk() const { return still_at(path); }
    // Whether the file at `where` (the file's place after a folder above it moved) is it.
    [[nodiscard]] bool still_at(const std::filesystem::path& where) const {
        return services::identity_at(where) == sent;
    }
};

// An object the storage step put through its pre-signed URL, not yet confirmed: its "s3Key"
// and what was sent.
struct StoredObject {
    std::string key;
    services::SentContent content;
};

// The storage step: reads "uploadUrl" and "s3Key" (required; a missing one is
// Network("Missing uploadUrl in response") / Network("Missing s3Key in response")) and
// "contentType" (else `guessed_type`) from the reply's "data", and streams the file there.
// Gives the "s3Key" and the digest of the bytes sent; a refusal is Network("S3 upload failed with
// status: 403 Forbidden"), a transport failure Network(the HTTP client's text), a file that changed
// size FileSystem. `transfer` is the storage client (build_transfer_client()); one pass of the
// queue shares one, so its uploads reuse their connections. `stop` (the API client's session stop)
// abandons the transfer: the upload fails as a network failure, and its change stays queued. The
// source's identity is taken again right before its bytes are read (what it then holds is what was
// sent).
std::expected<StoredObject, SyncError> transfer_to_storage(const services::HttpClient& transfer,
                                                           const nlohmann::json& upload_url_reply,
                                                           services::UploadSource& source,
                                                           std::string_view guessed_type,
                                                           std::stop_token stop = {});

// Sends the new content of a file the service knows (`file_id`) from the regular file at
// `path`. The confirmation carries exactly "mimeType" (guessed from the path), "s3Key" and
// "size". Gives the confirm reply's details: callers record `updated_at` and `size` on the file's
// row so that the change feed's report of this very upload does not bring it down again.
// `may_confirm` runs before any byte is sent and again right before the confirmation (after the
// bytes went to storage): its error is returned instead, and nothing (or only an unconfirmed
// stored object) reached the service (see service_version.hpp).
std::expected<ConfirmedUpload, SyncError>
upload_file_update(const services::ApiClient& api, std::string_view file_id,
                   const std::filesystem::path& path,
                   const services::HttpClient& transfer = services::build_transfer_client(),
                   const std::function<std::expected<void, SyncError>()>& may_confirm = {});

// The same from a file already opened (a file of the Drive is opened through no link below the
// Drive folder: drive_fs.hpp).
std::expected<ConfirmedUpload, SyncError>
upload_file_update(const services::ApiClient& api, std::string_view file_id,
                   services::UploadSource source,
                   const services::HttpClient& transfer = services::build_transfer_client(),
                   const std::function<std::expected<void, SyncError>()>& may_confirm = {});

// Where a new file goes on the service; each member is left out of the requests when empty.
struct NewFilePlacement {
    std::optional<std::string> folder_id;
    std::optional<std::string> contact_id;
    std::optional<std::string> company_id;
};

// Uploads an opened file as a new file named `name` of type `mime_type`: POST
// "/desktop/files/upload-url", the storage PUT, POST "/desktop/files/confirm-upload".
// `before_confirm` runs right before the confirmation is sent, with what went to storage.
std::expected<ConfirmedUpload, SyncError>
upload_new_file(const services::ApiClient& api, services::UploadSource& source,
                const std::string& name, const std::string& mime_type,
                const NewFilePlacement& placement,
                const services::HttpClient& transfer = services::build_transfer_client(),
                const std::function<void(const services::SentContent& sent)>& before_confirm = {});

} // namespace vantel::sync
