#include "services/bulk_run.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include "database/connection.hpp"
#include "services/api_client.hpp"
#include "services/bulk_upload.hpp"
#include "utils/log.hpp"

namespace vantel::services {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::bulk_upload_commands");
}

constexpr const char* kRootFilesLabel = "Root files";
constexpr const char* kNeedsContact = "No contact assigned: assign a contact or skip this folder";

struct PlannedFolder {
    const UploadAssignment* assignment = nullptr;
    std::vector<ScannedFile> files;
};

// True when `path` resolves to an entry strictly below `folder` (both resolved).
bool lies_inside(const std::string& path, const fs::path& folder) {
    std::error_code error;
    const auto resolved = fs::canonical(path, error);
    if (error) {
        return false;
    }
    const auto relative = resolved.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

class Run {
public:
    Run(const ApiClient& api, database::Database& db, const ProgressSink& emit)
        : api_(api), db_(db), emit_(emit) {}

    BulkUploadResult execute(const ExecuteBulkUploadRequest& request,
                             const std::optional<std::string>& scanned_folder) {
        logger().info("Executing bulk upload: {} assignments, root_files={}",
                      request.assignments.size(), request.upload_root_files);
        std::optional<fs::path> root;
        if (scanned_folder) {
            std::error_code error;
            auto resolved = fs::canonical(*scanned_folder, error);
            if (!error) {
                root = std::move(resolved);
            }
        }
        for (const auto& assignment : request.assignments) {
            plan(assignment, root);
        }
        const auto root_files = request.upload_root_files
                                    ? admitted_root_files(request.root_files, scanned_folder)
                                    : std::vector<ScannedFile>{};
        for (const auto& file : root_files) {
            count_planned(file);
        }

        progress_.phase = "uploading";
        emit_(progress_);

        for (const auto& folder : planned_) {
            upload_folder(folder);
        }
        for (const auto& file : root_files) {
            upload_one(file, kRootFilesLabel, UploadTarget{}, true);
        }

        progress_.phase = "complete";
        progress_.current_folder.reset();
        progress_.current_file.reset();
        progress_.errors = result_.errors;
        emit_(progress_);
        logger().info("Bulk upload complete: {} uploaded, {} failed, {} folders created",
                      result_.files_uploaded, result_.files_failed, result_.folders_created);
        return result_;
    }

private:
    void refuse(std::string name, std::string path, std::string error) {
        result_.errors.push_back({std::move(name), std::move(path), std::move(error)});
    }

    void count_planned(const ScannedFile& file) {
        progress_.files_total += 1;
        progress_.bytes_total += file.size;
    }

    void plan(const UploadAssignment& assignment, const std::optional<fs::path>& root) {
        if (assignment.skip) {
            return;
        }
        if (!root || !lies_inside(assignment.folder_path, *root)) {
            // A folder gone since the scan reads as the scan's own failure.
            auto scan = scan_directory(assignment.folder_path);
            const auto text = scan ? fmt::format("Refused: {} is not inside the scanned folder",
                                                 assignment.folder_path)
                                   : scan.error();
            logger().error("Failed to re-scan folder {}: {}", assignment.folder_name, text);
            refuse(assignment.folder_name, assignment.folder_path, text);
            return;
        }
        if (!assignment.contact_id) {
            logger().error("Folder {} has no contact", assignment.folder_name);
            refuse(assignment.folder_name, assignment.folder_path, kNeedsContact);
            return;
        }
        auto scan = scan_directory(assignment.folder_path);
        if (!scan) {
            logger().error("Failed to re-scan folder {}: {}", assignment.folder_name, scan.error());
            refuse(assignment.folder_name, assignment.folder_path, scan.error());
            return;
        }
        PlannedFolder planned{&assignment, std::move(scan->root_files)};
        for (auto& sub : scan->folders) {
            std::move(sub.files.begin(), sub.files.end(), std::back_inserter(planned.files));
        }
        for (const auto& file : planned.files) {
            count_planned(file);
        }
        planned_.push_back(std::move(planned));
    }

    // The request's root files that a fresh scan of the scanned folder still lists.
    std::vector<ScannedFile> admitted_root_files(const std::vector<ScannedFile>& requested,
                                                 const std::optional<std::string>& folder) {
        std::set<std::string> listed;
        if (folder) {
            if (auto fresh = scan_directory(*folder)) {
                for (const auto& file : fresh->root_files) {
                    listed.insert(file.path);
                }
            }
        }
        std::vector<ScannedFile> admitted;
        for (const auto& file : requested) {
            if (listed.contains(file.path)) {
                admitted.push_back(file);
                continue;
            }
            const auto text =
                fmt::format("Refused: {} is not a file of the scanned folder", file.path);
            logger().error("Failed to upload root file {}: {}", file.name, text);
            refuse(file.name, file.path, text);
        }
        return admitted;
    }

    void upload_folder(const PlannedFolder& folder) {
        const auto& assignment = *folder.assignment;
        UploadTarget owner;
        if (assignment.contact_type == "company" || assignment.contact_type == "business") {
            owner.company_id = assignment.contact_id;
        } else {
            owner.contact_id = assignment.contact_id;
        }
        const auto created =
            api_.create_remote_folder(assignment.folder_name, owner.contact_id, owner.company_id,
                                      std::nullopt, assignment.visibility);
        if (!created) {
            const auto text =
                fmt::format("Failed to create folder: {}", created.error().to_string());
            logger().error("Failed to create folder {}: {}", assignment.folder_name, text);
            refuse(assignment.folder_name, assignment.folder_path,
                   fmt::format("Failed to create folder: {}", text));
            return;
        }
        result_.folders_created += 1;
        logger().info("Created remote folder: {} ({})", created->name, created->id);
        (void)db_.insert_completed_activity("create_folder", "folder", created->id,
                                            assignment.folder_name, "local");
        owner.folder_id = created->id;
        for (const auto& file : folder.files) {
            upload_one(file, assignment.folder_name, owner, false);
        }
    }

    void upload_one(const ScannedFile& file, const std::string& folder_label,
                    const UploadTarget& target, bool root_file) {
        progress_.current_folder = folder_label;
        progress_.current_file = file.name;
        progress_.errors = result_.errors;
        emit_(progress_);

        const UploadParams params{file.name, file.path, file.mime_type, file.size};
        auto uploaded = upload_file(api_, params, target);
        if (uploaded) {
            result_.files_uploaded += 1;
            (void)db_.insert_completed_activity("upload", "file", *uploaded, file.name, "local");
        } else {
            result_.files_failed += 1;
            if (root_file) {
                logger().error("Failed to upload root file {}: {}", file.name, uploaded.error());
            } else {
                logger().error("Failed to upload {}: {}", file.name, uploaded.error());
            }
            refuse(file.name, file.path, uploaded.error());
        }
        progress_.files_completed += 1;
        progress_.bytes_completed += file.size;
    }

    const ApiClient& api_;
    database::Database& db_;
    const ProgressSink& emit_;
    std::vector<PlannedFolder> planned_;
    BulkUploadProgress progress_;
    BulkUploadResult result_;
};

ordered_json errors_json(const std::vector<UploadError>& errors) {
    auto list = ordered_json::array();
    for (const auto& error : errors) {
        list.push_back(to_json(error));
    }
    return list;
}

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

} // namespace

BulkUploadResult run_bulk_upload(const ApiClient& api, database::Database& db,
                                 const ExecuteBulkUploadRequest& request,
                                 const std::optional<std::string>& scanned_folder,
                                 const ProgressSink& emit) {
    return Run(api, db, emit).execute(request, scanned_folder);
}

ordered_json to_json(const UploadError& error) {
    return {{"fileName", error.file_name}, {"filePath", error.file_path}, {"error", error.error}};
}

ordered_json to_json(const BulkUploadProgress& progress) {
    return {{"phase", progress.phase},
            {"currentFolder", text_or_null(progress.current_folder)},
            {"currentFile", text_or_null(progress.current_file)},
            {"filesCompleted", progress.files_completed},
            {"filesTotal", progress.files_total},
            {"bytesCompleted", progress.bytes_completed},
            {"bytesTotal", progress.bytes_total},
            {"errors", errors_json(progress.errors)}};
}

ordered_json to_json(const BulkUploadResult& result) {
    return {{"filesUploaded", result.files_uploaded},
            {"filesFailed", result.files_failed},
            {"foldersCreated", result.folders_created},
            {"errors", errors_json(result.errors)}};
}

} // namespace vantel::services
