#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantel::platform {

inline constexpr const char* kAppIdentifier = "com.vantel.desktop";

// Reads one environment variable; tests pass their own.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> read_process_env(const char* name);

// The per-user folders of the application, each ending in "com.vantel.desktop".
struct UserFolders {
    std::filesystem::path data;   // $XDG_DATA_HOME or ~/.local/share
    std::filesystem::path config; // $XDG_CONFIG_HOME or ~/.config
    std::filesystem::path cache;  // $XDG_CACHE_HOME or ~/.cache
    [[nodiscard]] std::filesystem::path logs() const { return data / "logs"; }
};

// The user's home folder: $HOME when absolute, else the password database. Empty when neither
// gives one.
std::optional<std::filesystem::path> home_dir(const EnvReader& env = read_process_env);

// The one resolver used by start-up and set-up. Without a home folder (and without the XDG
// variable for a folder) the current working directory stands in for the base folder.
UserFolders resolve_user_folders(const EnvReader& env = read_process_env);

} // namespace vantel::platform
