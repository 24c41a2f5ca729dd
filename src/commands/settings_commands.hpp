#pragma once

#include <vector>

#include "commands/command_group.hpp"

namespace vantel::database {
class Database;
}

namespace vantel::commands {

// The rows of the settings, Drive folder and tray icon group, in registration order.
std::vector<CommandRow> settings_commands();

// The nine user settings as one object, each read from the store with its default.
CommandResult get_settings(database::Database& db);

} // namespace vantel::commands
