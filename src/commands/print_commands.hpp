#pragma once

// The print capture commands: the print settings, starting and stopping the print folder watcher,
// and uploading or dismissing each PDF it announced. Only regular files directly inside the
// current print folder are uploaded or deleted; any other path is refused.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_group.hpp"
#include "lib/spawner.hpp"
#include "services/intake_upload.hpp"
#include "services/print_watcher.hpp"

namespace vantel::database {
class Database;
}
namespace vantel::framework {
class AppHandle;
}
namespace vantel::lib {
struct AppState;
}

namespace vantel::commands {

// The argument `request` of `print_upload_file`.
using PrintUploadRequest = services::IntakeUploadRequest;

// The rows of the print capture group, in registration order.
std::vector<CommandRow> print_commands();

using PrintResult = CommandResult;

// The consumer of a watcher's channel: logs and emits each record until the channel is closed
// and drained ("Print watcher event loop ended").
void print_event_loop(const std::shared_ptr<framework::AppHandle>& app,
                      const std::shared_ptr<services::DetectedPdfChannel>& receiver);

// A flag setting: on exactly for the stored texts "true" and "1"; a failed read is off.
bool get_bool_setting(database::Database& db, std::string_view key);

// Replaces whatever watcher runs by a new one on the configured print folder, with its own
// channel and event loop (run through `spawn`).
std::expected<void, std::string>
start_print_capture(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state,
                    const lib::Spawner& spawn = lib::executor_spawner());
// Stops and drops the running watcher, if any ("Print watcher stopped").
void stop_print_capture(lib::AppState& state);

// The command bodies.
PrintResult get_print_folder(lib::AppState& state);
PrintResult set_print_folder(const std::shared_ptr<framework::AppHandle>& app, lib::AppState& state,
                             const std::string& path);
PrintResult get_print_enabled(lib::AppState& state);
PrintResult set_print_enabled(const std::shared_ptr<framework::AppHandle>& app,
                              lib::AppState& state, bool enabled);
PrintResult start_print_watcher(const std::shared_ptr<framework::AppHandle>& app,
                                lib::AppState& state);
PrintResult stop_print_watcher(lib::AppState& state);
PrintResult print_upload_file(const std::shared_ptr<framework::AppHandle>& app,
                              lib::AppState& state, const PrintUploadRequest& request);
PrintResult print_dismiss_file(lib::AppState& state, const std::string& path);
// The whole contact list as a JSON array (print_fetch_contacts and scanner_fetch_contacts).
PrintResult fetch_contacts_answer(lib::AppState& state);

} // namespace vantel::commands
