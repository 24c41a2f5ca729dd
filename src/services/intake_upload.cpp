#include "services/intake_upload.hpp"

#include <fmt/format.h>

#include "utils/media_type.hpp"

namespace vantel::services {

std::expected<IntakeUploadDone, std::string> upload_intake_file(const ApiClient& api,
                                                                const IntakeUploadRequest& upload,
                                                                const std::string& folder,
                                                                std::string_view folder_label) {
    auto file = check_intake_file(upload.file_path, folder, folder_label);
    if (!file) {
        if (file.error().kind == IntakePathError::Kind::Unreadable) {
            return std::unexpected(
                fmt::format("Failed to read file metadata: {}", file.error().text));
        }
        return std::unexpected(std::move(file.error().text));
    }
    const UploadParams params{upload.file_name, file->path.string(),
                              utils::guess_media_type(upload.file_path), file->size};
    auto uploaded = upload_file_detailed(
        api, params,
        intake_upload_target(upload.contact_id, upload.contact_type, upload.folder_id));
    if (!uploaded) {
        return std::unexpected(std::move(uploaded.error()));
    }
    return IntakeUploadDone{std::move(*file), std::move(*uploaded)};
}

} // namespace vantel::services
