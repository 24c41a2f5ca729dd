#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "framework/app_handle.hpp"
#include "lib/spawner.hpp"
#include "platform/folders.hpp"
#include "services/scanner/scanner_device.hpp"

namespace vantel::lib {

struct AppState;
class StateRegistry;

// Starts a detached thread with a name (empty: unnamed) running `body`; fails with the
// system's error text.
using ThreadStarter = std::function<std::expected<void, std::string>(const std::string& name,
                                                                     std::function<void()> body)>;
ThreadStarter system_thread_starter();

// What set-up needs of the window framework and the process.
struct SetupContext {
    std::shared_ptr<framework::AppHandle> app;
    platform::UserFolders folders;
    StateRegistry* registry = nullptr;
    Spawner spawn;
    ThreadStarter start_thread;
    // Creates the tray icon "main" with the tooltip, the menu and the application's handlers.
    std::function<std::expected<void, std::string>(const framework::TrayMenu& menu)> create_tray;
    // Registers the configured URL schemes with the desktop.
    std::function<std::expected<void, std::string>()> register_deep_link_schemes;
    // Installs the listener of "deep-link://new-url".
    std::function<void()> listen_for_deep_links;
    // Lists the scanners for the scanner thread (empty: listed in this process).
    services::scanner::DeviceLister list_scanners;
};

// Builds every long-lived service, registers AppState and starts what runs from the first
// moment. An error ends start-up ("Failed to setup app: {}").
std::expected<std::shared_ptr<AppState>, std::string> setup_app(const SetupContext& context);

} // namespace vantel::lib
