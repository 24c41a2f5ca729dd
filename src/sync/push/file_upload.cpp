/*
 * Moves file content to the service, either as a new version of a known file or as a new file.
 * Both paths ask the API for an upload slot, hand its reply and the opened source to
 * transfer_to_storage, then post a confirmation naming the stored key. One UploadSource runs
 * through all the steps, so the size, path and identity returned at the end belong to the file
 * whose bytes were sent. The first failure ends the upload, which can leave an unconfirmed object
 * in storage. Callers hook in through callbacks: an update may be stopped by one, a new file only
 * announces what was stored.
 */
#include "sync/push/file_upload.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "services/reply_fields.hpp"
#include "utils/log.hpp"
#include "utils/media_type.hpp"

namespace vantel::sync {

using services::data_text;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::file_upload");
}

// Must run after the transfer, because the source's identity is retaken there. A reply lacking any
// of the three text fields still counts as a success: that member stays empty, while size, path
// and identity come from the local source.
ConfirmedUpload read_confirmation(const nlohmann::json& reply,
                                  const services::UploadSource& source) {
    return ConfirmedUpload{data_text(reply, "_id"),
                           data_text(reply, "account"),
                           data_text(reply, "updatedAt"),
                           source.size(),
                           source.path(),
                           source.identity()};
}

// Only a file that changed under the transfer is a local problem. Every other storage failure, a
// refusal by status included, is reported as a network error.
SyncError from_storage(const services::StorageError& error) {
    if (error.kind == services::StorageError::Kind::FileChanged) {
        return SyncError::file_system(error.text);
    }
    return SyncError::network(error.text);
}

// A confirmation refused because that upload is confirmed already: an earlier send of it was
// carried out and its answer lost. The file is on the service.
bool already_confirmed(const services::ApiError& error) {
    // Kind and status are checked before the text, so a 400 with any other message remains an
    // ordinary rejection, and the same words under another status do not match.
    if (error.kind != services::ApiError::Kind::Rejected || error.status != 400) {
        return false;
    }
    std::string text = error.message;
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("already confirmed") != std::string::npos;
}

} // namespace

std::expected<StoredObject, SyncError> transfer_to_storage(const services::HttpClient& transfer,
                                                           const nlohmann::json& upload_url_reply,
                                                           services::UploadSource& source,
                                                           std::string_view guessed_type,
                                                           std::stop_token stop) {
    // The URL and the key are both required before the source is read, so an incomplete reply
    // costs no transfer.
    const auto url = data_text(upload_url_reply, "uploadUrl");
    if (!url) {
        return std::unexpected(SyncError::network("Missing uploadUrl in response"));
    }
    auto key = data_text(upload_url_reply, "s3Key");
    if (!key) {
        return std::unexpected(SyncError::network("Missing s3Key in response"));
    }
    const auto content_type = data_text(upload_url_reply, "contentType");
    // Has to come before the put. Taken afterwards, the identity of a file edited during the
    // transfer would describe the edited version, and still_on_disk() would then call it the one
    // that was sent.
    source.take_identity_before_reading();
    const auto put = services::put_to_storage(
        transfer, *url, source, content_type.value_or(std::string(guessed_type)), std::move(stop));
    if (!put) {
        return std::unexpected(from_storage(put.error()));
    }
    return StoredObject{std::move(*key), std::move(*put)};
}

std::expected<ConfirmedUpload, SyncError>
upload_file_update(const services::ApiClient& api, std::string_view file_id,
                   const std::filesystem::path& path, const services::HttpClient& transfer,
                   const std::function<std::expected<void, SyncError>()>& may_confirm) {
    // A file that cannot be opened fails here, before may_confirm is asked and before any request
    // is made.
    auto source = services::UploadSource::open(path);
    if (!source) {
        return std::unexpected(SyncError::file_system(source.error()));
    }
    return upload_file_update(api, file_id, std::move(*source), transfer, may_confirm);
}

