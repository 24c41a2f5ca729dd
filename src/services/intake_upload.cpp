/*
 * Uploads a file from an intake folder once check_intake_file has accepted its path, and
 * separately records an upload in the local database. The upload itself writes no record; that
 * takes a call to record_intake_upload with the new id.
 */
#include "services/intake_upload.hpp"

#include <fmt/format.h>

#include "database/own_upload_activity.hpp"
#include "utils/log.hpp"
#include "utils/media_type.hpp"

namespace vantel::services {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::services::intake_upload");
}

} // namespace

std::expected<IntakeUploadDone, std::string> upload_intake_file(const ApiClient& api,
                                                                const IntakeUploadRequest& request,
                                                                const std::string& folder,
                                                                std::string_view folder_label) {
    auto file = check_intake_file(request.file_path, folder, folder_label);
    if (!file) {
        // An Unreadable error holds only the system's text and needs the prefix; a refusal is
        // already a whole message.
        if (file.error().kind == IntakePathError::Kind::Unreadable) {
            return std::unexpected(
                fmt::format("Failed to read file metadata: {}", file.error().text));
        }
        return std::unexpected(std::move(file.error().text));
    }
    // The bytes are read from the checked canonical path, not from the path as requested.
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

void record_intake_upload(database::Database& db, std::string_view file_id,
                          std::string_view file_name) {
    // A failed record is only logged, so it cannot turn a finished upload into a failure.
    if (auto recorded = database::record_own_upload(db, file_id, file_name); !recorded) {
        logger().warn("Failed to record upload activity: {}", recorded.error().to_string());
    }
}

} // namespace vantel::services
