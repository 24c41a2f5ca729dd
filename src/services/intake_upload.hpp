#pragma once

// The upload of a print or scan intake file: the file is checked against the folder its feature
// owns, then sent through the one upload routine.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/bulk_upload.hpp"
#include "services/intake_paths.hpp"

namespace vantel::services {

class ApiClient;

// What the front-end asked to upload: the file by its path, the document's name at the service,
// and its owner and folder (see intake_upload_target).
struct IntakeUpload {
    std::string file_path;
    std::string file_name;
    std::optional<std::string> contact_id;
    std::optional<std::string> contact_type;
    std::optional<std::string> folder_id;
};

// The file as it was checked before the upload, and what the upload reported.
struct IntakeUploadDone {
    IntakeFile file;
    UploadedFile uploaded;
};

// Checks `upload.file_path` against `folder` (see check_intake_file), then uploads it with the
// media type its name suggests. Errors: "Failed to read file metadata: {}" when the entry cannot
// be read, the refusal text when it is not a file of the folder, else the upload's own text.
std::expected<IntakeUploadDone, std::string> upload_intake_file(const ApiClient& api,
                                                                const IntakeUpload& upload,
                                                                const std::string& folder,
                                                                std::string_view folder_label);

} // namespace vantel::services
