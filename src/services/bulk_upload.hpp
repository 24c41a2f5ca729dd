#pragma once

// The intake side of the service shared by print capture, scanning and bulk upload: the one
// upload routine (upload slot, storage PUT, confirmation) and the whole contact list.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/api_records.hpp"

namespace vantel::services {

class ApiClient;
class UploadSource;

// The file to upload, as the caller found it. `size` is informative only: the bodies carry the
// number of bytes actually sent.
struct UploadParams {
    std::string file_name; // sent as "name"; named in the read failure and the success log
    std::string file_path; // the local file whose bytes are sent
    std::string mime_type; // sent as "mimeType"; the PUT's Content-Type unless the slot names one
    std::uint64_t size = 0;
};

// The owner and place of an uploaded document; an absent id is left out of both bodies, a
// present one is sent as it is (an empty text included).
struct UploadTarget {
    std::optional<std::string> folder_id;
    std::optional<std::string> contact_id;
    std::optional<std::string> company_id;
};

// The target of a print or scan upload: `contact_id` goes as the company id when `contact_type`
// is exactly "company" or "business" (case-sensitive), else as the contact id; no owner without
// a `contact_id`, whatever the type says.
UploadTarget intake_upload_target(const std::optional<std::string>& contact_id,
                                  const std::optional<std::string>& contact_type,
                                  const std::optional<std::string>& folder_id);

// What a finished upload reports besides the new id: the bytes sent, so that callers can tell
// whether the file on disk still is what went to the service.
struct UploadedFile {
    std::string id; // "unknown" when the confirmation named none
    std::uint64_t bytes_sent = 0;
};

// Runs the three-step upload of one local file: POST "/desktop/files/upload-url", one streamed
// PUT of the file to the pre-signed URL (never held whole in memory), POST
// "/desktop/files/confirm-upload". The first failure ends the call with its text; nothing is
// retried or undone. Logs only its success ("Uploaded file: {} ({})").
std::expected<UploadedFile, std::string>
upload_file_detailed(const ApiClient& api, const UploadParams& params, const UploadTarget& target);

// The same upload of a file the caller has opened already (`params.file_path` only names it).
std::expected<UploadedFile, std::string> upload_opened_file(const ApiClient& api,
                                                            const UploadParams& params,
                                                            const UploadSource& source,
                                                            const UploadTarget& target);

// As above, answering the new file's id.
std::expected<std::string, std::string>
upload_file(const ApiClient& api, const UploadParams& params, const UploadTarget& target);

// Every contact of the firm, read page by page (100 a page) in the service's order. Any failing
// page fails the whole call with "Failed to fetch contacts: {}"; nothing partial is answered.
std::expected<std::vector<Contact>, std::string> fetch_all_contacts(const ApiClient& api);

// The contact list as the front-end reads it: a compact JSON array of objects with the keys
// "_id", "firstName", "lastName", "businessName", "type" in that order, null for an absent one.
std::string serialize_contacts(const std::vector<Contact>& contacts);
// The same array as a JSON value, for command answers.
nlohmann::ordered_json contacts_json(const std::vector<Contact>& contacts);

} // namespace vantel::services
