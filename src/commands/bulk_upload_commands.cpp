#include "commands/bulk_upload_commands.hpp"

#include <optional>
#include <string>

namespace vantel::commands {

std::vector<CommandRow> bulk_upload_commands() {
    return {
        command("bulk_scan_directory").arg<std::string>("path").not_built(),
        command("bulk_match_contacts", kState).arg<ScanResult>("scanResult").not_built(),
        command("bulk_execute_upload", kAppAndState)
            .arg<ExecuteBulkUploadRequest>("request")
            .not_built(),
    };
}

} // namespace vantel::commands