std::expected<ConfirmedUpload, SyncError>
upload_file_update(const services::ApiClient& api, std::string_view file_id,
                   services::UploadSource source, const services::HttpClient& transfer,
                   const std::function<std::expected<void, SyncError>()>& may_confirm) {
    // Derived before the transfer because it serves twice: as the fallback type for storage and as
    // the "mimeType" of the confirmation.
    const std::string mime_type = utils::guess_media_type(source.path().string());
    // Asked before any byte goes up (a colleague's save seen by then costs no transfer) and
    // again right before the confirmation (one that lands during the transfer).
    if (may_confirm) {
        if (auto allowed = may_confirm(); !allowed) {
            return std::unexpected(std::move(allowed.error()));
        }
    }
    logger().info("Uploading file update: {} ({} bytes)", file_id, source.size());
    // The body is an empty object since the file id in the request path already says which file is
    // meant.
    auto slot = api.post_json(services::paths::file_upload_url(file_id), nlohmann::json::object());
    if (!slot) {
        return std::unexpected(sync_error_from_api(std::move(slot.error())));
    }
    // The source goes in by reference, so the identity taken inside is the one read_confirmation
    // returns below.
    auto stored = transfer_to_storage(transfer, *slot, source, mime_type, api.session_stop());
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (may_confirm) {
        if (auto allowed = may_confirm(); !allowed) {
            return std::unexpected(std::move(allowed.error()));
        }
    }
    // This carries the guessed type even when the slot reply named another "contentType" for
    // storage.
    const nlohmann::json confirmation = {
        {"s3Key", stored->key}, {"size", source.size()}, {"mimeType", mime_type}};
    auto confirmed = api.post_json(services::paths::file_confirm_upload(file_id), confirmation);
    if (!confirmed) {
        return std::unexpected(sync_error_from_api(std::move(confirmed.error())));
    }
    logger().info("Successfully uploaded file update: {}", file_id);
    return read_confirmation(*confirmed, source);
}

std::expected<ConfirmedUpload, SyncError>
upload_new_file(const services::ApiClient& api, services::UploadSource& source,
                const std::string& name, const std::string& mime_type,
                const NewFilePlacement& placement, const services::HttpClient& transfer,
                const std::function<void(const services::SentContent& sent)>& before_confirm) {
    // One body serves both requests: it asks for the slot as it stands, and goes out again as the
    // confirmation once "s3Key" is added. Name, size and placement therefore cannot differ between
    // the two.
    nlohmann::json body = {{"name", name}, {"mimeType", mime_type}, {"size", source.size()}};
    // The table points at the optionals instead of copying them. With folder_id "f1" and the other
    // two empty, the body gains "folderId": "f1" and no null entries for the rest.
    const std::pair<const char*, const std::optional<std::string>*> optional_keys[] = {
        {"folderId", &placement.folder_id},
        {"contactId", &placement.contact_id},
        {"companyId", &placement.company_id},
    };
    for (const auto& [key, value] : optional_keys) {
        // One dereference reaches the optional and tests whether it is set; the second reaches its
        // text. A set but empty string would be sent.
        if (*value) {
            body[key] = **value;
        }
    }
    logger().info("Uploading new file: {} ({} bytes)", name, source.size());
    auto slot = api.post_json(services::paths::kUploadUrl, body);
    if (!slot) {
        return std::unexpected(sync_error_from_api(std::move(slot.error())));
    }
    auto stored = transfer_to_storage(transfer, *slot, source, mime_type, api.session_stop());
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    // The key is known only after the transfer, so it is absent from the slot request.
    body["s3Key"] = stored->key;
    // Runs ahead of the request so that the caller already knows what was stored if the
    // confirmation's answer never arrives.
    if (before_confirm) {
        before_confirm(stored->content);
    }
    auto confirmed = api.post_json(services::paths::kConfirmUpload, body);
    // Tested ahead of the general failure below, which would otherwise handle this refusal like
    // any other API error.
    if (!confirmed && already_confirmed(confirmed.error())) {
        // As for a lost answer: the change stays queued, and the next pull adopts the stored
        // file (sent_upload.hpp) instead of sending it again.
        logger().warn("Upload of {} was confirmed by an earlier attempt whose answer was lost",
                      name);
        return std::unexpected(SyncError::network(
            fmt::format("the upload of {} was already confirmed; its answer was lost", name)));
    }
    if (!confirmed) {
        return std::unexpected(sync_error_from_api(std::move(confirmed.error())));
    }
    logger().info("Successfully uploaded new file: {}", name);
    return read_confirmation(*confirmed, source);
}

} // namespace vantel::sync
