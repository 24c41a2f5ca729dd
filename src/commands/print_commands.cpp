/*
 * Runs print capture: a watcher on the print folder announces PDFs through a channel, an event
 * loop passes them on to the page, and the page then has each one uploaded or dismissed. The
 * watcher sits in a slot of the application state guarded by a mutex; starting, stopping and
 * changing the folder all go through that slot. Flags and the folder path are kept as settings in
 * the database and read again when needed. Uploading and dismissing share one delete setting, and
 * both drop a PDF from the record of detected files once it is deleted.
 */
#include "commands/print_commands.hpp"

#include <filesystem>
#include <system_error>
#include <variant>

#include "database/connection.hpp"
#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/print_folder_guard.hpp"
#include "lib/print_folder_rules.hpp"
#include "lib/settings_access.hpp"
#include "services/api_client.hpp"
#include "services/bulk_upload.hpp"
#include "services/intake_paths.hpp"
#include "services/intake_upload.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

using nlohmann::ordered_json;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::print_commands");
}

// Passed to the intake checks by both upload and dismissal, so that they name the folder in the
// same way.
constexpr std::string_view kPrintFolderLabel = "print folder";

// Creates `folder` with its missing parents; the system's error text on failure.
std::expected<void, std::string> ensure_folder(const std::string& folder) {
    // The error_code overloads report trouble without throwing. If the existence check itself
    // fails it returns false, and the result of create_directories below then decides the answer.
    std::error_code error;
    if (std::filesystem::exists(folder, error)) {
        return {};
    }
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(error.message());
    }
    return {};
}

PrintResult ok_null() {
    return ordered_json(nullptr);
}

// Deletes an uploaded PDF only when it is still exactly what was announced and uploaded: the
// same size as at its announcement (when it was announced) and unchanged since the upload began.
void delete_after_upload(lib::AppState& state, const PrintUploadRequest& request,
                         const services::IntakeFile& file, std::uint64_t bytes_sent) {
    // The announced size is empty for a file the watcher never reported; then only the other two
    // checks count. Example: announced at 5000 bytes and 5000 sent, the file may go if it is
    // otherwise unchanged; announced at 5000 but 8000 sent, it was rewritten in between and is
    // kept.
    const auto announced = state.detected_pdfs->announced_size(request.file_path);
    if ((announced && *announced != bytes_sent) || file.size != bytes_sent || !file.unchanged()) {
        logger().warn("Kept PDF after upload, it changed since it was detected: {}",
                      request.file_path);
        return;
    }
    std::error_code error;
    std::filesystem::remove(file.path, error);
    if (error) {
        logger().warn("Failed to delete PDF after upload: {}", error.message());
        return;
    }
    // Only after a successful removal, so a PDF that could not be deleted stays on record. The
    // record is looked up by the path as the page gave it, while the removal used the path from
    // the intake check.
    state.detected_pdfs->forget(request.file_path);
    logger().info("Deleted PDF after upload: {}", request.file_path);
}

// The key of a PDF among the uploads in flight: one file named two ways is one key.
std::string upload_key(const std::string& path) {
    std::error_code error;
    // Resolves links and dot segments, so "in/../in/a.pdf" and "in/a.pdf" give the same key when
    // "in" is a plain folder. The last part of the path need not exist. On an error the text as
    // given is the key.
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

// Declared here because print_upload_file calls it before its definition further down.
PrintResult upload_claimed(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state,
                           const PrintUploadRequest& request);

} // namespace

void print_event_loop(const std::shared_ptr<framework::AppHandle>& app,
                      const std::shared_ptr<services::DetectedPdfChannel>& receiver) {
    while (auto pdf = receiver->recv()) {
        logger().info("Detected PDF: {} ({})", pdf->name, pdf->path);
        services::emit_print_pdf_detected(*app, *pdf);
    }
    logger().info("Print watcher event loop ended");
}

bool get_bool_setting(database::Database& db, std::string_view key) {
    const auto stored = db.get_setting_text(key);
    // Three tests in order: the read succeeded, the setting is stored, and its text matches. The
    // comparison is exact, so "True" or "yes" counts as off.
    return stored && *stored && (**stored == "true" || **stored == "1");
}

