/*
 * Serves the page's edit-lock commands and keeps each lock taken through them alive in the
 * background. The commands that name one file first refuse an impossible id, then call the service
 * through the API client and turn its answer into a LockInfo for the JSON reply. Taking a lock
 * also starts a keep-alive task, held in a registry of the application state, and unlocking
 * cancels that task before it asks for the release. The name lookup differs: it reads the local
 * database and sends nothing to the service.
 */
#include "commands/lock_commands.hpp"

#include <atomic>
#include <fmt/format.h>
#include <map>

#include "commands/file_id.hpp"
#include "database/connection.hpp"
#include "lib/task_registry.hpp"
#include "services/api_client.hpp"
#include "utils/json_encode.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::lock_commands");
}

// In milliseconds: 300'000 is 300 s, or five minutes. It is atomic because running keep-alive
// tasks read it while set_keepalive_period may write it.
std::atomic<std::int64_t> g_keepalive_ms{300'000};

// Fits the plain strings of an acquired lock to LockInfo's optional fields. The result holds a
// value for every text, an empty one included.
std::optional<std::string> text_or_null(const std::string& text) {
    return text;
}

void lock_keepalive_loop(const std::shared_ptr<services::ApiClient>& client,
                         const std::string& file_id, const std::string& client_id,
                         const std::stop_token& stop) {
    // The sleep comes first because the lock has just been taken, so the first renewal goes out
    // one full period later. The period is read again on each pass: a changed value counts from
    // the next sleep, not for the one under way.
    while (runtime::interruptible_sleep(stop, keepalive_period())) {
        // A cancelled keep-alive abandons its renewal at once: an unlock or a sign-out waiting
        // for it to end never waits for the service's answer.
        auto renewed = client->renew_lock(file_id, client_id, services::CallLimits{stop, {}});
        // Tested before the result, since a renewal cut short by a cancellation can come back as
        // an error; without this check a deliberate unlock could be logged as a failed renewal.
        if (stop.stop_requested()) {
            return;
        }
        if (!renewed) {
            logger().warn("Failed to renew lock for file {}: {}", file_id,
                          renewed.error().to_string());
            return;
        }
    }
}

} // namespace

std::chrono::milliseconds keepalive_period() {
    return std::chrono::milliseconds(g_keepalive_ms.load());
}

void set_keepalive_period(std::chrono::milliseconds period) {
    g_keepalive_ms = period.count();
}

// is_locked is fixed at true here. get_all_locks uses this one-argument overload as well, so each
// lock in its list is reported as held.
LockInfo lock_info_from(const services::AcquireLockData& data) {
    return LockInfo{data.file_id,
                    true,
                    text_or_null(data.locked_by),
                    text_or_null(data.locked_by_name),
                    text_or_null(data.locked_at),
                    text_or_null(data.expires_at),
                    text_or_null(data.client_id)};
}

// A status answer may come without a file id; the id the caller asked about then takes its place,
// so the page can still match the reply to its file.
LockInfo lock_info_from(const services::LockStatusData& data, const std::string& requested_id) {
    return LockInfo{data.file_id.value_or(requested_id),
                    data.is_locked,
                    data.locked_by,
                    data.locked_by_name,
                    data.locked_at,
                    data.expires_at,
                    data.client_id};
}

// All the keys are written whatever the lock's state, in the order of these lines, because
// ordered_json keeps insertion order.
nlohmann::ordered_json serialize_lock_info(const LockInfo& info) {
    nlohmann::ordered_json out;
    out["file_id"] = info.file_id;
    out["is_locked"] = info.is_locked;
    out["locked_by"] = utils::optional_json<nlohmann::ordered_json>(info.locked_by);
    out["locked_by_name"] = utils::optional_json<nlohmann::ordered_json>(info.locked_by_name);
    out["locked_at"] = utils::optional_json<nlohmann::ordered_json>(info.locked_at);
    out["expires_at"] = utils::optional_json<nlohmann::ordered_json>(info.expires_at);
    out["client_id"] = utils::optional_json<nlohmann::ordered_json>(info.client_id);
    return out;
}

void start_lock_keepalive(const std::shared_ptr<services::ApiClient>& client,
                          const lib::TaskRegistry& lock_keepalives, const std::string& file_id,
                          const std::string& client_id) {
    // The lambda holds its own copies of the client pointer and both ids, because the task goes on
    // running after this call's reference arguments are gone.
    runtime::Task task(
        [client, file_id, client_id](std::stop_token stop) {
            lock_keepalive_loop(client, file_id, client_id, stop);
        },
        "lock-keepalive");
    lib::insert_task(lock_keepalives, file_id, std::move(task));
}

