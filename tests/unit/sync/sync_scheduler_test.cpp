/*
 * Runs the real scheduler loop against a scripted sync and checks when runs start, using the
 * steady clock and shortened waits. ScriptedScheduler passes its own run function to the
 * scheduler, notes each start under a mutex and hands back the next scripted answer. Tests start
 * the loop, wait until enough runs are recorded, then compare the gaps or the captured log. Lower
 * bounds on time are used where possible, because a busy machine can only make a wait longer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "sync/engine/sync_scheduler.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A scheduler whose run is scripted: it records when each run starts and answers from a list
// (the last answer repeats). Waits are shortened: one interval "second" is `unit`.
class ScriptedScheduler {
public:
    // At least one answer is needed, since run picks the last one once the list is used up.
    explicit ScriptedScheduler(std::vector<std::expected<SyncSummary, SyncError>> answers,
                               std::uint64_t interval = 1, SyncScheduler::Timing timing = fast())
        : answers_(std::move(answers)),
          scheduler_(nullptr, interval, timing, [this] { return run(); }) {}

    static SyncScheduler::Timing fast() {
        SyncScheduler::Timing t;
        t.debounce = 150ms;
        t.offline_wait = 400ms;
        t.failure_step = 200ms;
        t.max_retries_wait = 600ms;
        t.interval_unit = 50ms;
        return t;
    }

    SyncScheduler& operator*() { return scheduler_; }
    SyncScheduler* operator->() { return &scheduler_; }

    // Returns a copy made under the lock, so a test can examine it while the loop adds further
    // starts.
    std::vector<Clock::time_point> runs() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    // Polls every 5 ms and returns false at the limit, so a missing run fails the test instead of
    // hanging it.
    bool wait_runs(std::size_t n, std::chrono::milliseconds limit = 10s) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (runs().size() >= n) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    std::expected<SyncSummary, SyncError> run() {
        std::lock_guard lock(mutex_);
        starts_.push_back(Clock::now());
        // With two answers, runs 1, 2 and 3 use indexes 0, 1 and 1. The start is added first, so
        // the size is at least 1 here.
        const auto i = std::min(starts_.size(), answers_.size()) - 1;
        return answers_[i];
    }

    std::mutex mutex_;
    std::vector<Clock::time_point> starts_;
    std::vector<std::expected<SyncSummary, SyncError>> answers_;
    // Declared last so that it is built after, and destroyed before, the members that run uses.
    SyncScheduler scheduler_;
};

std::expected<SyncSummary, SyncError> failing(SyncError::Kind kind) {
    return std::unexpected(SyncError{kind, "disk"});
}

TEST(SyncScheduler, IntervalStaysWithinASecondAndADay) {
    // Zero is raised to 1 and larger values are capped at 86,400, both in the constructor and in
    // set_interval.
    ScriptedScheduler zero({SyncSummary{}}, 0);
    EXPECT_EQ(zero->interval_seconds(), 1u);
    zero->set_interval(0);
    EXPECT_EQ(zero->interval_seconds(), 1u);
    zero->set_interval(10'000'000);
    EXPECT_EQ(zero->interval_seconds(), 86'400u);
    ScriptedScheduler huge({SyncSummary{}}, ~0ull);
    EXPECT_EQ(huge->interval_seconds(), 86'400u);
}

TEST(SyncScheduler, WakeUpsAreDebouncedIntoOneRun) {
    // Interval of 1000 x 50 ms: only wake-ups lead to runs here.
    ScriptedScheduler s({SyncSummary{}}, 1000);
    s->start_scheduler();
    const auto first = Clock::now();
    for (int i = 0; i < 4; ++i) {
        s->wake();
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(s.wait_runs(1));
    // Longer than the 150 ms debounce, so a second run caused by the same wake-ups would show up.
    std::this_thread::sleep_for(400ms);
    const auto runs = s.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The last wake-up came ~180 ms after the first; the run waited a quiet 150 ms after it.
    EXPECT_GE(runs[0] - first, 320ms);
}

TEST(SyncScheduler, AWakeUpBeforeTheStartIsKept) {
    ScriptedScheduler s({SyncSummary{}}, 1000);
    s->wake();
    s->wake();
    s->start_scheduler();
    // The limit of 3 s is far below the 50 s interval, so only the early wake-ups can explain the
    // run.
    ASSERT_TRUE(s.wait_runs(1, 3s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.runs().size(), 1u);
}

TEST(SyncScheduler, FailuresBackOffFiveTenFifteenThenStartOver) {
    testing::LogCapture logs;
    ScriptedScheduler s({failing(SyncError::Kind::FileSystem)}, 1);
    s->start_scheduler();
    // Five starts are needed to measure four gaps.
    ASSERT_TRUE(s.wait_runs(5, 20s));
    s->stop_scheduler();
    const auto runs = s.runs();
    std::vector<std::chrono::milliseconds> gaps;
    for (std::size_t i = 1; i < 5; ++i) {
        gaps.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(runs[i] - runs[i - 1]));
    }
    // Back-offs of 200, 400, 600 and again 200 ms, each followed by the 50 ms interval.
    EXPECT_GE(gaps[0], 250ms);
    EXPECT_GE(gaps[1], 450ms);
    EXPECT_GE(gaps[2], 650ms);
    // The fourth gap is about 250 ms against 650 ms for the third, which shows that the back-off
    // began again.
    EXPECT_LT(gaps[3], gaps[2]);
    EXPECT_TRUE(logs.contains("Sync failed: File system error: disk"));
    EXPECT_TRUE(logs.contains("Max retries (3) reached, waiting longer before next attempt"));
}

TEST(SyncScheduler, OfflineWaitsLongAndResetsTheCount) {
    testing::LogCapture logs;
    // The answers are used in order, so runs[1] is the offline one and runs[2] the unauthenticated
    // one; the gap after each shows its wait.
    ScriptedScheduler s({failing(SyncError::Kind::FileSystem), failing(SyncError::Kind::Offline),
                         failing(SyncError::Kind::Unauthenticated),
                         failing(SyncError::Kind::FileSystem)},
                        1);
    s->start_scheduler();
    ASSERT_TRUE(s.wait_runs(4, 20s));
    s->stop_scheduler();
    const auto runs = s.runs();
    EXPECT_GE(runs[2] - runs[1], 450ms); // offline: 400 ms + interval
    EXPECT_GE(runs[3] - runs[2], 450ms); // unauthenticated: the same
    EXPECT_TRUE(logs.contains("Sync skipped (offline/network), waiting 60s"));
    EXPECT_TRUE(logs.contains("Sync skipped (unauthenticated), waiting 60s"));
    // If these skipped runs counted as failures, the third run would reach the limit of three and
    // log this.
    EXPECT_FALSE(logs.contains("Max retries"));
}

TEST(SyncScheduler, OneLoopAcrossStopAndStart) {
    testing::LogCapture logs;
    ScriptedScheduler s({SyncSummary{}}, 1000);
    s->start_scheduler();
    // The second start is turned down with a log line and adds no loop.
    s->start_scheduler();
    EXPECT_TRUE(logs.contains("Scheduler already running"));
    s->stop_scheduler();
    s->start_scheduler(); // the waiting loop goes on as the one loop
    EXPECT_TRUE(s->is_running());
    s->wake();
    ASSERT_TRUE(s.wait_runs(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.runs().size(), 1u);
    // The first loop did not end in between, so the restart took it over.
    EXPECT_FALSE(logs.contains("Sync scheduler stopped"));

    s->stop_scheduler();
    // The interval is 50 s, while the check below polls for about 2 s; the wake-up lets the loop
    // notice the stop in time.
    s->wake();
    ASSERT_TRUE([&] {
        for (int i = 0; i < 200 && !logs.contains("Sync scheduler stopped"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return logs.contains("Sync scheduler stopped");
    }());
    EXPECT_EQ(s.runs().size(), 1u) << "a stopped loop ends without a run";
}

TEST(SyncScheduler, TriggerNowRunsOnTheCallerAndPassesTheResultOn) {
    testing::LogCapture logs;
    ScriptedScheduler s({failing(SyncError::Kind::AlreadySyncing)});
    const auto result = trigger_now(*s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Already syncing");
    // No waiting is needed and the loop was not started: the run has finished by the time
    // trigger_now returns.
    EXPECT_EQ(s.runs().size(), 1u);
    EXPECT_TRUE(logs.contains("Manual sync triggered"));
}

} // namespace
} // namespace vantel::sync
