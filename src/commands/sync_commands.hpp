#pragma once

#include <vector>

#include "commands/command_group.hpp"

namespace vantel::commands {

// The rows of the sync status, activity and conflicts group, in registration order.
std::vector<CommandRow> sync_commands();

} // namespace vantel::commands
