/*
 * Implements the handle through which application code on other threads drives the window, the
 * tray and the program's life. Most calls copy their arguments into a closure and post it to the
 * main loop, because GTK objects may be touched only there. Opening an address goes through the
 * default handler of the desktop, and launch at login is kept as nothing more than the presence of
 * a file.
 */
#include <filesystem>
#include <fmt/format.h>

#include "framework/desktop_entry.hpp"
#include "framework/gtk/impl.hpp"
#include "framework/gtk/tray.hpp"
#include "platform/folders.hpp"
#include "platform/open_path.hpp"

namespace vantel::framework {

namespace {

std::filesystem::path autostart_file(const Application::Impl& impl) {
    // The base folder is the one above the resolved config folder. Writing, removing and testing
    // the entry all come through here, so they agree on one path.
    const auto config_home = platform::resolve_user_folders().config.parent_path();
    return autostart_entry_path(config_home, impl.context.config.identifier);
}

} // namespace

void launch_default_for_uri(const std::string& uri, std::function<void(std::string error)> done) {
    struct Launch {
        std::string uri;
        std::function<void(std::string)> done;
    };
    // The default handler is looked up off the main loop (a file's type is read from the disk);
    // the program is then started with its output kept out of our terminal.
    GFile* file = g_file_new_for_uri(uri.c_str());
    // The Launch is handed over as a raw pointer and must outlive this function; the callback
    // takes it back into a unique_ptr, which frees it on success and failure alike.
    g_file_query_default_handler_async(
        file, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
            GError* error = nullptr;
            GAppInfo* app = g_file_query_default_handler_finish(G_FILE(source), result, &error);
            std::string text;
            if (app == nullptr) {
                text = error != nullptr ? error->message : "unknown error";
                g_clear_error(&error);
            } else {
                if (auto launched = platform::launch_quietly(app, launch->uri); !launched) {
                    text = launched.error();
                }
                g_object_unref(app);
            }
            if (launch->done) {
                // An empty text means the program was started.
                launch->done(text);
            }
        },
        new Launch{uri, std::move(done)});
    // The running query keeps its own reference to the file, so ours can go now.
    g_object_unref(file);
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
    // The menu is captured by value, since the caller's object may be gone when the closure runs.
    // Whether there is a tray is tested on the main loop, not here.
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
    // Read directly instead of through the main loop, so a caller on any thread gets its answer at
    // once; the atomic makes that possible.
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
        // Removing an entry that does not exist sets no error, so switching off twice succeeds.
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
        // text() copies arguments unquoted, so the quoting has to happen here.
        entry.args.push_back(quote_exec_arg(arg));
    }
    entry.icon = impl_.context.config.identifier;
    entry.autostart = true;
    return write_desktop_file(path, entry.text());
}

bool GtkAppHandle::launch_at_login_enabled() const {
    std::error_code ec;
    // With an error code given, a failed lookup counts as "not enabled" instead of throwing.
    return std::filesystem::exists(autostart_file(impl_), ec);
}

} // namespace vantel::framework
