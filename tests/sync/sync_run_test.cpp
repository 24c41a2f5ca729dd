#include "sync/sync_harness.hpp"

#include <future>

#include "sync/remote/remote_fetcher.hpp"
#include "unit/lib/log_capture.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync::harness {
namespace {

using RunTest = SyncHarness;

// Starts a run on its own thread whose heartbeat the service answers only after `delay`.
std::future<std::expected<SyncSummary, SyncError>>
start_run_held_at_heartbeat(SyncHarness& h, std::chrono::milliseconds delay) {
    standin::Fault slow;
    slow.path_pattern = "/sync/heartbeat$";
    slow.delay = delay;
    // Only the next heartbeat is slowed, so later runs in the same test get their answer without
    // the delay.
    h.server.add_fault(slow.nth_call(1));
    // The future comes from std::async, so destroying it waits for the run: the thread cannot
    // outlive the fixture it refers to, even when a failed assertion leaves the test early.
    return std::async(std::launch::async, [&h] { return h.engine->run_sync(); });
}

TEST_F(RunTest, MaintenanceRefusesAtOnceWithoutTouchingTheStatus) {
    auto guard = engine->enter_maintenance();
    // Drops what was recorded earlier, so the empty list below speaks for the refused run alone.
    server.clear_requests();
    const auto result = engine->run_sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Drive under maintenance");
    EXPECT_EQ(engine->status(), SyncStatus::Idle);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunTest, MaintenanceWaitingForARunningCycleRefusesNewRunsAtOnce) {
    auto first = start_run_held_at_heartbeat(*this, 3s);
    ASSERT_TRUE(server.wait_for_requests("POST", "/sync/heartbeat$", 1, 5s));
    std::promise<void> release;
    auto mover = std::async(std::launch::async, [&, done = release.get_future()] {
        const auto guard = engine->enter_maintenance();
        done.wait();
    });
    // Until the mover has asked, the running cycle answers for itself.
    auto next = engine->run_sync();
    while (!next && next.error().kind == SyncError::Kind::AlreadySyncing) {
        std::this_thread::sleep_for(10ms);
        next = engine->run_sync();
    }
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().to_string(), "Drive under maintenance");
    // The first run is still inside its 3 s heartbeat delay here, which proves that the refusal
    // did not wait for it to end.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "refused only after the cycle";
    EXPECT_EQ(server.requests("POST", "/sync/heartbeat$").size(), 1u);
    EXPECT_TRUE(first.get());
    release.set_value();
    // The guard is destroyed when the mover's lambda returns, so the mover must be joined before
    // the last run, which could otherwise still be refused.
    mover.get();
    EXPECT_TRUE(engine->run_sync());
}

TEST_F(RunTest, ASecondRunIsRefusedBeforeItsHeartbeat) {
    auto first = start_run_held_at_heartbeat(*this, 1500ms);
    // Without this wait the second call could start first, and the held run would be the one
    // refused.
    ASSERT_TRUE(server.wait_for_requests("POST", "/sync/heartbeat$", 1, 5s));
    const auto second = engine->run_sync();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "Already syncing");
    EXPECT_EQ(server.requests("POST", "/sync/heartbeat$").size(), 1u);
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(engine->is_running());
}

TEST_F(RunTest, HeartbeatTimeoutIsOfflineAndAnswerIsOnline) {
    vantel::testing::LogCapture logs;
    standin::Fault slow;
    slow.path_pattern = "/sync/heartbeat$";
    slow.delay = 7s;
    server.add_fault(slow.nth_call(1));
    const auto offline_run = engine->run_sync();
    ASSERT_FALSE(offline_run);
    EXPECT_EQ(offline_run.error().to_string(), "Offline");
    EXPECT_TRUE(logs.contains("Connectivity check failed (timeout)"));
    EXPECT_EQ(engine->reported_status(), "offline");
    EXPECT_EQ(offline->status(), NetworkStatus::Offline);

    standin::Fault error;
    error.path_pattern = "/sync/heartbeat$";
    error.status = 500;
    // The service answers this heartbeat with 500, yet the run succeeds: being online depends on
    // getting an answer, not on its status.
    server.add_fault(error.nth_call(1));
    EXPECT_TRUE(engine->run_sync()) << "an HTTP error still answers the heartbeat";
    EXPECT_TRUE(logs.contains("Network status changed: Offline -> Online"));
    EXPECT_EQ(engine->reported_status(), "idle");
}

TEST_F(RunTest, SnapshotPagesAreMergedAndAPageWithoutCursorEndsThePull) {
    for (int i = 0; i < 5; ++i) {
        remote_add("f" + std::to_string(i) + ".pdf", "content " + std::to_string(i));
    }
    // Five files at two a page come as 2, 2 and 1, hence the three requests expected below.
    server.set_snapshot_page_size(2);
    auto snapshot = fetch_snapshot(*api);
    ASSERT_TRUE(snapshot) << snapshot.error().to_string();
    EXPECT_EQ(snapshot->files.size(), 5u);
    EXPECT_EQ(server.requests("GET", "/sync/snapshot").size(), 3u);

    server.clear_requests();
    standin::Fault no_cursor;
    no_cursor.path_pattern = "/sync/snapshot$";
    no_cursor.status = 200;
    // The answer promises more but names no cursor to continue from. The fetch must fail after
    // this one request, neither asking again nor passing off the empty page as a full snapshot.
    no_cursor.body = R"({"status":"success","data":{"files":[],"folders":[],)"
                     R"("serverTime":"2026-01-01T00:00:00.000Z","hasMore":true}})";
    server.add_fault(no_cursor);
    const auto looping = fetch_snapshot(*api);
    ASSERT_FALSE(looping);
    EXPECT_EQ(looping.error().kind, SyncError::Kind::Network);
    EXPECT_EQ(server.requests("GET", "/sync/snapshot").size(), 1u);
}

// The position stored is the service's time of the pulled answer, never the client's clock:
// with the service an hour behind, a client-clock position would skip its next hour of changes.
TEST_F(RunTest, TheSyncPositionIsTheServicesTimeOfThePull) {
    server.advance_clock(-3600s);
    remote_add("first.pdf", "first");
    ASSERT_TRUE(sync());
    const auto position = utils::parse_timestamp(db->get_setting("last_synced_at")->value_or(""));
    ASSERT_TRUE(position);
    // A position from the service lies about 60 minutes back and one from the client's clock about
    // 0, so 30 minutes separates them with room for a slow run.
    EXPECT_LT(*position, std::chrono::system_clock::now() - 30min);
    remote_add("late.pdf", "late");
    converge();
    EXPECT_TRUE(row_at("General/late.pdf"));
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