std::expected<void, std::string>
start_print_capture(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state,
                    const lib::Spawner& spawn) {
    {
        // The old watcher goes first, so a failure in any later step leaves capture off and not
        // running on the old folder. The mutex is held only around the slot, not while the folder
        // is created or the new watcher starts.
        std::lock_guard lock(state.print_watcher->mutex);
        if (state.print_watcher->value) {
            state.print_watcher->value->stop();
            state.print_watcher->value.reset();
        }
    }
    const auto folder = lib::print_folder_setting(state);
    if (auto created = ensure_folder(folder); !created) {
        return std::unexpected(fmt::format("Failed to create print folder: {}", created.error()));
    }
    auto channel = services::print_event_channel();
    services::PrintWatcher watcher(folder, state.detected_pdfs);
    // Done before start(), so that it is already in place when watching begins.
    lib::stop_watching_in_drive(watcher, state.db, app);
    // The watcher is still a local here: if it fails to start it is destroyed on return, and the
    // shared slot stays without it.
    if (auto started = watcher.start(channel); !started) {
        return std::unexpected(std::move(started.error()));
    }
    {
        std::lock_guard lock(state.print_watcher->mutex);
        // A watcher another start stored meanwhile is dropped here, which ends its stream.
        state.print_watcher->value.reset();
        state.print_watcher->value.emplace(std::move(watcher));
    }
    // The loop shares ownership of the app handle and the channel, so it can outlive this call. It
    // does not touch the slot or its mutex, and it ends when the channel closes.
    spawn([app, channel] { print_event_loop(app, channel); });
    logger().info("Print watcher started and event loop spawned");
    return {};
}

void stop_print_capture(lib::AppState& state) {
    std::lock_guard lock(state.print_watcher->mutex);
    if (state.print_watcher->value) {
        state.print_watcher->value->stop();
        state.print_watcher->value.reset();
    }
    logger().info("Print watcher stopped");
}

PrintResult get_print_folder(lib::AppState& state) {
    return ordered_json(lib::print_folder_setting(state));
}

