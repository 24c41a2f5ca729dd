#include "commands/auth_commands.hpp"

#include <optional>
#include <string>

namespace vantel::commands {

std::vector<CommandRow> auth_commands() {
    return {
        command("exchange_code", kAppAndState).arg<ExchangeCodeRequest>("request").not_built(),
        command("signout", kAppAndState).not_built(),
        command("clear_session", kAppAndState).not_built(),
        command("refresh_token", kState).not_built(),
        command("get_auth_state", kAppAndState).not_built(),
        command("check_pending_auth", kState).not_built(),
        command("start_auth").not_built(),
    };
}

} // namespace vantel::commands
