/*
 * Carries out a bulk upload in two stages. Planning opens and re-scans each assigned folder below
 * the scanned root and checks the root files against a fresh listing, which fixes the totals
 * before the first progress event. Uploading then creates one remote folder per planned folder and
 * sends its files one by one, followed by the root files. Run holds the state both stages share:
 * the open root, the plan, the progress and the result. Failures of single folders or files are
 * added to the result's errors and the run goes on.
 */
#include "services/bulk_run.hpp"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "database/connection.hpp"
#include "database/own_upload_activity.hpp"
#include "services/api_client.hpp"
#include "services/bulk_upload.hpp"
#include "services/storage_transfer.hpp"
#include "utils/log.hpp"
#include "utils/lossy_utf8.hpp"
#include "utils/open_beneath.hpp"

namespace vantel::services {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::bulk_upload_commands");
}

constexpr const char* kRootFilesLabel = "Root files";
constexpr const char* kNeedsContact = "No contact assigned: assign a contact or skip this folder";

// A folder that passed planning, with the files of its whole tree in one flat list.
struct PlannedFolder {
    // Points into the request, which has to stay alive and unchanged until the run ends.
    const UploadAssignment* assignment = nullptr;
    std::vector<ScannedFile> files;
};

// `path` relative to `folder` when it lies strictly below it, written as given (".." refused).
std::optional<fs::path> relative_below(const std::string& path, const std::string& folder) {
    // Works on the text of the paths and does not touch the disk. With folder "/a/c",
    // "/a/b/../c/d" gives "d", "/a/x" gives "../x" and is refused, and the folder itself gives "."
    // and is refused.
    const auto relative =
        fs::path(path).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        return std::nullopt;
    }
    return relative;
}

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Serves a single execute call: the plan, progress and result start empty and are never reset.
class Run {
public:
    Run(const ApiClient& api, database::Database& db, const ProgressSink& emit)
        : api_(api), db_(db), emit_(emit) {}

