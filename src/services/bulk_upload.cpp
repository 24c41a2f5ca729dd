/*
 * Carries one local file through upload slot, storage PUT and confirmation, and gathers the paged
 * contact list for the front-end. Each upload function hands on to the next: upload_file to
 * upload_file_detailed, which opens the source, and that to upload_opened_file, which talks to the
 * service. The slot's reply steers the rest, since its URL receives the bytes and its key goes
 * into the confirmation. No state is kept between calls, and failures travel back as text in
 * std::expected.
 */
#include "services/bulk_upload.hpp"

#include <nlohmann/json.hpp>

#include "services/api_client.hpp"
#include "services/storage_transfer.hpp"
#include "utils/log.hpp"

namespace vantel::services {

namespace {

using nlohmann::json;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::services::bulk_upload");
}

// Both the page size asked for and the mark of a short page in fetch_all_contacts; the two uses
// must stay equal, or a full page could be taken for the last one.
constexpr std::uint32_t kContactsPageLimit = 100;

// The upload-url body; the confirmation adds "s3Key". Plain json keeps the keys sorted.
json upload_body(const UploadParams& params, const UploadTarget& target, std::uint64_t size) {
    // Each inner pair starts with a string, which makes nlohmann build an object here instead of
    // an array.
    json body{{"mimeType", params.mime_type}, {"name", params.file_name}, {"size", size}};
    if (target.company_id) {
        body["companyId"] = *target.company_id;
    }
    if (target.contact_id) {
        body["contactId"] = *target.contact_id;
    }
    if (target.folder_id) {
        body["folderId"] = *target.folder_id;
    }
    return body;
}

// A member of the reply's "data" object when it is a string.
std::optional<std::string> data_text(const json& reply, const char* key) {
    // find() on a json value that is not an object answers end(), so a reply that is an array or
    // null ends as nullopt too.
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) {
        return std::nullopt;
    }
    const auto member = data->find(key);
    // A null or numeric member counts as absent; get<std::string>() would throw on it.
    if (member == data->end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

} // namespace

UploadTarget intake_upload_target(const std::optional<std::string>& contact_id,
                                  const std::optional<std::string>& contact_type,
                                  const std::optional<std::string>& folder_id) {
    // Filled by position: folder, contact, company. All three have the same type, so reordering
    // the struct's fields would still compile and send ids under the wrong keys.
    UploadTarget target{folder_id, std::nullopt, std::nullopt};
    if (contact_id) {
        // An absent type compares unequal to both words and so means a contact. For example, id
        // "c1" with "company" sets company_id, while "Company" sets contact_id.
        const bool company = contact_type == "company" || contact_type == "business";
        (company ? target.company_id : target.contact_id) = contact_id;
    }
    return target;
}

std::expected<UploadedFile, std::string>
upload_file_detailed(const ApiClient& api, const UploadParams& params, const UploadTarget& target) {
    // 1. Open the file and take its length; the bytes are streamed in step 5, never held whole.
    auto source = UploadSource::open(params.file_path);
    if (!source) {
        return std::unexpected(
            fmt::format("Failed to read file {}: {}", params.file_name, source.error()));
    }
    return upload_opened_file(api, params, *source, target);
}

std::expected<UploadedFile, std::string> upload_opened_file(const ApiClient& api,
                                                            const UploadParams& params,
                                                            const UploadSource& source,
                                                            const UploadTarget& target) {
    // Read once, so that both bodies and bytes_sent carry the same number.
    const auto size = source.size();

    // 2.-3. The upload slot.
    const auto slot = api.post_json(paths::kUploadUrl, upload_body(params, target, size));
    if (!slot) {
        return std::unexpected(
            fmt::format("Failed to get upload URL: {}", slot.error().to_string()));
    }
    const auto upload_url = data_text(*slot, "uploadUrl");
    if (!upload_url) {
        return std::unexpected(std::string("Missing uploadUrl in response"));
    }
    const auto storage_key = data_text(*slot, "s3Key");
    if (!storage_key) {
        return std::unexpected(std::string("Missing s3Key in response"));
    }
    // A pre-signed URL can be bound to a content type, so the slot's answer wins over the
    // caller's.
    const auto content_type = data_text(*slot, "contentType").value_or(params.mime_type);

    // 4.-5. The streamed PUT; the pre-signed URL is its only credential.
    if (auto put = put_to_storage(build_transfer_client(), *upload_url, source, content_type);
        !put) {
        // A Status error's text goes out as it is; the other kinds get the prefix below.
        if (put.error().kind == StorageError::Kind::Status) {
            return std::unexpected(std::move(put.error().text));
        }
        return std::unexpected(fmt::format("S3 upload failed: {}", put.error().text));
    }

    // 6.-7. The confirmation creates the file record.
    auto confirm_body = upload_body(params, target, size);
    confirm_body["s3Key"] = *storage_key;
    // Sent only after the PUT succeeded, so the service is never asked to record a file whose
    // upload failed.
    const auto confirmed = api.post_json(paths::kConfirmUpload, confirm_body);
    if (!confirmed) {
        return std::unexpected(
            fmt::format("Failed to confirm upload: {}", confirmed.error().to_string()));
    }
    // The service has accepted the file by now, so a reply without an id still counts as success.
    UploadedFile uploaded{data_text(*confirmed, "_id").value_or("unknown"), size};
    logger().info("Uploaded file: {} ({})", params.file_name, uploaded.id);
    return uploaded;
}

std::expected<std::string, std::string>
upload_file(const ApiClient& api, const UploadParams& params, const UploadTarget& target) {
    auto uploaded = upload_file_detailed(api, params, target);
    if (!uploaded) {
        return std::unexpected(std::move(uploaded.error()));
    }
    return std::move(uploaded->id);
}

std::expected<std::vector<Contact>, std::string> fetch_all_contacts(const ApiClient& api) {
    std::vector<Contact> contacts;
    // Pages count from 1. With a total of 250 the pages bring 100, 100 and 50; with 200 the second
    // page reaches the total and no empty third one is requested.
    for (std::uint32_t page = 1;; ++page) {
        auto fetched = api.get_contacts_page(page, kContactsPageLimit);
        if (!fetched) {
            return std::unexpected(
                fmt::format("Failed to fetch contacts: {}", fetched.error().to_string()));
        }
        const auto on_page = fetched->contacts.size();
        std::move(fetched->contacts.begin(), fetched->contacts.end(), std::back_inserter(contacts));
        // A short page or a count that reached the total ends the list; every page that goes on
        // adds 100 contacts, so the total bounds the number of pages.
        if (contacts.size() >= fetched->total || on_page < kContactsPageLimit) {
            break;
        }
    }
    logger().info("Fetched {} contacts total", contacts.size());
    return contacts;
}

nlohmann::ordered_json contacts_json(const std::vector<Contact>& contacts) {
    const auto text_or_null = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    // An explicit array makes an empty list come out as [] and not as null.
    auto list = nlohmann::ordered_json::array();
    for (const auto& contact : contacts) {
        nlohmann::ordered_json entry;
        entry["_id"] = contact.id;
        entry["firstName"] = text_or_null(contact.first_name);
        entry["lastName"] = text_or_null(contact.last_name);
        entry["businessName"] = text_or_null(contact.business_name);
        entry["type"] = text_or_null(contact.type);
        list.push_back(std::move(entry));
    }
    return list;
}

std::string serialize_contacts(const std::vector<Contact>& contacts) {
    // dump() throws on text that is not valid UTF-8, so the contacts' strings must be valid.
    return contacts_json(contacts).dump();
}

} // namespace vantel::services
