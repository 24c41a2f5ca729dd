#include "platform/open_path.hpp"

#include <gio/gio.h>
#include <memory>

namespace vantel::platform {

std::expected<void, std::string> open_with_default_app(const std::filesystem::path& path) {
    GError* error = nullptr;
    std::unique_ptr<char, decltype(&g_free)> uri(
        g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error), g_free);
    if (!uri) {
        std::string text = error != nullptr ? error->message : "invalid path";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &error) == FALSE) {
        std::string text = error != nullptr ? error->message : "cannot launch";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    return {};
}

} // namespace vantel::platform
