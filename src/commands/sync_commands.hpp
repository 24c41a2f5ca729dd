#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_group.hpp"
#include "database/change_queue.hpp"

namespace vantel::commands {

// The rows of the sync status, activity and conflicts group, in registration order.
std::vector<CommandRow> sync_commands();

// How a processed change shows in the activity list: "uploaded", "modified", "deleted" or
// "downloaded".
std::string_view activity_action(database::ChangeOperation operation);
// The part of the path after its last "/" or "\"; "Unknown" without a path.
std::string activity_file_name(const std::optional<std::string>& local_path);
// One entry of get_recent_activity / get_pending_changes_detail.
nlohmann::ordered_json activity_item(const database::ChangeQueueEntry& entry);
nlohmann::ordered_json pending_change_item(const database::ChangeQueueEntry& entry);

} // namespace vantel::commands
