#include <filesystem>
#include <fmt/format.h>

#include "framework/desktop_entry.hpp"
#include "framework/gtk/impl.hpp"
#include "framework/gtk/tray.hpp"
#include "platform/folders.hpp"

namespace vantel::framework {

namespace {

std::filesystem::path autostart_file(const Application::Impl& impl) {
    const auto config_home = platform::resolve_user_folders().config.parent_path();
    return autostart_entry_path(config_home, impl.context.config.identifier);
}

} // namespace

void launch_default_for_uri(const std::string& uri, std::function<void(std::string error)> done) {
    auto* callback = new std::function<void(std::string)>(std::move(done));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> cb(
                static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            std::string text;
            if (g_app_info_launch_default_for_uri_finish(result, &error) == FALSE) {
                text = error != nullptr ? error->message : "unknown error";
                g_clear_error(&error);
            }
            if (*cb) {
                (*cb)(text);
            }
        },
        callback);
}

void GtkAppHandle::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    impl_.events.emit(event, payload);
}

void GtkAppHandle::show_window() {
    post_to_main([this] { impl_.show_window(); });
}

void GtkAppHandle::hide_window() {
    post_to_main([this] { impl_.hide_window(); });
}

void GtkAppHandle::focus_window() {
    post_to_main([this] { impl_.focus_window(); });
}

void GtkAppHandle::set_tray_menu(const TrayMenu& menu) {
    post_to_main([this, menu] {
        if (impl_.tray) {
            impl_.tray->set_menu(menu);
        }
    });
}

void GtkAppHandle::set_tray_icon(const std::string& icon_name) {
    post_to_main([this, icon_name] {
        if (impl_.tray) {
            impl_.tray->set_icon(icon_name);
        }
    });
}

void GtkAppHandle::set_tray_tooltip(const std::string& tooltip) {
    post_to_main([this, tooltip] {
        if (impl_.tray) {
            impl_.tray->set_tooltip(tooltip);
        }
    });
}

bool GtkAppHandle::tray_available() const {
    return impl_.tray_connected.load();
}

void GtkAppHandle::open(const std::string& url_or_path, OpenFailed on_failure) {
    std::string uri = url_or_path;
    if (!url_or_path.empty() && url_or_path.front() == '/') {
        char* file_uri = g_filename_to_uri(url_or_path.c_str(), nullptr, nullptr);
        if (file_uri == nullptr) {
            if (on_failure) {
                on_failure(fmt::format("invalid path {}", url_or_path));
            }
            return;
        }
        uri = file_uri;
        g_free(file_uri);
    }
    post_to_main([uri, on_failure = std::move(on_failure)] {
        launch_default_for_uri(uri, [uri, on_failure](const std::string& error) {
            if (error.empty()) {
                return;
            }
            gtk_log("app_handle").warn("Cannot open {}: {}", uri, error);
            if (on_failure) {
                on_failure(error);
            }
        });
    });
}

void GtkAppHandle::exit(int code) {
    post_to_main([this, code] { impl_.quit(code); });
}

void GtkAppHandle::restart() {
    impl_.shut_down_and_restart([](const std::string&) {}); // the failure is logged
}

std::expected<void, std::string> GtkAppHandle::set_launch_at_login(bool enabled) {
    const auto path = autostart_file(impl_);
    if (!enabled) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) {
            return std::unexpected(
                fmt::format("cannot remove {}: {}", path.string(), ec.message()));
        }
        return {};
    }
    DesktopEntry entry;
    entry.name = "Vantel Desktop";
    entry.comment = impl_.context.config.description;
    entry.program = impl_.executable();
    for (const auto& arg : impl_.autostart_args) {
        entry.args.push_back(quote_exec_arg(arg));
    }
    entry.icon = impl_.context.config.identifier;
    entry.autostart = true;
    return write_desktop_file(path, entry.text());
}

bool GtkAppHandle::launch_at_login_enabled() const {
    std::error_code ec;
    return std::filesystem::exists(autostart_file(impl_), ec);
}

} // namespace vantel::framework
