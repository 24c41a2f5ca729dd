#include "commands/sync_commands.hpp"

#include <optional>
#include <string>

namespace vantel::commands {

std::vector<CommandRow> sync_commands() {
    return {
        command("get_sync_status", kState).not_built(),
        command("trigger_sync", kState).not_built(),
        command("get_recent_activity", kState)
            .arg<std::optional<std::uint32_t>>("limit")
            .not_built(),
        command("get_pending_changes_detail", kState).not_built(),
        command("clear_activity_history", kState).not_built(),
        command("get_pending_conflicts", kState).not_built(),
        command("resolve_conflict", kState)
            .arg<std::string>("fileId")
            .arg<std::string>("resolution")
            .not_built(),
    };
}

} // namespace vantel::commands
