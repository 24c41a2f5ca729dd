#include "commands/settings_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <string>

#include "commands/drive_move.hpp"
#include "commands/setting_write_order.hpp"
#include "commands/tray_status.hpp"
#include "database/connection.hpp"
#include "database/settings.hpp"
#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/print_folder_rules.hpp"
#include "lib/settings_access.hpp"
#include "platform/open_path.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace fs = std::filesystem;
namespace keys = database::setting_keys;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::settings_commands");
}

spdlog::logger& sync_logger() {
    return log::get("vantel_desktop_lib::commands::sync_commands");
}

CommandResult error(std::string text) {
    return std::unexpected(std::move(text));
}

// The Drive folder the rest of the application uses: the stored path when it can serve as one,
// else the default folder. A store failure is its display text.
std::expected<std::string, std::string> read_drive_root(database::Database& db) {
    auto stored = db.get_setting(keys::kDriveFolderPath);
    if (!stored) {
        return std::unexpected(stored.error().to_string());
    }
    return database::drive_folder_from_setting(*stored);
}

constexpr std::string_view kMoveInProgress = "A Drive folder move is already in progress";

std::string invalid_drive_folder_text(std::string_view path) {
    return fmt::format("Invalid drive folder path: {}", path);
}

// Whether two paths name one folder: canonical paths when both exist, else the texts compared
// component by component.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ea;
    std::error_code eb;
    const auto ca = fs::canonical(a, ea);
    const auto cb = fs::canonical(b, eb);
    if (!ea && !eb) {
        return ca == cb;
    }
    return (a / "").lexically_normal() == (b / "").lexically_normal();
}

// `inner` lies below `outer` (both made absolute, links resolved as far as the folders exist).
bool is_below(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const auto in = fs::weakly_canonical(inner, ec);
    const auto out = fs::weakly_canonical(outer, ec);
    auto rel = in.lexically_relative(out);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// Why a folder setting stored through `update_setting` would let the print folder lie inside the
// Drive (or be one that is not used), or nothing. A print folder passes the rules of
// `set_print_folder` and is created as there.
std::optional<std::string> setting_folder_refusal(lib::AppState& state, std::string_view key,
                                                  const std::string& value) {
    if (key == keys::kPrintFolderPath) {
        return lib::make_print_folder(value, lib::configured_drive_folder(state));
    }
    if (key == keys::kDriveFolderPath) {
        return lib::drive_folder_refusal(value, lib::print_folder_setting(state));
    }
    return std::nullopt;
}

// The requested folder holds at least one entry (hidden ones and unreadable ones count).
bool has_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator();
}

CommandResult set_drive_folder(framework::AppHandle& app, lib::AppState& state,
                               const std::string& path) {
    logger().info("Setting drive folder to: {}", path);
    // Taken before the current Drive is read: every check below holds until the move is over.
    std::unique_lock move(state.drive_move, std::try_to_lock);
    if (!move.owns_lock()) {
        return error(std::string(kMoveInProgress));
    }
    auto current = read_drive_root(*state.db);
    if (!current) {
        return error(current.error());
    }
    if (!database::is_usable_drive_folder(path)) {
        return error(invalid_drive_folder_text(path));
    }
    if (auto refused = lib::drive_folder_refusal(path, lib::print_folder_setting(state))) {
        return error(std::move(*refused));
    }
    std::error_code ec;
    if (same_folder(*current, path)) {
        if (!fs::exists(path, ec)) {
            if (auto made = sync::make_dirs(path); !made) {
                return error(fmt::format("Failed to create directory: {}", made.error().message()));
            }
        }
        if (auto saved = state.db->set_setting(keys::kDriveFolderPath, path); !saved) {
            return error(saved.error().to_string());
        }
        return nullptr;
    }
    if (is_below(path, *current)) {
        return error(fmt::format("Target folder is inside the current Drive folder: {}", path));
    }
    if (is_below(*current, path)) {
        return error(fmt::format("Target folder contains the current Drive folder: {}", path));
    }
    if (has_entries(path)) {
        return error(fmt::format("Target folder is not empty: {}", path));
    }
    auto moved = move_drive_folder(app, state, *current, path);
    if (!moved) {
        return error(moved.error());
    }
    return nullptr;
}

