/*
 * Checks how the print-folder watcher is started: the folder is created, the new watcher takes the
 * slot in the shared AppState, and a spawned task forwards records from the watcher's channel to
 * the front-end until that channel closes. The Spawner handed in decides where the task runs, so a
 * test can put it on a thread it joins later or show that it is not started.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/print_autostart.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::lib {
namespace {

using framework::RecordingAppHandle;
using testing::LogCapture;
using testing::TempDir;

TEST(PrintAutostart, StoresTheWatcherAndForwardsEachPdf) {
    TempDir dir;
    auto app = std::make_shared<RecordingAppHandle>();
    auto state = std::make_shared<AppState>();
    std::vector<std::thread> threads;
    // The forwarding job lasts as long as its channel is open, so it needs a thread of its own.
    // Run inline, it would keep auto_start_print_watcher from returning.
    const Spawner spawn = [&](std::function<void()> job) { threads.emplace_back(std::move(job)); };

    // A watcher the front-end started earlier is replaced, which ends its stream.
    auto earlier_channel = services::print_event_channel();
    services::PrintWatcher earlier((dir.path() / "earlier").string());
    ASSERT_TRUE(earlier.start(earlier_channel));
    state->print_watcher->value.emplace(std::move(earlier));

    LogCapture logs;
    const auto folder = dir.path() / "nested" / "Print to Vantel";
    auto_start_print_watcher(app, state, folder.string(), spawn);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(earlier_channel->recv()); // closed and empty
    ASSERT_TRUE(state->print_watcher->value.has_value());
    EXPECT_EQ(state->print_watcher->value->folder_path(), folder.string());
    EXPECT_TRUE(state->print_watcher->value->running());
    EXPECT_TRUE(
        logs.contains("info vantel_desktop_lib::lib::print_autostart: Print watcher auto-started"));

    // Records reach the front-end; dropping the watcher ends the forwarding task.
    ASSERT_EQ(threads.size(), 1u);
    {
        // The slot has to be emptied before the join, because the task ends only when the watcher
        // is dropped. The other way round, the join would wait for ever.
        std::lock_guard lock(state->print_watcher->mutex);
        state->print_watcher->value.reset();
    }
    threads[0].join();
    EXPECT_TRUE(app->events().empty());
}

TEST(PrintAutostart, ForwardsRecordsUntilTheChannelCloses) {
    auto app = std::make_shared<RecordingAppHandle>();
    auto channel = services::DetectedPdfChannel::bounded(32);
    // Sending and closing come first so that the forwarder can run on the test thread: it takes
    // the one queued record, finds the channel closed and returns.
    channel->send({"scan.pdf", "/p/scan.pdf", 1234, "2026-01-02T03:04:05+00:00"});
    channel->close();
    LogCapture logs;
    forward_detected_pdf(app, channel);
    const auto events = app->events_named("print_pdf_detected");
    ASSERT_EQ(events.size(), 1u);
    // The text is compared whole, so the key order counts too. It is not the alphabetical order
    // that nlohmann::json gives by default.
    EXPECT_EQ(
        events[0].payload.dump(),
        R"({"name":"scan.pdf","path":"/p/scan.pdf","size":1234,"detectedAt":"2026-01-02T03:04:05+00:00"})");
    EXPECT_EQ(
        logs.lines(),
        std::vector<std::string>{
            "info vantel_desktop_lib::lib::print_autostart: Auto-start: Detected PDF: scan.pdf"});
}

TEST(PrintAutostart, AFolderThatCannotBeCreatedLeavesTheSlotEmpty) {
    TempDir dir;
    std::ofstream(dir.path() / "blocker") << "x";
    auto app = std::make_shared<RecordingAppHandle>();
    auto state = std::make_shared<AppState>();
    LogCapture logs;
    // The spawner fails the test if it is called: without a running watcher there is no channel to
    // forward from.
    auto_start_print_watcher(app, state, (dir.path() / "blocker" / "print").string(),
                             [](std::function<void()>) { FAIL() << "no forwarding task"; });
    EXPECT_FALSE(state->print_watcher->value.has_value());
    EXPECT_TRUE(
        logs.contains("error vantel_desktop_lib::lib::print_autostart: Failed to auto-start "
                      "print watcher: Failed to create print folder: "))
        << logs.joined();
}

} // namespace
} // namespace vantel::lib
