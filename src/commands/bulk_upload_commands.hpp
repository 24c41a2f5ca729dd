#pragma once

#include <vector>

#include "commands/command_group.hpp"

namespace vantel::commands {

// The records of this group; their fields arrive with the bodies.
struct ScanResult {};
inline void read_fields(utils::json_decode::Fields& /*f*/, ScanResult& /*r*/) {}
struct ExecuteBulkUploadRequest {};
inline void read_fields(utils::json_decode::Fields& /*f*/, ExecuteBulkUploadRequest& /*r*/) {}

// The rows of the bulk upload group, in registration order.
std::vector<CommandRow> bulk_upload_commands();

} // namespace vantel::commands