CommandResult store_setting(framework::AppHandle& app, lib::AppState& state, const std::string& key,
                            const std::string& value) {
    // A readable interval is stored as the scheduler will use it (1 s .. 1 day), so that the
    // settings screen shows what is in force.
    std::optional<std::uint64_t> interval;
    if (key == keys::kSyncIntervalSeconds) {
        if (auto seconds = database::parse_u64_setting(value)) {
            interval = sync::SyncScheduler::clamp_interval(*seconds);
        }
    }
    const std::string stored_text = interval ? std::to_string(*interval) : value;
    if (auto stored = state.db->set_setting(key, stored_text); !stored) {
        return error(stored.error().to_string());
    }
    if (interval) {
        if (state.scheduler) {
            state.scheduler->set_interval(*interval);
        }
    } else if (key == keys::kAutoStart) {
        const bool enable = value == "true";
        if (auto changed = app.set_launch_at_login(enable); !changed) {
            return error(changed.error());
        }
        logger().info(enable ? "Autostart enabled" : "Autostart disabled");
    }
    return nullptr;
}

CommandResult update_setting(framework::AppHandle& app, lib::AppState& state, std::uint64_t arrival,
                             const std::string& key, const std::string& value) {
    logger().info("Updating setting: {} = {}", key, value);
    if (std::ranges::find(database::kSettingsKeys, key) == std::end(database::kSettingsKeys)) {
        return error(fmt::format("Invalid setting key: {}", key));
    }
    // A Drive folder that could not serve as one would be ignored by every reader of the setting.
    if (key == keys::kDriveFolderPath && !database::is_usable_drive_folder(value)) {
        return error(invalid_drive_folder_text(value));
    }
    if (auto refused = setting_folder_refusal(state, key, value)) {
        return error(std::move(*refused));
    }
    // Each write runs on a worker of its own: the later of two writes of a key must win.
    return write_setting_in_order(key, arrival,
                                  [&] { return store_setting(app, state, key, value); });
}

} // namespace

CommandResult get_settings(database::Database& db) {
    auto settings = database::default_settings();
    for (const auto key : database::kSettingsKeys) {
        auto stored = db.get_setting(key);
        if (!stored) {
            return error(stored.error().to_string());
        }
        database::apply_setting_text(settings, key, *stored);
    }
    return database::to_json(settings);
}

std::vector<CommandRow> settings_commands() {
    return {
        command("get_settings", kState).body([](const CommandContext& call) {
            return get_settings(*call.state->db);
        }),
        command("update_setting", kAppAndState)
            .arg<std::string>("key")
            .arg<std::string>("value")
            .body([](const CommandContext& call, const std::string& key, const std::string& value) {
                return update_setting(*call.app, *call.state, call.arrival, key, value);
            }),
        command("open_drive_folder", kState).body([](const CommandContext& call) -> CommandResult {
            auto root = read_drive_root(*call.state->db);
            if (!root) {
                return error(root.error());
            }
            std::error_code ec;
            if (!fs::exists(*root, ec)) {
                (void)sync::make_dirs(*root); // a failure shows when opening
            }
            if (auto opened = platform::open_with_default_app(*root); !opened) {
                return error(fmt::format("Failed to open folder: {}", opened.error()));
            }
            return nullptr;
        }),
        command("is_drive_configured", kState)
            .body([](const CommandContext& call) -> CommandResult {
                auto stored = call.state->db->get_setting(keys::kDriveFolderPath);
                if (!stored) {
                    return error(stored.error().to_string());
                }
                return nlohmann::ordered_json(stored->has_value());
            }),
        command("get_drive_folder", kState).body([](const CommandContext& call) -> CommandResult {
            auto root = read_drive_root(*call.state->db);
            if (!root) {
                return error(root.error());
            }
            return nlohmann::ordered_json(*root);
        }),
        command("set_drive_folder", kAppAndState)
            .arg<std::string>("path")
            .body([](const CommandContext& call, const std::string& path) {
                return set_drive_folder(*call.app, *call.state, path);
            }),
        command("initialize_drive", kState).body([](const CommandContext& call) -> CommandResult {
            sync_logger().info("Initializing Vantel Drive folder structure");
            auto root = read_drive_root(*call.state->db);
            if (!root) {
                return error(root.error());
            }
            if (auto built = sync::ensure_drive_structure(*root); !built) {
                return error(
                    fmt::format("Failed to initialize drive: {}", built.error().message()));
            }
            sync_logger().info("Vantel Drive initialized at {}", *root);
            return nlohmann::ordered_json(*root);
        }),
        command("update_tray_icon", kApp)
            .arg<std::string>("status")
            .body([](const CommandContext& call, const std::string& status) {
                return update_tray_icon(*call.app, status);
            }),
        // Files on demand are not offered on this platform.
        command("is_on_demand_supported")
            .answered_at_once([](const CommandContext&) -> CommandResult {
                return nlohmann::ordered_json(false);
            }),
    };
}

} // namespace vantel::commands