    // Returns an error only when the folder at the scanned path is not the one that was scanned.
    // Other failures end up in the errors of a normal result.
    std::expected<BulkUploadResult, std::string>
    execute(const ExecuteBulkUploadRequest& request,
            const std::optional<ScannedRoot>& scanned_folder) {
        logger().info("Executing bulk upload: {} assignments, root_files={}",
                      request.assignments.size(), request.upload_root_files);
        // Every folder and file of the run is opened below this one, never through a link.
        if (scanned_folder) {
            // If the folder cannot be opened, the run still continues with root_ unset. The
            // assignments that are not skipped and the requested root files are then refused one
            // by one.
            if (auto opened = utils::open_folder(scanned_folder->path)) {
                // A failed identity lookup also compares unequal here, so a folder that cannot be
                // identified is refused like a changed one.
                if (identity_of(opened->get()) != scanned_folder->identity) {
                    const auto text = fmt::format("The folder changed since it was scanned: {}",
                                                  utils::lossy_utf8(scanned_folder->path));
                    logger().error("{}", text);
                    return std::unexpected(text);
                }
                root_ = std::move(*opened);
                root_text_ = scanned_folder->path;
            }
        }
        // The whole plan is made before anything is uploaded, so that files_total and bytes_total
        // are final when the first event goes out.
        for (const auto& assignment : request.assignments) {
            plan(assignment);
        }
        const auto root_files = request.upload_root_files ? admitted_root_files(request.root_files)
                                                          : std::vector<ScannedFile>{};
        for (const auto& file : root_files) {
            count_planned(file);
        }

        progress_.phase = "uploading";
        emit_(progress_);

        for (const auto& folder : planned_) {
            upload_folder(folder);
        }
        // The empty target means that root files are sent without a folder, contact or company.
        for (const auto& file : root_files) {
            upload_one(file, kRootFilesLabel, UploadTarget{}, true);
        }

        // The last event names no current file and carries the complete error list, including the
        // failure of the last file.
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
    // Adds to the result's errors alone; files_failed is raised separately by upload_one, so
    // refusals made while planning do not count as failed files.
    void refuse(std::string name, std::string path, std::string error) {
        result_.errors.push_back({std::move(name), std::move(path), std::move(error)});
    }

    void count_planned(const ScannedFile& file) {
        progress_.files_total += 1;
        progress_.bytes_total += file.size;
    }

    void refuse_folder(const UploadAssignment& assignment, const std::string& text) {
        logger().error("Failed to re-scan folder {}: {}", assignment.folder_name, text);
        refuse(assignment.folder_name, assignment.folder_path, text);
    }

    // The assignment's folder, opened below the scanned folder without following links; or
    // the refusal's text. A folder gone since the scan reads as the scan's own failure.
    std::expected<std::pair<utils::OwnedFd, fs::path>, std::string>
    open_assigned(const UploadAssignment& assignment) {
        const auto outside = [&] {
            return std::unexpected(fmt::format("Refused: {} is not inside the scanned folder",
                                               assignment.folder_path));
        };
        // Without an open root there is no relative path, which leads to the same refusal as a
        // path outside it.
        const auto relative =
            root_ ? relative_below(assignment.folder_path, root_text_) : std::nullopt;
        if (!relative) {
            // The disk is asked only to choose the message: a path that is no longer a directory
            // reads differently from one that lies elsewhere. The error_code overload keeps a
            // failed check from throwing.
            std::error_code error;
            if (!fs::is_directory(assignment.folder_path, error)) {
                return std::unexpected(fmt::format("Path is not a directory: {}",
                                                   utils::lossy_utf8(assignment.folder_path)));
            }
            return outside();
        }
        // This takes the name out of folder_names_, so it should run once per assignment: a second
        // call would get the next folder with the same shown name.
        const auto real = by_real_name(*relative);
        auto folder = utils::open_beneath(root_.get(), real, O_RDONLY | O_DIRECTORY);
        if (!folder) {
            switch (folder.error()) {
            case ELOOP:
            case EXDEV:
                return outside();
            case ENOENT:
            case ENOTDIR: {
                // A link on the way also fails as "not a folder" when the path still reaches one.
                std::error_code error;
                if (fs::is_directory(assignment.folder_path, error)) {
                    return outside();
                }
                return std::unexpected(fmt::format("Path is not a directory: {}",
                                                   utils::lossy_utf8(assignment.folder_path)));
            }
            default:
                return std::unexpected(
                    fmt::format("Failed to read directory: {}", errno_text(folder.error())));
            }
        }
        // The real relative path is returned with the descriptor because plan needs it to build
        // file paths that start at the root.
        return std::pair{std::move(*folder), real};
    }

    // `relative` with its first folder named by its real name: the page was shown each name
    // with invalid UTF-8 bytes as U+FFFD. Names that differ only in invalid bytes share one shown
    // name: each assignment of that name takes the next such folder, so none is run twice.
    fs::path by_real_name(const fs::path& relative) {
        // The listing is made once, on first use. The map is created before listing, so a failed
        // listing leaves it empty and is not tried again; names are then used as given.
        if (!folder_names_) {
            folder_names_.emplace();
            if (auto listed = list_top_level_folders(root_.get())) {
                for (auto& name : *listed) {
                    auto shown = utils::lossy_utf8(name);
                    folder_names_->emplace(std::move(shown), std::move(name));
                }
            }
        }
        // relative_below has already refused empty paths, so there is a first part to read.
        const auto found = folder_names_->find(relative.begin()->string());
        if (found == folder_names_->end()) {
            return relative;
        }
        fs::path real(found->second);
        folder_names_->erase(found);
        // Only the first part is translated; deeper parts are appended as the assignment gave
        // them.
        for (auto part = std::next(relative.begin()); part != relative.end(); ++part) {
            real /= *part;
        }
        return real;
    }

    // The checks run in a fixed order: a skipped assignment leaves no error, and a folder that
    // cannot be opened is reported as such even when its contact is missing too.
    void plan(const UploadAssignment& assignment) {
        if (assignment.skip) {
            return;
        }
        auto folder = open_assigned(assignment);
        if (!folder) {
            refuse_folder(assignment, folder.error());
            return;
        }
        if (!assignment.contact_id) {
            logger().error("Folder {} has no contact", assignment.folder_name);
            refuse(assignment.folder_name, assignment.folder_path, kNeedsContact);
            return;
        }
        // The folder is scanned again, so the upload follows what is on disk now rather than what
        // the page was shown. The file limit applies to each assigned folder separately.
        auto scan =
            scan_open_directory(folder->first.get(), assignment.folder_path, kMaxScannedFiles);
        if (!scan) {
            refuse_folder(assignment, scan.error());
            return;
        }
        // The tree is flattened: "a.pdf" and "2023/b.pdf" below the assigned folder both go into
        // the same remote folder.
        PlannedFolder planned{&assignment, std::move(scan->root_files)};
        for (auto& sub : scan->folders) {
            std::move(sub.files.begin(), sub.files.end(), std::back_inserter(planned.files));
        }
        for (auto& file : planned.files) {
            // The scan gives paths relative to the assigned folder, while open_scanned starts at
            // the root. For the folder "Acme", "2023/b.pdf" becomes "Acme/2023/b.pdf".
            file.relative_path = (folder->second / file.relative_path).native();
            count_planned(file);
        }
        planned_.push_back(std::move(planned));
    }

    // The request's root files that a fresh listing of the scanned folder still holds, each
    // with its real name. Names that differ only in invalid bytes share one displayed path:
    // each request for that path takes the next such file, so none is read twice.
    std::vector<ScannedFile> admitted_root_files(const std::vector<ScannedFile>& requested) {
        std::multimap<std::string, ScannedFile> listed;
        if (root_) {
            // The root's path is made displayable in the same way as in scan_directory; otherwise
            // the listed paths would not equal those in the request. If listing fails, the map
            // stays empty and each requested file is refused.
            if (auto fresh = list_top_level_files(root_.get(), utils::lossy_utf8(root_text_))) {
                for (auto& file : *fresh) {
                    auto key = file.path;
                    listed.emplace(std::move(key), std::move(file));
                }
            }
        }
        std::vector<ScannedFile> admitted;
        for (const auto& file : requested) {
            if (const auto found = listed.find(file.path); found != listed.end()) {
                // Name, path, size and type come from the request; the real relative path comes
                // from the fresh listing, so a value sent with the request is never opened.
                auto taken = file;
                taken.relative_path = std::move(found->second.relative_path);
                listed.erase(found);
                admitted.push_back(std::move(taken));
                continue;
            }
            // A refused root file is reported as an error but does not enter the totals.
            const auto text =
                fmt::format("Refused: {} is not a file of the scanned folder", file.path);
            logger().error("Failed to upload root file {}: {}", file.name, text);
            refuse(file.name, file.path, text);
        }
        return admitted;
    }

    // Opens the file below the scanned folder by its real name, following no link; a folder
    // on the way or the file itself that changed kind since the scan is not read.
    std::expected<UploadSource, std::string> open_scanned(const ScannedFile& file) const {
        // O_NONBLOCK keeps the open from hanging if a named pipe has taken the file's place since
        // the scan.
        auto fd = utils::open_beneath(root_.get(), file.relative_path, O_RDONLY | O_NONBLOCK);
        if (!fd) {
            const int code = fd.error();
            if (code == ELOOP || code == ENOTDIR || code == EXDEV) {
                return std::unexpected(fmt::format(
                    "Failed to read file {}: {} changed since the scan", file.name, file.path));
            }
            return std::unexpected(
                fmt::format("Failed to read file {}: {}", file.name, errno_text(code)));
        }
        // release() gives up the descriptor, so from here on closing it is the source's duty and
        // not that of `fd`.
        auto source = UploadSource::adopt(fd->release(), file.path);
        if (!source) {
            return std::unexpected(
                fmt::format("Failed to read file {}: {}", file.name, source.error()));
        }
        return source;
    }

    // Creates the remote folder first, because each file needs its id as target. If that fails,
    // one error is recorded for the folder and none of its files is tried.
    void upload_folder(const PlannedFolder& folder) {
        const auto& assignment = *folder.assignment;
        UploadTarget owner;
        // A missing or different contact type makes the id a contact's; exactly one of the two
        // owner fields is set.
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
        // The activity row that follows is a side record: its result is dropped, so a reported
        // database failure does not stop the upload.
        logger().info("Created remote folder: {} ({})", created->name, created->id);
        (void)db_.insert_completed_activity("create_folder", "folder", created->id,
                                            assignment.folder_name, "local");
        owner.folder_id = created->id;
        for (const auto& file : folder.files) {
            upload_one(file, assignment.folder_name, owner, false);
        }
    }

    // The event goes out before the file is sent, and the counters rise afterwards. With three
    // files the events sent from here show 0, 1 and 2 completed, and the final one shows 3.
    void upload_one(const ScannedFile& file, const std::string& folder_label,
                    const UploadTarget& target, bool root_file) {
        progress_.current_folder = folder_label;
        progress_.current_file = file.name;
        // Errors are copied at each event, which is how refusals from planning and earlier
        // failures reach the sink while the run is still going.
        progress_.errors = result_.errors;
        emit_(progress_);

        const UploadParams params{file.name, file.path, file.mime_type, file.size};
        auto source = open_scanned(file);
        // A file that cannot be opened skips the upload, and its text takes the same failure path
        // as an upload error.
        auto uploaded = source ? upload_opened_file(api_, params, *source, target)
                               : std::unexpected(std::move(source.error()));
        if (uploaded) {
            result_.files_uploaded += 1;
            (void)database::record_own_upload(db_, uploaded->id, file.name);
        } else {
            result_.files_failed += 1;
            if (root_file) {
                logger().error("Failed to upload root file {}: {}", file.name, uploaded.error());
            } else {
                logger().error("Failed to upload {}: {}", file.name, uploaded.error());
            }
            refuse(file.name, file.path, uploaded.error());
        }
        // A failed file counts as completed too, with its planned size, so that progress moves on
        // after a failure.
        progress_.files_completed += 1;
        progress_.bytes_completed += file.size;
    }

    // The client, database and sink are borrowed and must outlive the run.
    const ApiClient& api_;
    database::Database& db_;
    const ProgressSink& emit_;
    // Stays unset when no scanned folder was given or it could not be opened; code that lists or
    // resolves paths tests it first. root_text_ is set together with it.
    utils::OwnedFd root_;
    std::string root_text_;
    std::vector<PlannedFolder> planned_;
    // The scanned folder's subfolders not yet taken by an assignment: shown name -> real name.
    std::optional<std::multimap<std::string, std::string>> folder_names_;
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

// Writes null for a missing text, so the key is present in each event.
ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

} // namespace

std::expected<BulkUploadResult, std::string>
run_bulk_upload(const ApiClient& api, database::Database& db,
                const ExecuteBulkUploadRequest& request,
                const std::optional<ScannedRoot>& scanned_folder, const ProgressSink& emit) {
    // A fresh Run for each call keeps counters, errors and taken folder names from carrying over.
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
