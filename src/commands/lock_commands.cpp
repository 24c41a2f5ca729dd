#include "commands/lock_commands.hpp"

#include <optional>
#include <string>

namespace vantel::commands {

std::vector<CommandRow> lock_commands() {
    return {
        command("lock_file", kState).arg<std::string>("fileId").not_built(),
        command("unlock_file", kState).arg<std::string>("fileId").not_built(),
        command("get_lock_status", kState).arg<std::string>("fileId").not_built(),
        command("get_all_locks", kState).not_built(),
        command("get_file_names", kState).arg<std::vector<std::string>>("fileIds").not_built(),
    };
}

} // namespace vantel::commands