std::expected<LockInfo, services::ApiError> take_file_lock(lib::AppState& state,
                                                           const std::string& file_id) {
    const auto client = state.api_client;
    auto locked = client->acquire_lock(file_id);
    if (!locked) {
        return std::unexpected(std::move(locked.error()));
    }
    // Reached only when the service granted the lock, so a refusal leaves no renewal task behind.
    // The ids come from the service's answer, not from the argument.
    start_lock_keepalive(client, state.lock_keepalives, locked->file_id, locked->client_id);
    logger().info("File {} locked with clientId {}", locked->file_id, locked->client_id);
    return lock_info_from(*locked);
}

std::vector<CommandRow> lock_commands() {
    return {
        command("lock_file", kState)
            .arg<std::string>("fileId")
            .body([](const CommandContext& call, const std::string& file_id) -> CommandResult {
                if (!is_possible_file_id(file_id)) {
                    return std::unexpected(
                        fmt::format("Failed to lock file: {}", kInvalidFileIdText));
                }
                logger().info("Locking file: {}", file_id);
                auto lock = take_file_lock(*call.state, file_id);
                if (!lock) {
                    return std::unexpected(
                        fmt::format("Failed to lock file: {}", lock.error().to_string()));
                }
                return serialize_lock_info(*lock);
            }),
        command("unlock_file", kState)
            .arg<std::string>("fileId")
            .body([](const CommandContext& call, const std::string& file_id) -> CommandResult {
                if (!is_possible_file_id(file_id)) {
                    return std::unexpected(
                        fmt::format("Failed to unlock file: {}", kInvalidFileIdText));
                }
                logger().info("Unlocking file: {}", file_id);
                // Both tasks are cancelled before the release, so the keep-alive does not go on
                // renewing a lock that is being given up. If the release then fails, they stay
                // cancelled: the page gets the error, and this client no longer renews the lock.
                lib::cancel_task(call.state->file_monitors, file_id);
                lib::cancel_task(call.state->lock_keepalives, file_id);
                auto released = call.state->api_client->release_lock(file_id);
                if (!released) {
                    return std::unexpected(
                        fmt::format("Failed to unlock file: {}", released.error().to_string()));
                }
                logger().info("File {} unlocked", file_id);
                return nullptr;
            }),
        command("get_lock_status", kState)
            .arg<std::string>("fileId")
            .body([](const CommandContext& call, const std::string& file_id) -> CommandResult {
                if (!is_possible_file_id(file_id)) {
                    return std::unexpected(
                        fmt::format("Failed to get lock status: {}", kInvalidFileIdText));
                }
                auto status = call.state->api_client->get_lock_status(file_id);
                if (!status) {
                    return std::unexpected(
                        fmt::format("Failed to get lock status: {}", status.error().to_string()));
                }
                return serialize_lock_info(lock_info_from(*status, file_id));
            }),
        command("get_all_locks", kState).body([](const CommandContext& call) -> CommandResult {
            auto locks = call.state->api_client->list_locks();
            if (!locks) {
                return std::unexpected(
                    fmt::format("Failed to list locks: {}", locks.error().to_string()));
            }
            // Created explicitly as an array, so that no locks gives [] and not the null of a
            // default-constructed JSON value.
            auto out = nlohmann::ordered_json::array();
            for (const auto& lock : *locks) {
                out.push_back(serialize_lock_info(lock_info_from(lock)));
            }
            return out;
        }),
        command("get_file_names", kState)
            .arg<std::vector<std::string>>("fileIds")
            .body([](const CommandContext& call,
                     const std::vector<std::string>& file_ids) -> CommandResult {
                // The map drops repeated ids and sorts them: for the ids b, a, b the answer lists
                // a, then b, once each.
                std::map<std::string, std::string> names;
                for (const auto& id : file_ids) {
                    auto row = call.state->db->get_sync_state(id);
                    // The first test is for a failed read, the second for an id without a row.
                    // Either way the id is left out of the answer and the others are still looked
                    // up, so the page must expect missing keys.
                    if (row && *row) {
                        names[id] = (*row)->name;
                    }
                }
                auto out = nlohmann::ordered_json::object();
                for (const auto& [id, name] : names) {
                    out[id] = name;
                }
                return out;
            }),
    };
}

} // namespace vantel::commands
