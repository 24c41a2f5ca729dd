/*
 * Answers the front-end's scanner commands. Device lists and scans go through with_scanner, which
 * hands the request to the scanner thread and turns its result or error text into the command's
 * answer. Scan settings are kept as three text rows in the settings table, and the resolution is
 * checked when it is read, not when it is saved. A scan is written to the scans folder under the
 * application data directory, and the upload command takes the same folder, records the upload and
 * then removes the local file. The table at the end binds command names and argument names to
 * these functions.
 */
#include "commands/scanner_commands.hpp"

#include <charconv>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "lib/app_state.hpp"
#include "services/api_client.hpp"
#include "services/bulk_upload.hpp"
#include "services/intake_upload.hpp"
#include "services/scanner/scanner_quit.hpp"
#include "services/scanner/scanner_thread.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

using nlohmann::ordered_json;
namespace scanner = services::scanner;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::scanner_commands");
}

constexpr std::string_view kScansFolderLabel = "scans folder";

std::filesystem::path scans_folder(const lib::AppState& state) {
    return scanner::scans_folder(state.app_data_dir);
}

// Runs `exchange` with a copy of the scanner thread's sending end. The slot's lock is held only
// to take the copy: the scanner thread orders the requests itself (scans one after the other,
// the device list answered at once, also while a scan runs), so a list asked for during a
// two-minute scan is never held behind it.
template <class Exchange> CommandResult with_scanner(lib::AppState& state, Exchange exchange) {
    // Stays empty when the slot holds no sender; the caller then gets an error text and `exchange`
    // is not run.
    std::optional<scanner::ScannerSender> sender;
    {
        auto slot = state.scanner_sender;
        std::lock_guard lock(slot->mutex);
        sender = slot->value;
    }
    if (!sender) {
        return std::unexpected(std::string("Scanner service not available"));
    }
    return exchange(*sender);
}

} // namespace

// Plain text such as "600" gives 600. Because only the low 32 bits count, "4294967596" (2^32 +
// 300) gives 300, while "-1" becomes 4294967295, is out of range and falls back to the default.
std::uint32_t parse_stored_dpi(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) {
        return scanner::kDefaultDpi;
    }
    std::string_view text = *stored;
    // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand. The
    // check after it refuses a lone "+" and a double sign: without it "+-5" would be read as -5.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') {
            return scanner::kDefaultDpi;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is no digit, so the end must be compared too:
    // "300dpi" reads 300 but leaves "dpi" and is refused. A number beyond 64 bits arrives here as
    // an error code.
    if (error != std::errc() || end != text.data() + text.size()) {
        return scanner::kDefaultDpi;
    }
    const auto dpi = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
    return scanner::dpi_in_range(dpi) ? dpi : scanner::kDefaultDpi;
}

CommandResult scanner_list_devices(lib::AppState& state) {
    return with_scanner(state, [](const scanner::ScannerSender& sender) -> CommandResult {
        auto devices = scanner::request_devices(sender);
        if (!devices) {
            return std::unexpected(std::move(devices.error()));
        }
        // Made an array explicitly, so that no devices gives [] and not null.
        ordered_json list = ordered_json::array();
        for (const auto& device : *devices) {
            list.push_back(scanner::to_json(device));
        }
        return list;
    });
}

CommandResult scanner_scan_document(lib::AppState& state, const ScanRequest& request) {
    const auto output_dir = scans_folder(state);
    // Capturing by reference is sound because with_scanner runs the lambda before it returns,
    // while `request` and `output_dir` still live.
    return with_scanner(state, [&](const scanner::ScannerSender& sender) -> CommandResult {
        auto output =
            scanner::request_scan(sender, request.device_id, request.settings, output_dir);
        if (!output) {
            return std::unexpected(std::move(output.error()));
        }
        return scanner::to_json(*output);
    });
}

