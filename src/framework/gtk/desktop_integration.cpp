/*
 * Puts the application's files where the desktop looks for them and has xdg-mime route the
 * configured URL schemes to it. One method keeps a PNG of the embedded icon in the cache for the
 * tray. The other installs a larger icon and a desktop entry, then starts one xdg-mime process per
 * scheme. A failed icon write is only logged, while a failed entry or process start goes back to
 * the caller.
 */
#include <fmt/format.h>
#include <gio/gio.h>

#include "framework/desktop_entry.hpp"
#include "framework/gtk/impl.hpp"
#include "platform/folders.hpp"

namespace vantel::framework {

std::filesystem::path Application::Impl::icon_file() {
    // The tray host reads the icon from a file; keep a copy of the embedded one in the cache.
    const auto path = platform::resolve_user_folders().cache / "icons" /
                      fmt::format("{}.png", context.config.identifier);
    const auto bytes = context.bundle->file("icons/32x32.png");
    std::error_code ec;
    // A copy that exists is used as it is. With the error_code overload a failed check does not
    // throw but counts as missing, so the write is tried.
    if (!std::filesystem::exists(path, ec)) {
        if (auto written = write_desktop_file(path, bytes); !written) {
            gtk_log("tray").warn("Cannot write the tray icon: {}", written.error());
        }
    }
    // Returned even when the write failed, so the path does not prove that the file exists.
    return path;
}

std::expected<void, std::string> Application::register_deep_link_schemes() {
    auto& impl = *impl_;
    const auto& config = impl.context.config;
    if (config.deep_link_schemes.empty()) {
        return {};
    }
    const auto data_home = platform::resolve_user_folders().data.parent_path();
    const auto icon_path = data_home / "icons" / "hicolor" / "128x128" / "apps" /
                           fmt::format("{}.png", config.identifier);
    if (auto icon = write_desktop_file(icon_path, impl.context.bundle->file("icons/128x128.png"));
        !icon) {
        gtk_log("deep_link").warn("Cannot install the application icon: {}", icon.error());
    }
    DesktopEntry entry;
    entry.name = "Vantel Desktop";
    entry.comment = config.description;
    entry.program = impl.executable();
    // The desktop replaces %u with the URL being opened.
    entry.args = {"%u"};
    entry.schemes = config.deep_link_schemes;
    entry.icon = config.identifier;
    const auto path = application_entry_path(data_home, config.identifier);
    // The entry must be on disk before the loop below: xdg-mime gets only its file name.
    if (auto written = write_desktop_file(path, entry.text()); !written) {
        return std::unexpected(written.error());
    }
    // Make this entry the handler of each scheme, in the background (no shell involved).
    for (const auto& scheme : config.deep_link_schemes) {
        const auto mime = fmt::format("x-scheme-handler/{}", scheme);
        const auto desktop = path.filename().string();
        const char* argv[] = {"xdg-mime", "default", desktop.c_str(), mime.c_str(), nullptr};
        GError* error = nullptr;
        GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
        if (process == nullptr) {
            const std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            return std::unexpected(fmt::format("cannot run xdg-mime: {}", message));
        }
        g_subprocess_wait_check_async(
            process, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                GError* failure = nullptr;
                // FALSE also covers a non-zero exit status. The method has returned by now, so the
                // failure can only be logged.
                if (g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &failure) ==
                    FALSE) {
                    gtk_log("deep_link")
                        .warn("xdg-mime failed: {}",
                              failure != nullptr ? failure->message : "unknown error");
                    g_clear_error(&failure);
                }
                // Drops the reference that g_subprocess_newv returned, held until the wait is
                // over.
                g_object_unref(source);
            },
            nullptr);
    }
    return {};
}

} // namespace vantel::framework
