/*
 * Checks the tray: which entries the menu offers, when an update reaches the icon, and what each
 * icon event and entry id does. RecordingAppHandle takes the place of the real application and
 * keeps the calls made on it for the tests to read back. Whether the icon exists is a flag kept
 * outside that handle and set through mark_tray_created. It outlives a single test, so the tests
 * that raise it lower it again at their end.
 */
#include <gtest/gtest.h>

#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/tray.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::lib {
namespace {

using framework::RecordingAppHandle;
using framework::TrayMenuItem;
using testing::LogCapture;

TEST(TrayMenu, HasTheTwoFormsInOrder) {
    // The argument is the signed-in state, and signed out only the quit entry is left. The first
    // text of an item is the id that on_tray_menu_event receives later, so changing one here means
    // changing the handler as well.
    EXPECT_EQ(build_tray_menu(false),
              (framework::TrayMenu{TrayMenuItem::item("quit", "Quit Vantel")}));
    EXPECT_EQ(build_tray_menu(true), (framework::TrayMenu{
                                         TrayMenuItem::item("open_drive", "Open Vantel Drive"),
                                         TrayMenuItem::item("sync_now", "Sync Now"),
                                         TrayMenuItem::item("recent_activity", "Recent Activity"),
                                         TrayMenuItem::item("settings", "Settings"),
                                         TrayMenuItem::divider(),
                                         TrayMenuItem::item("sign_out", "Sign Out"),
                                         TrayMenuItem::item("quit", "Quit Vantel"),
                                     }));
}

TEST(TrayMenu, UpdatesOnlyOnceTheIconExists) {
    RecordingAppHandle app;
    // Sets a known start value, since a new app handle does not reset the flag.
    mark_tray_created(false);
    update_tray_menu(app, true);
    EXPECT_FALSE(app.tray_menu().has_value());

    mark_tray_created(true);
    update_tray_menu(app, true);
    EXPECT_EQ(app.tray_menu(), build_tray_menu(true));
    update_tray_menu(app, false);
    EXPECT_EQ(app.tray_menu(), build_tray_menu(false));
    // Lowers the flag for tests that run later in the same process.
    mark_tray_created(false);
}

TEST(TrayMenu, SigningOutTakesTheStatusOffTheIcon) {
    RecordingAppHandle app;
    mark_tray_created(true);
    update_tray_menu(app, true);
    // Puts a sync status on the icon first. Without it the checks below could pass on a fresh
    // handle even if signing out cleared nothing.
    app.set_tray_icon("/cache/tray/tray-syncing.png");
    app.set_tray_tooltip("Vantel Desktop - Synced");
    update_tray_menu(app, false);
    EXPECT_EQ(app.tray_icon(), "");
    EXPECT_EQ(app.tray_tooltip(), kTrayTooltip);
    mark_tray_created(false);
}

TEST(TrayMenu, IconActivationShowsAndFocusesTheWindow) {
    RecordingAppHandle app;
    on_tray_icon_event(app, TrayIconEvent::Other);
    EXPECT_TRUE(app.window_calls().empty());
    // Each of the two activation kinds must give its own show and focus, in that order, because a
    // hidden window has to be visible before it can take the focus. Two events therefore make four
    // calls.
    on_tray_icon_event(app, TrayIconEvent::SecondaryActivate);
    on_tray_icon_event(app, TrayIconEvent::PrimaryClickUp);
    EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "focus", "show", "focus"}));
}

TEST(TrayMenu, EachItemLogsAndTellsTheFrontEnd) {
    struct Case {
        const char* id;
        const char* log;
        std::vector<std::string> window_calls;
        // Name and payload of the one event the entry sends. Empty means that no event may be
        // sent.
        std::optional<std::pair<std::string, nlohmann::json>> event;
        // Empty means that no exit was requested, which keeps it apart from a requested exit with
        // code 0.
        std::optional<int> exit_code;
    };
    // A manual sync leaves the window alone, while entries that lead to something in the front-end
    // show and focus it as well. Ids are matched with their letter case, so "Quit" is unknown: it
    // logs a warning and does not exit. The open_drive entry is left out because it may use the
    // spawner, which fails the test here.
    const std::vector<Case> cases = {
        {"sync_now",
         "info vantel_desktop_lib::tray: Manual sync triggered from tray",
         {},
         std::pair<std::string, nlohmann::json>{"sync_triggered", nullptr},
         std::nullopt},
        {"recent_activity",
         "info vantel_desktop_lib::tray: Opening recent activity",
         {"show", "focus"},
         std::pair<std::string, nlohmann::json>{"navigate", "/dashboard"},
         std::nullopt},
        {"settings",
         "info vantel_desktop_lib::tray: Opening settings",
         {"show", "focus"},
         std::pair<std::string, nlohmann::json>{"navigate", "/settings"},
         std::nullopt},
        {"sign_out",
         "info vantel_desktop_lib::tray: Signing out from tray",
         {"show", "focus"},
         std::pair<std::string, nlohmann::json>{"signout_requested", nullptr},
         std::nullopt},
        {"quit", "info vantel_desktop_lib::tray: Quitting application", {}, std::nullopt, 0},
        {"Quit",
         "warning vantel_desktop_lib::tray: Unknown tray menu event: Quit",
         {},
         std::nullopt,
         std::nullopt},
        {"other-component",
         "warning vantel_desktop_lib::tray: Unknown tray menu event: other-component",
         {},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        RecordingAppHandle app;
        auto state = std::make_shared<AppState>();
        LogCapture logs;
        on_tray_menu_event(app, state, c.id, [](std::function<void()>) {
            ADD_FAILURE() << "only \"Open Vantel Drive\" leaves the main thread";
        });
        // Comparing the whole list also shows that the entry logs nothing further.
        EXPECT_EQ(logs.lines(), std::vector<std::string>{c.log});
        EXPECT_EQ(app.window_calls(), c.window_calls);
        const auto events = app.events();
        if (c.event) {
            // Has to be an ASSERT: it stops the test before events[0] is read from an empty list.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].name, c.event->first);
            EXPECT_EQ(events[0].payload, c.event->second);
        } else {
            EXPECT_TRUE(events.empty());
        }
        EXPECT_EQ(app.exit_code(), c.exit_code);
    }
}

TEST(TrayMenu, OpenDriveWithoutStateOnlyLogs) {
    RecordingAppHandle app;
    LogCapture logs;
    // The handler must cope with a null state. The log line is still written, but no job is
    // spawned and no folder is opened.
    on_tray_menu_event(app, nullptr, "open_drive",
                       [](std::function<void()>) { ADD_FAILURE() << "nothing to run"; });
    EXPECT_EQ(logs.lines(), std::vector<std::string>{
                                "info vantel_desktop_lib::tray: Opening Vantel Drive folder"});
    EXPECT_TRUE(app.opened().empty());
}

} // namespace
} // namespace vantel::lib
