/*
 * Starts desktop applications through GIO with their output silenced. open_with_default_app turns
 * a path into a URI, launch_default_for_uri_quietly finds the handler, and launch_quietly starts
 * it. Errors travel up as text, and take_message frees the GError on the way.
 */
#include "platform/open_path.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <memory>
#include <unistd.h>

namespace vantel::platform {

namespace {

std::string take_message(GError*& error, const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

} // namespace

std::expected<void, std::string> launch_quietly(GAppInfo* app, const std::string& uri) {
    // A one-element list on the stack that borrows the text of uri for the call, so there is
    // nothing to free.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    bool launched = false;
    // The call that takes descriptors exists only for GDesktopAppInfo; another kind of GAppInfo
    // gets the plain launch.
    if (G_IS_DESKTOP_APP_INFO(app)) {
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
                       G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                       nullptr, nullptr, nullptr, -1, quiet, quiet, &error) != FALSE;
        // The started program has its own copies by now; quiet is -1 when the open failed.
        if (quiet >= 0) {
            ::close(quiet);
        }
    } else {
        launched = g_app_info_launch_uris(app, &uris, nullptr, &error) != FALSE;
    }
    if (!launched) {
        return std::unexpected(take_message(error, "no application could be started"));
    }
    return {};
}

std::expected<void, std::string> launch_default_for_uri_quietly(const std::string& uri) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_uri(uri.c_str()),
                                                           g_object_unref);
    GError* error = nullptr;
    std::unique_ptr<GAppInfo, decltype(&g_object_unref)> app(
        g_file_query_default_handler(file.get(), nullptr, &error), g_object_unref);
    if (!app) {
        return std::unexpected(take_message(error, "no application could be started"));
    }
    return launch_quietly(app.get(), uri);
}

std::expected<void, std::string> open_with_default_app(const std::filesystem::path& path) {
    GError* error = nullptr;
    // g_filename_to_uri refuses relative paths, hence absolute.
    std::unique_ptr<char, decltype(&g_free)> uri(
        g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error), g_free);
    if (!uri) {
        return std::unexpected(take_message(error, "invalid path"));
    }
    return launch_default_for_uri_quietly(uri.get());
}

} // namespace vantel::platform
