#include "commands/scanner_commands.hpp"

#include "commands/print_commands.hpp"

#include <optional>
#include <string>

namespace vantel::commands {

std::vector<CommandRow> scanner_commands() {
    return {
        command("scanner_list_devices", kState).not_built(),
        command("scanner_scan_document", kState).arg<ScanRequest>("request").not_built(),
        command("scanner_fetch_contacts", kState).body([](const CommandContext& call) {
            return fetch_contacts_answer(*call.state);
        }),
        command("scanner_upload_file", kState).arg<ScannerUploadRequest>("request").not_built(),
        command("scanner_get_settings", kState).not_built(),
        command("scanner_save_settings", kState).arg<ScanSettings>("settingsData").not_built(),
    };
}

} // namespace vantel::commands
