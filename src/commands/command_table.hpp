#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_group.hpp"
#include "lib/spawner.hpp"

namespace vantel::framework {
class AppHandle;
}

namespace vantel::lib {

struct AppState;

using commands::CommandContext;
using commands::CommandPayload;
using commands::CommandResult;
using commands::CommandRow;

// One call as the bridge delivers it.
struct CommandCall {
    std::string command;
    CommandPayload payload = nlohmann::json::object();
    std::shared_ptr<framework::AppHandle> app;
    // Answers the call once, from any thread.
    std::function<void(CommandResult)> reply;
    // Its place in the order of arrival; set when the table takes the call.
    std::uint64_t arrival = 0;
};

// The application's commands, assembled from the command groups in registration order.
class CommandTable {
public:
    explicit CommandTable(std::vector<CommandRow> rows);

    // The application's 53 commands.
    static CommandTable standard();

    [[nodiscard]] const CommandRow* find(std::string_view name) const;
    [[nodiscard]] std::span<const CommandRow> rows() const { return rows_; }

    // Starts the named command (or answers it at once) and returns true; false for a name that
    // is not in the table, leaving the call unanswered for the bridge to reject.
    bool invoke(CommandCall call, std::shared_ptr<AppState> state, const Spawner& spawn) const;

private:
    std::vector<CommandRow> rows_;
};

// An answer listing this many entries or more (every synced file of a large Drive) leaves
// megabytes freed behind it once answered; they are handed back to the system then.
inline constexpr std::size_t kLongAnswerEntries = 1000;

// Runs one row for one call on the calling thread: reads its arguments, runs its body and
// answers the call. Anything the body throws is logged and answered as an error text.
void run_command(const CommandRow& row, CommandCall& call, std::shared_ptr<AppState> state);

} // namespace vantel::lib
