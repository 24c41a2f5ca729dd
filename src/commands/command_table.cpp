/*
 * Finds the row for a call by name, runs it and sends its answer. `invoke` numbers the call and
 * either runs it on the calling thread or hands it to the spawner; both ways end in `run_command`,
 * which fills the context, runs the body behind an exception barrier and replies. The rows are
 * fixed once the table is built, so running tasks can point at them.
 */
#include "commands/command_table.hpp"

#include <exception>
#include <fmt/format.h>

#include "commands/auth_commands.hpp"
#include "commands/bulk_upload_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/lock_commands.hpp"
#include "commands/print_commands.hpp"
#include "commands/scanner_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/sync_commands.hpp"
#include "utils/heap_release.hpp"
#include "utils/log.hpp"

namespace vantel::lib {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::lib::command_table");
}

// Keeps exceptions from leaving the worker, where the call would otherwise go unanswered. Errors a
// body returns pass through unchanged and are not logged here.
CommandResult run_guarded(const CommandRow& row, const CommandContext& context,
                          const CommandPayload& payload) {
    std::string what;
    try {
        return row.run(context, payload);
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
        what = "unknown error";
    }
    auto text = fmt::format("Command {} failed: {}", row.name, what);
    logger().error("{}", text);
    return std::unexpected(std::move(text));
}

} // namespace

void run_command(const CommandRow& row, CommandCall& call, std::shared_ptr<AppState> state) {
    CommandContext context;
    context.command = row.name;
    // Calls that came through `invoke` already have a number; one run directly gets its number
    // here.
    context.arrival = call.arrival != 0 ? call.arrival : commands::next_arrival();
    if (row.takes_state) {
        if (!state) {
            // Answered before the arguments are read, so a missing state is reported ahead of any
            // argument error.
            call.reply(std::unexpected(
                fmt::format("state not managed for field `state` on command `{}`. You must call "
                            "`.manage()` before using this command",
                            row.name)));
            return;
        }
        context.state = std::move(state);
    }
    if (row.takes_app) {
        context.app = call.app;
    }
    auto result = run_guarded(row, context, call.payload);
    // Measured before the answer is moved into the reply, since `result` cannot be relied on
    // afterwards. An array of 1000 entries counts as long, one of 999 does not, and neither does
    // an object that holds a long list.
    const bool long_list = result && result->is_array() && result->size() >= kLongAnswerEntries;
    call.reply(std::move(result));
    if (long_list) {
        // The list and its written-out form are freed by now, but kept by the allocator.
        utils::release_free_heap();
    }
}

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {}

const CommandRow* CommandTable::find(std::string_view name) const {
    // The first match wins: if two groups declared the same name, the later row could not be
    // reached.
    for (const auto& entry : rows_) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool CommandTable::invoke(CommandCall call, std::shared_ptr<AppState> state,
                          const Spawner& spawn) const {
    const CommandRow* entry = find(call.command);
    if (entry == nullptr) {
        return false;
    }
    // Numbered before the task is spawned, because workers may start in another order than the
    // calls came in.
    call.arrival = commands::next_arrival();
    if (entry->immediate) {
        run_command(*entry, call, std::move(state));
        return true;
    }
    // The task keeps a pointer to the row, so the table must outlive every spawned task. The
    // lambda is mutable because running the row moves the state out of it.
    spawn([entry, call = std::move(call), state = std::move(state)]() mutable {
        run_command(*entry, call, std::move(state));
    });
    return true;
}

CommandTable CommandTable::standard() {
    std::vector<CommandRow> rows;
    // The order of this list, and of the rows within each group, becomes the order of `rows()`.
    for (auto group :
         {commands::auth_commands, commands::sync_commands, commands::file_commands,
          commands::settings_commands, commands::lock_commands, commands::bulk_upload_commands,
          commands::print_commands, commands::scanner_commands}) {
        for (auto& row : group()) {
            rows.push_back(std::move(row));
        }
    }
    return CommandTable(std::move(rows));
}

} // namespace vantel::lib
