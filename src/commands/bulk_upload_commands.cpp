/*
 * Runs a bulk upload in three calls from the page: scan a folder, match its subfolders to
 * contacts, then execute the chosen plan. The scan result travels through the page, while the
 * scanned folder itself is also remembered in the AppState, where the execute step picks it up.
 * Two locks there guard this: a brief one around the remembered folder and one held for a whole
 * run.
 */
#include "commands/bulk_upload_commands.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "database/connection.hpp"
#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "services/bulk_match.hpp"
#include "services/bulk_upload.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::bulk_upload_commands");
}

// A failed scan leaves the previously remembered folder in place; a successful one replaces it.
CommandResult scan(const CommandContext& call, const std::string& path) {
    logger().info("Scanning directory for bulk upload: {}", path);
    auto result = services::scan_directory(path);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    {
        std::lock_guard lock(call.state->bulk_scan_folder.mutex);
        // Keeps the path as requested next to the root the scan reported. The lock covers just
        // this assignment, not the scan or the building of the answer.
        call.state->bulk_scan_folder.value = services::ScannedRoot{path, result->root};
    }
    return services::to_json(*result);
}

// Works on the scan result the page sends, not on the remembered folder, and stores nothing.
// Without the contact list there is no plan, so a failed fetch ends the call.
CommandResult match(const CommandContext& call, const ScanResult& scan_result) {
    logger().info("Matching {} folders to contacts", scan_result.folders.size());
    const auto api = call.state->api_client;
    auto contacts = services::fetch_all_contacts(*api);
    if (!contacts) {
        return std::unexpected(std::move(contacts.error()));
    }
    const auto matches = services::match_folders(scan_result, *contacts);
    return services::plan_json(matches, scan_result.root_files, *contacts);
}

CommandResult execute(const CommandContext& call, const ExecuteBulkUploadRequest& request) {
    // One run at a time: a second run would create every remote folder and upload every file
    // again.
    std::unique_lock run(call.state->bulk_run, std::try_to_lock);
    // A second call is refused at once instead of waiting. The lock is released on every way out,
    // including an exception.
    if (!run.owns_lock()) {
        return std::unexpected(std::string("A bulk upload is already running"));
    }
    // Copied out so that the folder's lock is not held during the upload. A scan made meanwhile
    // can replace the remembered folder without changing this run.
    std::optional<services::ScannedRoot> scanned_folder;
    {
        std::lock_guard lock(call.state->bulk_scan_folder.mutex);
        scanned_folder = call.state->bulk_scan_folder.value;
    }
    const auto api = call.state->api_client; // held for the length of the run
    const auto db = call.state->db;
    const auto app = call.app;
    const auto result = services::run_bulk_upload(
        *api, *db, request, scanned_folder, [&app](const services::BulkUploadProgress& progress) {
            emit_bulk_upload_progress(*app, progress);
        });
    if (!result) {
        return std::unexpected(result.error());
    }
    return services::to_json(*result);
}

} // namespace

void emit_bulk_upload_progress(framework::AppHandle& app,
                               const services::BulkUploadProgress& progress) {
    // Called from inside the upload's progress callback: an exception let out here would travel
    // into the run and could end it over a lost event.
    try {
        app.emit("bulk_upload_progress", services::to_json(progress));
    } catch (const std::exception& error) {
        logger().debug("Progress event not sent: {}", error.what());
    }
}

std::vector<CommandRow> bulk_upload_commands() {
    return {
        command("bulk_scan_directory", kState).arg<std::string>("path").body(scan),
        command("bulk_match_contacts", kState).arg<ScanResult>("scanResult").body(match),
        command("bulk_execute_upload", kAppAndState)
            .arg<ExecuteBulkUploadRequest>("request")
            .body(execute),
    };
}

} // namespace vantel::commands
