#include "commands/settings_commands.hpp"

#include <optional>
#include <string>

namespace vantel::commands {

std::vector<CommandRow> settings_commands() {
    return {
        command("get_settings", kState).not_built(),
        command("update_setting", kAppAndState)
            .arg<std::string>("key")
            .arg<std::string>("value")
            .not_built(),
        command("open_drive_folder", kState).not_built(),
        command("is_drive_configured", kState).not_built(),
        command("get_drive_folder", kState).not_built(),
        command("set_drive_folder", kAppAndState).arg<std::string>("path").not_built(),
        command("initialize_drive", kState).not_built(),
        command("update_tray_icon", kApp).arg<std::string>("status").not_built(),
        // Files on demand are not offered on this platform.
        command("is_on_demand_supported")
            .answered_at_once([](const CommandContext&) -> CommandResult {
                return nlohmann::ordered_json(false);
            }),
    };
}

} // namespace vantel::commands
