#include "commands/file_commands.hpp"

#include <optional>
#include <string>

namespace vantel::commands {

std::vector<CommandRow> file_commands() {
    return {
        command("open_file", kAppAndState).arg<std::string>("fileId").not_built(),
        command("get_file_info", kState).arg<std::string>("fileId").not_built(),
        command("download_file", kState).arg<std::string>("fileId").not_built(),
        command("list_synced_files", kState).not_built(),
        command("toggle_file_visibility", kState).arg<std::string>("fileId").not_built(),
        command("pin_file", kState).arg<std::string>("fileId").not_built(),
        command("unpin_file", kState).arg<std::string>("fileId").not_built(),
    };
}

} // namespace vantel::commands
