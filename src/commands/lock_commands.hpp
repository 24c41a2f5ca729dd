#pragma once

#include <vector>

#include "commands/command_group.hpp"

namespace vantel::commands {

// The rows of the locks group, in registration order.
std::vector<CommandRow> lock_commands();

} // namespace vantel::commands
