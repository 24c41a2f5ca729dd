#pragma once

// The upload of a print or scan intake file: the file is checked against the folder its feature
// owns, then sent through the one upload routine.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/bulk_upload.hpp"
#include "services/intake_paths.hpp"
#include "utils/json_decode.hpp"

namespace vantel::database {
class Database;
}

namespace vantel::services {

class ApiClient;

// The request of a print or scan upload, as the front-end sends it: the file by its path, the
// document's name at the service, and its owner and folder (see intake_upload_target).
struct IntakeUploadRequest {
    std::string file_path;                   // "filePath"
    std::string file_name;                   // "fileName"
    std::optional<std::string> contact_id;   // "contactId"
    std::optional<std::string> contact_type; // "contactType": "company"/"business" is a company
    std::optional<std::string> folder_id;    // "folderId"
};
inline void read_fields(utils::json_decode::Fields& f, IntakeUploadRequest& r) {
    f.required("filePath", r.file_path);
    f.required("fileName", r.file_name);
    f.optional("contactId", r.contact_id);
    f.optional("contactType", r.contact_type);
    f.optional("folderId", r.folder_id);
}

// The file as it was checked before the upload, and what the upload reported.
struct IntakeUploadDone {
    IntakeFile file;
    UploadedFile uploaded;
};

// Checks `request.file_path` against `folder` (see check_intake_file), then uploads it with the
// media type its name suggests. Errors: "Failed to read file metadata: {}" when the entry cannot
// be read, the refusal text when it is not a file of the folder, else the upload's own text.
std::expected<IntakeUploadDone, std::string> upload_intake_file(const ApiClient& api,
                                                                const IntakeUploadRequest& request,
                                                                const std::string& folder,
                                                                std::string_view folder_label);

// Adds this device's upload to the activity history under the id the service gave the file, so
// the file is known as this device's own when the sync brings it back. A failure is logged.
void record_intake_upload(database::Database& db, std::string_view file_id,
                          std::string_view file_name);

} // namespace vantel::services
