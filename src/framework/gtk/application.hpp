#pragma once

// The window / web-view framework of the application, on GTK 3, WebKitGTK 4.1, ayatana
// AppIndicator and GIO.
//
// Start-up builds it like this (all on the main thread):
//
//   auto context = framework::generate_context();              // may run on another thread
//   framework::ApplicationBuilder builder;
//   builder.plugin_shell().plugin_dialog().plugin_fs().plugin_notification()
//          .plugin_autostart({"--minimized"})
//          .plugin_single_instance(on_second_instance)
//          .plugin_deep_link().plugin_updater().plugin_process()
//          .setup(setup_app)                                   // called once the loop is ready
//          .on_window_event(on_window_event)
//          .invoke_handler(invoke_handler);
//   auto app = builder.build(std::move(*context));
//   auto status = app->run(argc, argv);                        // the exit code, or why it
//                                                              // could not run
//
// Threads: the set-up hook, window events, tray events, second-instance and deep-link callbacks
// and the invoke handler are called on the main thread. The invoke handler must not block: it
// looks the command up and runs its body elsewhere (runtime::CommandExecutor), then calls the
// reply from any thread; the answer is posted back to the page on the main loop. `AppHandle`
// may be used from any thread.
//
// Page side (the bridge injected into our own page only):
//   window.__VANTEL__.invoke(command, args) -> Promise      (rejects with the error text)
//   window.__VANTEL__.listen(event, handler) -> Promise<unlisten>
//       handler({event, id, payload}); unlisten() stops it.
// Platform operations are commands "plugin:<plugin>|<operation>" that pass the permission gate.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/bridge.hpp"
#include "framework/gtk/context.hpp"

namespace vantel::framework {

enum class WindowEventKind { CloseRequested, FocusGained, FocusLost };

struct WindowEvent {
    std::string window; // the window's label ("main")
    WindowEventKind kind;
    // For CloseRequested: set to true to keep the window (e.g. after hiding it). A close that is
    // not prevented destroys the window, which ends the application.
    bool prevent_close = false;
    // With prevent_close: minimise the window (e.g. when no tray host could bring it back).
    bool minimize = false;
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle& app)>;
using WindowEventHandler = std::function<void(AppHandle& app, WindowEvent& event)>;
// A second launch's arguments (program path first) and working folder. The second launch exits
// with status 0 once this returns.
using SecondInstanceHandler = std::function<void(
    AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;
// The event "deep-link://new-url": its payload is the text of a JSON array of URL strings.
using DeepLinkHandler = std::function<void(AppHandle& app, const std::string& payload)>;
using TrayMenuHandler = std::function<void(AppHandle& app, const std::string& item_id)>;

struct TrayOptions {
    std::string id = "main";
    std::string tooltip;
    TrayMenu menu;
    // An icon-theme name or an absolute path to a PNG file; empty: the application's icon.
    std::string icon;
    // The folder of the pictures the tray will switch to (empty: none). It is added to GTK's icon
    // search path at once: added at the first switch, it would make GTK reload every icon theme
    // on the main loop then (a stall of a tenth of a second on a busy machine, when a sync
    // starts). Its pictures should be in place before the tray is created.
    std::filesystem::path icon_folder;
    // A menu item was chosen (its id). AppIndicator reports no clicks on the icon itself: the
    // tray host opens the menu on any click.
    TrayMenuHandler on_menu;
    // The icon's secondary activation (a middle click), reported as the menu id "show" of a
    // hidden item that the tray adds for it. Empty: the host's default.
    std::function<void(AppHandle&)> on_secondary_activate;
};

class Application;

class ApplicationBuilder {
public:
    ApplicationBuilder();
    ~ApplicationBuilder();
    ApplicationBuilder(ApplicationBuilder&&) noexcept;
    ApplicationBuilder& operator=(ApplicationBuilder&&) noexcept;

    // Plug-ins, registered in the order called.
    ApplicationBuilder& plugin_shell();        // "plugin:shell|open"
    ApplicationBuilder& plugin_dialog();       // "plugin:dialog|open", "message"
    ApplicationBuilder& plugin_fs();           // "plugin:fs|read", "write"
    ApplicationBuilder& plugin_notification(); // "plugin:notification|notify", ...
    ApplicationBuilder& plugin_autostart(std::vector<std::string> launch_args);
    ApplicationBuilder& plugin_single_instance(SecondInstanceHandler handler);
    ApplicationBuilder& plugin_deep_link(); // schemes from the configuration
    ApplicationBuilder& plugin_updater();   // "plugin:updater|check", ...
    ApplicationBuilder& plugin_process();   // "plugin:process|exit", "restart"

    ApplicationBuilder& setup(SetupHook hook);
    ApplicationBuilder& on_window_event(WindowEventHandler handler);
    // The application's own shutdown before a restart replaces the process (locks released,
    // background work stopped); runs on a worker thread, and the restart waits for it.
    ApplicationBuilder& before_restart(std::function<void()> shut_down);
    ApplicationBuilder& invoke_handler(InvokeHandler handler);
    // Replaces a plug-in command (e.g. the updater's, once it exists).
    ApplicationBuilder& plugin_command(const std::string& plugin, const std::string& command,
                                       PluginCommand body);

    std::unique_ptr<Application> build(Context context);

private:
    friend class Application;
    struct State;
    std::unique_ptr<State> state_;
};

class Application {
public:
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop until the application ends; returns the exit code. A second launch
    // hands its arguments to the running instance and returns 0 at once. "--automation" among
    // the arguments lets WebKitWebDriver drive the view. Fails, before anything is shown, when
    // the running instance has no display or the application cannot be registered.
    std::expected<int, std::string> run(int argc, char** argv);

    AppHandle& handle();
    // The same handle for code that keeps shared pointers; it lives as long as the application.
    [[nodiscard]] const AppConfig& config() const;

    // Whether the window with that label exists.
    [[nodiscard]] bool has_window(const std::string& label) const;

    // The tray icon (one per id; "main" is the application's). Main thread.
    std::expected<void, std::string> create_tray(TrayOptions options);
    [[nodiscard]] bool has_tray(const std::string& id) const;

    // Registers the configured URL schemes with the desktop (a .desktop entry with the scheme
    // handlers, made the default through xdg-mime in the background).
    std::expected<void, std::string> register_deep_link_schemes();
    // Installs the listener of "deep-link://new-url" (URLs sent to the running instance).
    void on_deep_link(DeepLinkHandler handler);

    struct Impl;

private:
    friend class ApplicationBuilder;
    Application();
    std::unique_ptr<Impl> impl_;
};

} // namespace vantel::framework
