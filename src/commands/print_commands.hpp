#pragma once

#include <vector>

#include "commands/command_group.hpp"

namespace vantel::commands {

// The records of this group; their fields arrive with the bodies.
struct PrintUploadRequest {};
inline void read_fields(utils::json_decode::Fields& /*f*/, PrintUploadRequest& /*r*/) {}

// The rows of the print capture group, in registration order.
std::vector<CommandRow> print_commands();

} // namespace vantel::commands
