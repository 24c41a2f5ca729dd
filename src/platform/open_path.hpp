#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vantel::platform {

// Opens a local folder or file with the desktop's default application (GIO, no shell) and waits
// until the launch has been handed over. The launcher's error text on failure.
std::expected<void, std::string> open_with_default_app(const std::filesystem::path& path);

} // namespace vantel::platform
