#pragma once

#include <vector>

#include "commands/command_group.hpp"

namespace vantel::commands {

// The rows of the settings, Drive folder and tray icon group, in registration order.
std::vector<CommandRow> settings_commands();

} // namespace vantel::commands
