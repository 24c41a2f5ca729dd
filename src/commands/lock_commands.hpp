#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_group.hpp"
#include "lib/app_state.hpp"
#include "services/api_client.hpp"
#include "services/api_records.hpp"

namespace vantel::commands {

// A file's edit lock as the front-end sees it; times are the service's texts, never parsed.
struct LockInfo {
    std::string file_id;
    bool is_locked = false;
    std::optional<std::string> locked_by;
    std::optional<std::string> locked_by_name;
    std::optional<std::string> locked_at;
    std::optional<std::string> expires_at;
    std::optional<std::string> client_id;
};

LockInfo lock_info_from(const services::AcquireLockData& data);
LockInfo lock_info_from(const services::LockStatusData& data, const std::string& requested_id);
nlohmann::ordered_json serialize_lock_info(const LockInfo& info);

// Renews the lock every renewal period (300 s) with the client id the service gave, until it is
// cancelled or a renewal fails (one WARN record, then the task ends). The task is entered in
// `lock_keepalives` under the file id before this returns; one it replaces is cancelled.
void start_lock_keepalive(const std::shared_ptr<services::ApiClient>& client,
                          const lib::TaskRegistry& lock_keepalives, const std::string& file_id,
                          const std::string& client_id);

// Takes the file's edit lock at the service; once it is held, starts its renewals and logs it
// ("File {} locked with clientId {}"). A refusal is answered as the service gave it.
std::expected<LockInfo, services::ApiError> take_file_lock(lib::AppState& state,
                                                           const std::string& file_id);

// The time between renewals; tests shorten it.
std::chrono::milliseconds keepalive_period();
void set_keepalive_period(std::chrono::milliseconds period);

// The rows of the locks group, in registration order.
std::vector<CommandRow> lock_commands();

} // namespace vantel::commands
