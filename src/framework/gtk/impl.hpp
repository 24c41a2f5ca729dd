#pragma once

// Internals of the GTK application, shared by its source files.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <set>
#include <spdlog/logger.h>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

#include "framework/asset_server.hpp"
#include "framework/bridge.hpp"
#include "framework/event_relay.hpp"
#include "framework/gtk/application.hpp"
#include "runtime/crash_limit.hpp"
#include "runtime/startup_gate.hpp"

namespace vantel::framework {

spdlog::logger& gtk_log(const char* module);

// Runs `fn` on the main loop (always later, in the order posted).
void post_to_main(std::function<void()> fn);

// Launches the default application for a URI asynchronously; `done` gets "" on success or the
// error text. Main thread.
void launch_default_for_uri(const std::string& uri, std::function<void(std::string error)> done);

class Tray;

// The AppHandle of the running application: every call is carried over to the main loop.
class GtkAppHandle final : public AppHandle {
public:
    explicit GtkAppHandle(Application::Impl& impl) : impl_(impl) {}
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    using AppHandle::emit;
    void show_window() override;
    void hide_window() override;
    void focus_window() override;
    void set_tray_menu(const TrayMenu& menu) override;
    void set_tray_icon(const std::string& icon_name) override;
    void set_tray_tooltip(const std::string& tooltip) override;
    [[nodiscard]] bool tray_available() const override;
    void open(const std::string& url_or_path, OpenFailed on_failure = {}) override;
    void exit(int code) override;
    void restart() override;
    std::expected<void, std::string> set_launch_at_login(bool enabled) override;
    [[nodiscard]] bool launch_at_login_enabled() const override;

private:
    Application::Impl& impl_;
};

using PluginFactory = std::function<Plugin(Application::Impl&)>;

struct Application::Impl {
    explicit Impl(Context ctx);
    ~Impl();

    Context context;
    AssetServer assets;
    Router router;
    GtkAppHandle handle{*this};

    SetupHook setup;
    bool setup_scheduled = false;
    bool page_requested = false; // the page is loaded once, when the window first appears
    // Holds what needs set-up (command calls, second launches, deep links) until it has run.
    runtime::StartupGate setup_gate;
    WindowEventHandler window_events;
    std::function<void()> before_restart;
    std::optional<SecondInstanceHandler> second_instance; // set: single instance is on
    bool deep_link_plugin = false;
    std::vector<std::string> autostart_args;
    DeepLinkHandler deep_link;

    GtkApplication* gapp = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool automation = false;
    std::vector<std::string> argv;
    std::vector<std::string> launch_urls; // URLs of our schemes among the first launch's args
    int exit_code = 0;

    // The page: a new generation starts with every load; answers and listeners of an earlier
    // page are dropped.
    std::uint64_t page_generation = 0;
    std::map<std::uint64_t, std::string> listeners; // listener id -> event
    std::uint64_t next_listener = 1;
    EventRelay events{nullptr, [this](const PreparedEvent& event) { emit_now(event); }};

    runtime::CrashLimit web_crashes; // of the web process: reloads stop after 3 in a minute

    std::unique_ptr<Tray> tray;
    std::atomic<bool> tray_connected{false};

    // Main thread.
    void create_window();
    void load_page();
    void load_page_once();
    void emit_now(const PreparedEvent& event);
    void answer(std::uint64_t generation, const std::string& script);
    void run_script(const std::string& script);
    Reply make_reply(const nlohmann::json& call_id);
    void show_window();
    void focus_window();
    void hide_window();
    void quit(int code);
    std::string restart(); // answers only when it failed, with the reason
    // Any thread: the application's shutdown (on a worker), then `restart` on the main loop;
    // `failed` gets the reason when the process could not be replaced (nothing is shut down
    // when the executable cannot be run at all).
    void shut_down_and_restart(std::function<void(std::string)> failed);
    [[nodiscard]] std::filesystem::path executable() const;
    [[nodiscard]] std::filesystem::path icon_file(); // the application icon as a PNG file
};

// The platform plug-ins (plugins.cpp).
Plugin make_event_plugin(Application::Impl& impl);
Plugin make_app_plugin(Application::Impl& impl);
Plugin make_shell_plugin(Application::Impl& impl);
Plugin make_dialog_plugin(Application::Impl& impl);
Plugin make_fs_plugin(Application::Impl& impl);
Plugin make_notification_plugin(Application::Impl& impl);
Plugin make_autostart_plugin(Application::Impl& impl);
Plugin make_deep_link_plugin(Application::Impl& impl);
Plugin make_updater_plugin(Application::Impl& impl);
Plugin make_process_plugin(Application::Impl& impl);

} // namespace vantel::framework