// Does not report a failed read of the resolution: it is treated like an absent row and gives the
// default.
CommandResult scanner_get_settings(database::Database& db) {
    auto stored = db.get_setting_text(database::setting_keys::kScannerDpi);
    const auto dpi = parse_stored_dpi(stored ? *stored : std::nullopt);
    ordered_json answer;
    answer["dpi"] = dpi;
    answer["colorMode"] = db.get_setting_or(database::setting_keys::kScannerColorMode, "color");
    answer["paperSize"] = db.get_setting_or(database::setting_keys::kScannerPaperSize, "letter");
    return answer;
}

CommandResult scanner_save_settings(database::Database& db, const ScanSettings& settings) {
    const std::pair<std::string_view, std::string> rows[] = {
        {database::setting_keys::kScannerDpi, std::to_string(settings.dpi)},
        {database::setting_keys::kScannerColorMode, settings.color_mode},
        {database::setting_keys::kScannerPaperSize, settings.paper_size},
    };
    // The rows are written one by one in the order above. The first failure ends the call, and
    // rows written before it keep their new values.
    for (const auto& [key, value] : rows) {
        if (auto written = db.set_setting(key, value); !written) {
            return std::unexpected(fmt::format("Database error: {}", written.error().to_string()));
        }
    }
    logger().info("Scanner settings saved: ScanSettings {{ dpi: {}, color_mode: \"{}\", "
                  "paper_size: \"{}\" }}",
                  settings.dpi, settings.color_mode, settings.paper_size);
    return ordered_json(nullptr);
}

// Only a failed upload makes this command fail. Once the service has the file, trouble with the
// local copy is logged and the answer still reports success, so the caller has no reason to send
// the same scan again.
CommandResult scanner_upload_file(lib::AppState& state, const ScannerUploadRequest& request) {
    logger().info("Scanner upload file: {}", request.file_name);
    const auto api = state.api_client; // held for the length of the call
    auto done = services::upload_intake_file(*api, request, scans_folder(state).string(),
                                             kScansFolderLabel);
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    const auto& [file, uploaded] = *done;
    // Recorded before the local file is touched, so the record does not depend on whether the
    // deletion below works.
    services::record_intake_upload(*state.db, uploaded.id, request.file_name);
    // The local file may go only if what was sent is what is on disk. With a size of 1000 and 900
    // bytes sent, or a file altered meanwhile, it stays in the scans folder, since deleting it
    // could lose content that was not uploaded.
    if (file.size != uploaded.bytes_sent || !file.unchanged()) {
        logger().warn("Failed to delete temp scan file after upload: {}",
                      "the file changed while it was uploaded");
    } else {
        // With an error code std::filesystem::remove reports failure without throwing. A file that
        // is already gone is no error, so it is logged as deleted.
        std::error_code error;
        std::filesystem::remove(file.path, error);
        if (error) {
            logger().warn("Failed to delete temp scan file after upload: {}", error.message());
        } else {
            logger().info("Deleted temp scan file: {}", request.file_path);
        }
    }
    ordered_json answer;
    answer["fileId"] = uploaded.id;
    answer["success"] = true;
    return answer;
}

// The strings are the names the front-end must use, for the commands and for their arguments;
// saving expects "settingsData" where the scan and the upload expect "request".
std::vector<CommandRow> scanner_commands() {
    return {
        command("scanner_list_devices", kState).body([](const CommandContext& call) {
            return scanner_list_devices(*call.state);
        }),
        command("scanner_scan_document", kState)
            .arg<ScanRequest>("request")
            .body([](const CommandContext& call, const ScanRequest& request) {
                return scanner_scan_document(*call.state, request);
            }),
        command("scanner_fetch_contacts", kState).body([](const CommandContext& call) {
            return fetch_contacts_answer(*call.state);
        }),
        command("scanner_upload_file", kState)
            .arg<ScannerUploadRequest>("request")
            .body([](const CommandContext& call, const ScannerUploadRequest& request) {
                return scanner_upload_file(*call.state, request);
            }),
        command("scanner_get_settings", kState).body([](const CommandContext& call) {
            return scanner_get_settings(*call.state->db);
        }),
        command("scanner_save_settings", kState)
            .arg<ScanSettings>("settingsData")
            .body([](const CommandContext& call, const ScanSettings& settings) {
                return scanner_save_settings(*call.state->db, settings);
            }),
    };
}

} // namespace vantel::commands
