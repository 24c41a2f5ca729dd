#pragma once

// The run of a reviewed bulk upload: one remote folder per assigned local folder, every file
// below it uploaded into it one at a time, optionally the chosen folder's own files without a
// folder or owner. Single failures are collected; they never stop the run.

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/bulk_scan.hpp"
#include "utils/json_decode.hpp"

namespace vantel::database {
class Database;
}

namespace vantel::services {

class ApiClient;

struct UploadAssignment {
    std::string folder_name;
    std::string folder_path;
    std::optional<std::string> contact_id;
    std::optional<std::string> contact_type;
    bool skip = false;
    std::string visibility = "internal";
};

struct ExecuteBulkUploadRequest {
    std::vector<UploadAssignment> assignments;
    std::vector<ScannedFile> root_files;
    bool upload_root_files = false;
};

inline void read_fields(utils::json_decode::Fields& f, UploadAssignment& r) {
    f.required("folderName", r.folder_name);
    f.required("folderPath", r.folder_path);
    f.optional("contactId", r.contact_id);
    f.optional("contactType", r.contact_type);
    f.required("skip", r.skip);
    f.with_default("visibility", r.visibility, std::string("internal"));
}
inline void read_fields(utils::json_decode::Fields& f, ExecuteBulkUploadRequest& r) {
    f.required("assignments", r.assignments);
    f.required("rootFiles", r.root_files);
    f.required("uploadRootFiles", r.upload_root_files);
}

struct UploadError {
    std::string file_name;
    std::string file_path;
    std::string error;
};

struct BulkUploadProgress {
    std::string phase; // "uploading" or "complete"
    std::optional<std::string> current_folder;
    std::optional<std::string> current_file;
    std::uint32_t files_completed = 0;
    std::uint32_t files_total = 0;
    std::uint64_t bytes_completed = 0;
    std::uint64_t bytes_total = 0;
    std::vector<UploadError> errors;
};

struct BulkUploadResult {
    std::uint32_t files_uploaded = 0;
    std::uint32_t files_failed = 0;
    std::uint32_t folders_created = 0;
    std::vector<UploadError> errors;
};

using ProgressSink = std::function<void(const BulkUploadProgress&)>;

// Runs `request`. Paths are taken only from inside `scanned_folder` (the folder the user's scan
// walked; none refuses every path): an assignment folder elsewhere, a root file a fresh scan of
// that folder does not list, and an assigned folder without a contact are reported as errors
// and left out. `db` receives an activity row per created folder and uploaded file. When another
// folder than the scanned one is found at its path (it was swapped for a link, say), nothing is
// run: "The folder changed since it was scanned: {path}".
std::expected<BulkUploadResult, std::string>
run_bulk_upload(const ApiClient& api, database::Database& db,
                const ExecuteBulkUploadRequest& request,
                const std::optional<ScannedRoot>& scanned_folder, const ProgressSink& emit);

nlohmann::ordered_json to_json(const UploadError& error);
nlohmann::ordered_json to_json(const BulkUploadProgress& progress);
nlohmann::ordered_json to_json(const BulkUploadResult& result);

} // namespace vantel::services
