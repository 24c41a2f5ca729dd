#include "commands/print_commands.hpp"

#include <optional>
#include <string>

namespace vantel::commands {

std::vector<CommandRow> print_commands() {
    return {
        command("get_print_folder", kState).not_built(),
        command("set_print_folder", kAppAndState).arg<std::string>("path").not_built(),
        command("get_print_enabled", kState).not_built(),
        command("set_print_enabled", kAppAndState).arg<bool>("enabled").not_built(),
        command("print_upload_file", kAppAndState).arg<PrintUploadRequest>("request").not_built(),
        command("print_fetch_contacts", kState).not_built(),
        command("print_dismiss_file", kState).arg<std::string>("path").not_built(),
        command("start_print_watcher", kAppAndState).not_built(),
        command("stop_print_watcher", kState).not_built(),
    };
}

} // namespace vantel::commands
