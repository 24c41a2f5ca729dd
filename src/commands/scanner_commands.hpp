#pragma once

// The scanner commands: the device list and a scan (both served by the scanner thread), the
// saved scan settings, and the upload of a scanned PDF from the scans folder, which deletes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_group.hpp"
#include "commands/print_commands.hpp"
#include "services/intake_upload.hpp"
#include "services/scanner/scan_settings.hpp"

namespace vantel::lib {
struct AppState;
}
namespace vantel::database {
class Database;
}

namespace vantel::commands {

using services::scanner::ScanSettings;

struct ScanRequest {
    std::string device_id; // "deviceId"
    ScanSettings settings; // "settings"
};
inline void read_fields(utils::json_decode::Fields& f, ScanRequest& r) {
    f.required("deviceId", r.device_id);
    f.required("settings", r.settings);
}

// The argument `request` of `scanner_upload_file`: the same record as the print upload's.
using ScannerUploadRequest = services::IntakeUploadRequest;

// The rows of the scanner group, in registration order.
std::vector<CommandRow> scanner_commands();

// The stored scan resolution: a decimal integer (optional sign) within 64 bits, taken as its low
// 32 bits; absent, unreadable or outside 50..2400 gives 300.
std::uint32_t parse_stored_dpi(const std::optional<std::string>& stored);

// The command bodies.
CommandResult scanner_list_devices(lib::AppState& state);
CommandResult scanner_scan_document(lib::AppState& state, const ScanRequest& request);
CommandResult scanner_get_settings(database::Database& db);
CommandResult scanner_save_settings(database::Database& db, const ScanSettings& settings);
CommandResult scanner_upload_file(lib::AppState& state, const ScannerUploadRequest& request);

} // namespace vantel::commands
