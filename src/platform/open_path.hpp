#pragma once

#include <expected>
#include <filesystem>
#include <string>

typedef struct _GAppInfo GAppInfo;

namespace vantel::platform {

// Opens a local folder or file with the desktop's default application (GIO, no shell) and waits
// until the launch has been handed over. The launcher's error text on failure.
std::expected<void, std::string> open_with_default_app(const std::filesystem::path& path);

// Programs started for the user (a browser, a viewer, a file manager) get /dev/null as their
// standard output and error: what they print does not belong in the terminal the application
// was started from. Programs started through D-Bus activation are left to the session.
//
// Starts `app` on `uri`; the launcher's error text on failure.
std::expected<void, std::string> launch_quietly(GAppInfo* app, const std::string& uri);
// Starts the desktop's default application for `uri` (by its scheme, else a file's type).
std::expected<void, std::string> launch_default_for_uri_quietly(const std::string& uri);

} // namespace vantel::platform
