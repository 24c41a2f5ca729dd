#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantel::database {
class Database;
}

namespace vantel::lib {

struct AppState;

inline constexpr std::uint64_t kDefaultSyncIntervalSeconds = 5;
inline constexpr std::uint64_t kMinSyncIntervalSeconds = 1;
inline constexpr std::uint64_t kMaxSyncIntervalSeconds = 24 * 60 * 60;

// The scheduler interval from the stored `sync_interval_seconds`: an unsigned decimal number
// (an optional "+", then digits only, within 64 bits); absent or unreadable gives 5. The result is
// kept within 1 second .. 1 day.
std::uint64_t parse_sync_interval(const std::optional<std::string>& stored);

// True only when the stored `print_enabled` is exactly "true".
bool print_autostart_enabled(const std::optional<std::string>& stored);

// The Drive folder: the validated `drive_folder_path` setting, else the default Drive folder.
std::filesystem::path configured_drive_folder(const AppState& state);
std::filesystem::path configured_drive_folder(database::Database& db);

// The print folder: `print_folder_path` when usable (absolute, not "/" nor the home folder, not
// inside the Drive folder), else the default print folder.
std::string print_folder_setting(const AppState& state);

} // namespace vantel::lib
