/*
 * Turns tray clicks and menu choices into window actions, events for the user interface or jobs.
 * The ids given out by build_tray_menu come back through on_tray_menu_event, which matches them by
 * text. Two process-wide flags record whether the icon exists and which menu form was last asked
 * for; update_tray_menu writes the second and heeds the first.
 */
#include "lib/tray.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "lib/app_state.hpp"
#include "lib/settings_access.hpp"
#include "utils/log.hpp"

namespace vantel::lib {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::tray");
}

// Atomic, so that any thread can read or set them without a lock.
std::atomic<bool> g_tray_created{false};
std::atomic<bool> g_signed_in_menu{false};

void show_and_focus(framework::AppHandle& app) {
    app.show_window();
    app.focus_window();
}

} // namespace

framework::TrayMenu build_tray_menu(bool signed_in) {
    using framework::TrayMenuItem;
    if (!signed_in) {
        return {TrayMenuItem::item("quit", "Quit Vantel")};
    }
    return {
        TrayMenuItem::item("open_drive", "Open Vantel Drive"),
        TrayMenuItem::item("sync_now", "Sync Now"),
        TrayMenuItem::item("recent_activity", "Recent Activity"),
        TrayMenuItem::item("settings", "Settings"),
        TrayMenuItem::divider(),
        TrayMenuItem::item("sign_out", "Sign Out"),
        TrayMenuItem::item("quit", "Quit Vantel"),
    };
}

void mark_tray_created(bool created) {
    g_tray_created = created;
}
bool tray_created() {
    return g_tray_created;
}

bool tray_shows_session() {
    return g_signed_in_menu;
}

void update_tray_menu(framework::AppHandle& app, bool signed_in) {
    // Recorded before the check for the icon, so tray_shows_session follows the session even when
    // there is no tray to update.
    g_signed_in_menu = signed_in;
    if (!tray_created()) {
        return;
    }
    app.set_tray_menu(build_tray_menu(signed_in));
    if (!signed_in) {
        // Without a session there is no sync status to show: back to the icon's first form.
        app.set_tray_icon("");
        app.set_tray_tooltip(kTrayTooltip);
    }
}

void on_tray_icon_event(framework::AppHandle& app, TrayIconEvent event) {
    if (event == TrayIconEvent::PrimaryClickUp || event == TrayIconEvent::SecondaryActivate) {
        show_and_focus(app);
    }
}

void on_tray_menu_event(framework::AppHandle& app, std::shared_ptr<AppState> state,
                        std::string_view id, const Spawner& spawn) {
    if (id == "open_drive") {
        logger().info("Opening Vantel Drive folder");
        // Without a state there is no folder to look up, and the click does nothing more. The job
        // shares ownership of the state, which therefore lives until the job is done.
        if (state) {
            // The store may be busy behind a long transaction (a snapshot build).
            spawn([&app, state = std::move(state)] { open_drive_folder(app, *state); });
        }
    } else if (id == "sync_now") {
        logger().info("Manual sync triggered from tray");
        app.emit("sync_triggered");
    } else if (id == "recent_activity") {
        logger().info("Opening recent activity");
        // The window comes up first, then the route is sent to it.
        show_and_focus(app);
        emit_navigate(app, "/dashboard");
    } else if (id == "settings") {
        logger().info("Opening settings");
        show_and_focus(app);
        emit_navigate(app, "/settings");
    } else if (id == "sign_out") {
        logger().info("Signing out from tray");
        show_and_focus(app); // the window asks the user to confirm
        // Only a request: the session is not touched here, and the user may still decline.
        app.emit("signout_requested");
    } else if (id == "quit") {
        logger().info("Quitting application");
        exit_app(app, 0);
    } else {
        // An item added to build_tray_menu needs a branch above with the same id, or its clicks
        // end here.
        logger().warn("Unknown tray menu event: {}", id);
    }
}

void open_drive_folder(framework::AppHandle& app, AppState& state) {
    // Falls back to the default Drive folder when the state has no database.
    const std::filesystem::path folder = configured_drive_folder(state);
    std::error_code error;
    // The error code form does not throw; if the check itself fails it yields false, and creation
    // is tried.
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error); // a failure shows when opening
    }
    app.open(folder.string(), [](const std::string& failure) {
        logger().error("Failed to open drive folder: {}", failure);
    });
}

void emit_navigate(framework::AppHandle& app, const std::string& route) {
    app.emit("navigate", route);
}

void exit_app(framework::AppHandle& app, int code) {
    app.exit(code);
}

} // namespace vantel::lib
