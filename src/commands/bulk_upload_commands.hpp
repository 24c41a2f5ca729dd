#pragma once

#include <vector>

#include "commands/command_group.hpp"
#include "services/bulk_run.hpp"
#include "services/bulk_scan.hpp"

namespace vantel::framework {
class AppHandle;
}

namespace vantel::commands {

using services::ExecuteBulkUploadRequest;
using services::ScanResult;

// Sends one "bulk_upload_progress" event to every listener; a failed emission is ignored.
void emit_bulk_upload_progress(framework::AppHandle& app,
                               const services::BulkUploadProgress& progress);

// The rows of the bulk upload group, in registration order.
std::vector<CommandRow> bulk_upload_commands();

} // namespace vantel::commands
