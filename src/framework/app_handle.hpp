#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/event_sink.hpp"

namespace vantel::framework {

// One entry of the tray menu. A separator has no id and no text.
struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    bool separator = false;

    static TrayMenuItem item(std::string id, std::string text, bool enabled = true) {
        return {std::move(id), std::move(text), enabled, false};
    }
    static TrayMenuItem divider() { return {{}, {}, true, true}; }
    bool operator==(const TrayMenuItem&) const = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

// Called once an asynchronous open has failed, with the launcher's error text.
using OpenFailed = std::function<void(const std::string& error)>;

// What the back-end may ask of the application: events to the front-end (the EventSink part),
// the main window, the tray, opening things with the desktop's default application, and the
// process. The GTK implementation marshals every call onto the main loop, so any thread may call
// it; nothing here blocks the caller on the UI.
class AppHandle : public runtime::EventSink {
public:
    // The main window "main".
    virtual void show_window() = 0;
    virtual void hide_window() = 0;
    virtual void focus_window() = 0;

    // The tray icon "main".
    virtual void set_tray_menu(const TrayMenu& menu) = 0;
    virtual void set_tray_icon(const std::string& icon_name) = 0;
    virtual void set_tray_tooltip(const std::string& tooltip) = 0;
    // True when a tray host shows our indicator (closing the window then hides it to the tray).
    [[nodiscard]] virtual bool tray_available() const = 0;

    // Opens a URL or a local path with the default application, without a shell. Returns at
    // once; `on_failure` runs (on some thread) when the launch fails.
    virtual void open(const std::string& url_or_path, OpenFailed on_failure = {}) = 0;

    // Ends the process with `code` / starts a fresh copy of it and ends this one.
    virtual void exit(int code) = 0;
    virtual void restart() = 0;

    // Launch at login (started with "--minimized").
    virtual std::expected<void, std::string> set_launch_at_login(bool enabled) = 0;
    [[nodiscard]] virtual bool launch_at_login_enabled() const = 0;
};

} // namespace vantel::framework