PrintResult set_print_folder(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state,
                             const std::string& path) {
    logger().info("Setting print folder to: {}", path);
    // Validation comes before saving, so a refused path never replaces the stored one. The Drive
    // folder is passed in because the choice is checked against it.
    if (auto refused = lib::make_print_folder(path, lib::configured_drive_folder(state))) {
        return std::unexpected(std::move(*refused));
    }
    if (auto saved = state.db->set_setting("print_folder_path", path); !saved) {
        return std::unexpected(saved.error().to_string());
    }
    {
        std::unique_lock lock(state.print_watcher->mutex);
        // A watcher that is stored but no longer running counts as off, just like an empty slot.
        if (!state.print_watcher->value || !state.print_watcher->value->running()) {
            return ok_null(); // capture that is off stays off; the folder is used at the next start
        }
        // Only stopped here; start_print_capture clears the slot. The block must end first,
        // because that function locks the same mutex and would otherwise wait on its own caller.
        state.print_watcher->value->stop();
    }
    // The new path is already saved by now. If the restart fails, the page gets the error, the
    // setting keeps the new folder and capture is off.
    if (auto started = start_print_capture(app, state); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return ok_null();
}

PrintResult get_print_enabled(lib::AppState& state) {
    return ordered_json(get_bool_setting(*state.db, "print_enabled"));
}

PrintResult set_print_enabled(const std::shared_ptr<framework::AppHandle>& app,
                              lib::AppState& state, bool enabled) {
    const char* text = enabled ? "true" : "false";
    logger().info("Setting print enabled to: {}", text);
    // Saved before the watcher is touched: a failed save leaves capture as it was, while a failed
    // start further down leaves the setting at "true".
    if (auto saved = state.db->set_setting("print_enabled", text); !saved) {
        return std::unexpected(saved.error().to_string());
    }
    if (!enabled) {
        stop_print_capture(state);
        return ok_null();
    }
    if (auto started = start_print_capture(app, state); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return ok_null();
}

// Starts capture without changing the print_enabled setting, unlike set_print_enabled;
// stop_print_watcher likewise leaves the setting alone.
PrintResult start_print_watcher(const std::shared_ptr<framework::AppHandle>& app,
                                lib::AppState& state) {
    if (auto started = start_print_capture(app, state); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return ok_null();
}

PrintResult stop_print_watcher(lib::AppState& state) {
    stop_print_capture(state);
    return ok_null();
}

PrintResult print_upload_file(const std::shared_ptr<framework::AppHandle>& app,
                              lib::AppState& state, const PrintUploadRequest& request) {
    logger().info("Print upload file: {}", request.file_name);
    // One upload per PDF: a second call for the file while one runs is handed that one's answer.
    const auto uploads = state.print_uploads;
    // Yields either the finished answer of another call for the same PDF or a claim, which makes
    // this call the one that uploads.
    auto turn = uploads->claim_or_wait(upload_key(request.file_path));
    if (auto* shared = std::get_if<lib::PrintUploadAnswer>(&turn)) {
        return *shared;
    }
    auto& claim = std::get<sync::InFlightFiles<lib::PrintUploadAnswer>::Claim>(turn);
    auto answer = upload_claimed(app, state, request);
    // Failures are published too, so the calls waiting on this key get the same error text and do
    // not start uploads of their own.
    claim.publish(answer);
    return answer;
}

namespace {

PrintResult upload_claimed(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state,
                           const PrintUploadRequest& request) {
    const auto api = state.api_client; // held for the length of the call
    auto done = services::upload_intake_file(*api, request, lib::print_folder_setting(state),
                                             kPrintFolderLabel);
    // A failed upload ends here, before anything is recorded, deleted or announced, so the PDF
    // stays in the folder for another try.
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    const auto& uploaded = done->uploaded;
    services::record_intake_upload(*state.db, uploaded.id, request.file_name);
    // Deletion comes after the upload has been recorded, and its failure is only logged: the page
    // is still told that the upload succeeded.
    if (get_bool_setting(*state.db, "print_delete_after_upload")) {
        delete_after_upload(state, request, done->file, uploaded.bytes_sent);
    }
    ordered_json event;
    event["fileId"] = uploaded.id;
    event["fileName"] = request.file_name;
    // Emitted by the call that holds the claim, so calls that merely waited for its answer do not
    // repeat the event.
    app->emit("print_upload_complete", event);
    ordered_json answer;
    answer["fileId"] = uploaded.id;
    answer["success"] = true;
    return answer;
}

} // namespace

PrintResult print_dismiss_file(lib::AppState& state, const std::string& path) {
    logger().info("Dismissing print file: {}", path);
    auto file =
        services::check_intake_file(path, lib::print_folder_setting(state), kPrintFolderLabel);
    // A refused path and a missing file are errors whatever the delete setting says. Other
    // failures of the check matter only if the file is to be deleted, and even then they are
    // logged and the dismissal succeeds.
    if (!file && file.error().kind == services::IntakePathError::Kind::Refused) {
        return std::unexpected(std::move(file.error().text));
    }
    if (!file && file.error().missing()) {
        return std::unexpected(services::intake_refusal_text(path, kPrintFolderLabel));
    }
    if (!get_bool_setting(*state.db, "print_delete_after_upload")) {
        return ok_null(); // the file stays where it is
    }
    if (!file) {
        logger().warn("Failed to delete dismissed PDF: {}", file.error().text);
        return ok_null();
    }
    std::error_code error;
    // Removing a file that has vanished since the check is not an error for
    // std::filesystem::remove, so its record is dropped in that case too.
    std::filesystem::remove(file->path, error);
    if (error) {
        logger().warn("Failed to delete dismissed PDF: {}", error.message());
    } else {
        state.detected_pdfs->forget(path);
    }
    return ok_null();
}

PrintResult fetch_contacts_answer(lib::AppState& state) {
    const auto api = state.api_client;
    auto contacts = services::fetch_all_contacts(*api);
    if (!contacts) {
        return std::unexpected(std::move(contacts.error()));
    }
    return services::contacts_json(*contacts);
}

// The commands that may start a watcher or emit an event ask for the app handle as well as the
// state; the others need the state alone. A body that begins to use call.app needs kAppAndState in
// its row.
std::vector<CommandRow> print_commands() {
    return {
        command("get_print_folder", kState).body([](const CommandContext& call) {
            return get_print_folder(*call.state);
        }),
        command("set_print_folder", kAppAndState)
            .arg<std::string>("path")
            .body([](const CommandContext& call, const std::string& path) {
                return set_print_folder(call.app, *call.state, path);
            }),
        command("get_print_enabled", kState).body([](const CommandContext& call) {
            return get_print_enabled(*call.state);
        }),
        command("set_print_enabled", kAppAndState)
            .arg<bool>("enabled")
            .body([](const CommandContext& call, bool enabled) {
                return set_print_enabled(call.app, *call.state, enabled);
            }),
        command("print_upload_file", kAppAndState)
            .arg<PrintUploadRequest>("request")
            .body([](const CommandContext& call, const PrintUploadRequest& request) {
                return print_upload_file(call.app, *call.state, request);
            }),
        command("print_fetch_contacts", kState).body([](const CommandContext& call) {
            return fetch_contacts_answer(*call.state);
        }),
        command("print_dismiss_file", kState)
            .arg<std::string>("path")
            .body([](const CommandContext& call, const std::string& path) {
                return print_dismiss_file(*call.state, path);
            }),
        command("start_print_watcher", kAppAndState).body([](const CommandContext& call) {
            return start_print_watcher(call.app, *call.state);
        }),
        command("stop_print_watcher", kState).body([](const CommandContext& call) {
            return stop_print_watcher(*call.state);
        }),
    };
}

} // namespace vantel::commands
