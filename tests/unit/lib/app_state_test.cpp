#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/app_state.hpp"
#include "sync/local/local_watcher.hpp"

namespace vantel::lib {
namespace {

TEST(DriveWatcherSlot, EmptyBeforeSetUp) {
    AppState state;
    EXPECT_FALSE(state.hold_drive_watcher());
}

// A Drive move holds the slot from stop to start: nobody else sees the watcher half moved.
TEST(DriveWatcherSlot, SecondHolderWaitsForTheWholeSequence) {
    AppState state;
    state.drive_watcher = std::make_shared<sync::DriveWatcher>("/home/u/Vantel Drive", nullptr);

    std::atomic<bool> second_done = false;
    std::string seen_by_second;
    std::thread second;
    {
        auto held = state.hold_drive_watcher();
        ASSERT_TRUE(held);
        second = std::thread([&] {
            auto other = state.hold_drive_watcher();
            seen_by_second = other->drive_path();
            second_done = true;
        });
        sync::stop_watching(*held);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(second_done) << "the slot was entered while held";
        held->set_drive_path("/data/Vantel Drive");
    }
    second.join();
    EXPECT_TRUE(second_done);
    EXPECT_EQ(seen_by_second, "/data/Vantel Drive");
}

} // namespace
} // namespace vantel::lib
