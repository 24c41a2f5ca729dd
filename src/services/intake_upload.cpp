#include "services/intake_upload.hpp"

#include <fmt/format.h>

#include "utils/media_type.hpp"

namespace vantel::services {

std::expected<IntakeUploadDone, std::string> upload_intake_file(const ApiClient& api,
                                                                const IntakeUploadRequest& request,
                                                                const std::string& folder,
                                                                std::string_view folder_label) {
    auto file = check_intake_file(request.file_path, folder, folder_label);
    if (!file) {
        if (file.error().kind == IntakePathError::Kind::Unreadable) {
            return std::unexpected(
                fmt::format("Failed to read file metadata: {}", file.error().text));
        }
        return std::unexpected(std::move(file.error().text));
    }
    const UploadParams params{request.file_name, file->path.string(),
                              utils::guess_media_type(request.file_path), file->size};
    auto uploaded = upload_file_detailed(
        api, params,
        intake_upload_target(request.contact_id, request.contact_type, request.folder_id));
    if (!uploaded) {
        return std::unexpected(std::move(uploaded.error()));
    }
    return IntakeUploadDone{std::move(*file), std::move(*uploaded)};
}

} // namespace vantel::services
