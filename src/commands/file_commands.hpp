#pragma once

#include <vector>

#include "commands/command_group.hpp"

namespace vantel::commands {

// The rows of the single files group, in registration order.
std::vector<CommandRow> file_commands();

} // namespace vantel::commands
