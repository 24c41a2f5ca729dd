#pragma once

#include <vector>

#include "commands/command_group.hpp"

namespace vantel::commands {

// The records of this group; their fields arrive with the bodies.
struct ScanRequest {};
inline void read_fields(utils::json_decode::Fields& /*f*/, ScanRequest& /*r*/) {}
struct ScannerUploadRequest {};
inline void read_fields(utils::json_decode::Fields& /*f*/, ScannerUploadRequest& /*r*/) {}
struct ScanSettings {};
inline void read_fields(utils::json_decode::Fields& /*f*/, ScanSettings& /*r*/) {}

// The rows of the scanner group, in registration order.
std::vector<CommandRow> scanner_commands();

} // namespace vantel::commands
