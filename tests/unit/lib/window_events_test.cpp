/*
 * Checks what window events lead to and how two stored settings are read. A close request either
 * hides the window or asks the caller to minimise it, depending on the tray. Gaining the focus
 * hands a job to the Spawner, and that job syncs only while the scheduler runs. The last tests
 * turn setting texts, which may be absent, into a sync interval and an on/off choice.
 */
#include <gtest/gtest.h>

#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/settings_access.hpp"
#include "lib/window_events.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::lib {
namespace {

using framework::RecordingAppHandle;
using testing::LogCapture;

std::shared_ptr<AppState> state_with_scheduler() {
    auto state = std::make_shared<AppState>();
    // A sync on this engine fails, and the focus test counts on that for its warning. The
    // scheduler shares the engine and stays idle until a test starts it.
    state->sync_engine =
        std::make_shared<sync::SyncEngine>(nullptr, nullptr, "/tmp/drive", nullptr);
    state->scheduler = std::make_shared<sync::SyncScheduler>(state->sync_engine, 30);
    return state;
}

TEST(WindowEvents, CloseHidesToTheTrayOnlyWhenATrayHostShowsIt) {
    auto app = std::make_shared<RecordingAppHandle>();
    const Spawner never = [](std::function<void()>) { FAIL() << "nothing to spawn"; };
    EXPECT_EQ(on_window_event(app, nullptr, WindowEvent::CloseRequested, never),
              CloseOutcome::Hidden);
    EXPECT_EQ(app->window_calls(), std::vector<std::string>{"hide"});

    app->clear();
    // Without a tray host a hidden window could not be brought back. The handler then makes no
    // window call itself and leaves the minimising to its caller through the return value.
    app->set_tray_available(false);
    EXPECT_EQ(on_window_event(app, nullptr, WindowEvent::CloseRequested, never),
              CloseOutcome::Minimise);
    EXPECT_TRUE(app->window_calls().empty());

    EXPECT_EQ(on_window_event(app, nullptr, WindowEvent::FocusLost, never), CloseOutcome::Proceed);
    EXPECT_EQ(on_window_event(app, nullptr, WindowEvent::Other, never), CloseOutcome::Proceed);
}

TEST(WindowEvents, FocusSyncRunsOnlyWhileTheSchedulerRuns) {
    auto app = std::make_shared<RecordingAppHandle>();
    auto state = state_with_scheduler();
    int spawned = 0;
    // Runs the job at once on the test thread, so its log lines are complete when on_window_event
    // returns.
    const Spawner inline_spawn = [&](std::function<void()> job) {
        ++spawned;
        job();
    };

    LogCapture logs;
    on_window_event(app, state, WindowEvent::FocusGained, inline_spawn);
    on_window_event(app, nullptr, WindowEvent::FocusGained, inline_spawn);
    // Both calls spawn a job, even the one with a null state: the decision to do nothing is made
    // inside the job.
    EXPECT_EQ(spawned, 2);
    EXPECT_TRUE(logs.lines().empty()) << logs.joined(); // signed out: nothing at all

    state->scheduler->start_scheduler();
    on_window_event(app, state, WindowEvent::FocusGained, inline_spawn);
    EXPECT_TRUE(logs.contains("Manual sync triggered"));
    EXPECT_TRUE(logs.contains("warning vantel_desktop_lib::lib::window_events: Focus-triggered "
                              "sync failed: "))
        << logs.joined();
    // A failed focus sync must not stop the regular schedule.
    EXPECT_TRUE(state->scheduler->is_running());
}

TEST(SyncInterval, ReadsDigitsAndStaysWithinASecondAndADay) {
    // Digits with an optional plus are read and then held between 1 and 86400, so "0" gives 1 and
    // "4294967296" gives 86400. Text that is no such number, including one with a space or a
    // minus, gives the default 5. The last number does not fit into 64 bits, so it counts as
    // unreadable and gives 5, not the upper limit.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
        {std::nullopt, 5},
        {"30", 30},
        {"0", 1},
        {"+15", 15},
        {"-5", 5},
        {"abc", 5},
        {"", 5},
        {"+", 5},
        {" 7", 5},
        {"7 ", 5},
        {"86400", 86400},
        {"4294967296", 86400},
        {"99999999999999999999999", 5},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.value_or("<absent>"));
        EXPECT_EQ(parse_sync_interval(stored), expected);
    }
}

TEST(PrintAutostart, OnlyTheExactTextTrueSwitchesItOn) {
    EXPECT_TRUE(print_autostart_enabled("true"));
    for (const auto& stored :
         std::vector<std::optional<std::string>>{std::nullopt, "", "True", "TRUE", "1", "true "}) {
        EXPECT_FALSE(print_autostart_enabled(stored));
    }
}

} // namespace
} // namespace vantel::lib
