#pragma once

// The two installation settings of the service connection, read once at start:
//   api_base_url    absolute URL without a trailing slash whose path ends in "/v2"; https, or
//                   http for a loopback host only (the local stand-in service)
//   desktop_secret  32 lowercase hexadecimal characters, sent as "x-desktop-secret"
// Each comes from the environment (VANTEL_API_BASE_URL, VANTEL_DESKTOP_SECRET) or else from
// "installation.json" in the config folder ({"api_base_url": "...", "desktop_secret": "..."}).

#include <expected>
#include <filesystem>
#include <string>

#include "platform/folders.hpp"

namespace vantel::platform {

inline constexpr const char* kInstallationFile = "installation.json";

struct InstallationSettings {
    std::string api_base_url;
    std::string desktop_secret;
};

// Reads and checks both settings. The error text names the setting and the fault but never
// shows the desktop secret.
std::expected<InstallationSettings, std::string>
load_installation_settings(const EnvReader& env = read_process_env);
std::expected<InstallationSettings, std::string>
load_installation_settings(const EnvReader& env, const std::filesystem::path& config_dir);

std::expected<void, std::string> check_api_base_url(const std::string& url);

// An absolute URL that uses https, or http for a loopback host.
bool is_https_or_loopback(const std::string& url);

// The update feed's manifest address: VANTEL_UPDATE_URL, else `update_url` of installation.json,
// else `builtin`. Whichever is used must be https (http only for a loopback host).
std::expected<std::string, std::string> load_update_url(const EnvReader& env,
                                                        const std::filesystem::path& config_dir,
                                                        const std::string& builtin);
std::expected<void, std::string> check_desktop_secret(const std::string& secret);

} // namespace vantel::platform
