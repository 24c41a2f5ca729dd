#pragma once

// When sync runs happen in the background: one loop that waits for its interval or a wake-up,
// runs one sync and backs off after a failure. Built stopped at set-up, started once a session
// exists, stopped at sign-out. It never talks to the service itself: the run belongs to the
// engine, which also refuses overlapping runs.
//
// Timeline of a wake-up (debounce 2 s): a local change at t=0 wakes the loop; another at t=1.5
// restarts the 2 s quiet period; nothing more comes, so the run starts at t=3.5. A wake-up while
// a run is under way, or while no loop waits (before the first start), is kept (one at most) and
// ends the next wait at once.
//
// Back-off after a run (interval I): offline, a network failure or no session: 60 s, then the
// ordinary wait. Any other failure: 5 s, 10 s, then (third in a row, "Max retries (3) reached")
// 15 s and the count starts over; gaps between runs are therefore 5+I, 10+I, 15+I, 5+I, ...
// A success resets the count; "Already syncing" and "Drive under maintenance" cost nothing.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/task.hpp"
#include "runtime/wake_signal.hpp"
#include "sync/engine/sync_engine.hpp"

namespace vantel::sync {

class SyncScheduler {
public:
    using RunFn = std::function<std::expected<SyncSummary, SyncError>()>;

    // The waits of the loop; tests shorten them.
    struct Timing {
        std::chrono::milliseconds debounce{2000};
        std::chrono::milliseconds offline_wait{60000};
        std::chrono::milliseconds failure_step{5000}; // times the count: 5 s, 10 s
        std::chrono::milliseconds max_retries_wait{15000};
        std::chrono::milliseconds interval_unit{1000}; // one "second" of the interval
    };
    static constexpr std::uint32_t kMaxRetries = 3;
    static constexpr std::uint64_t kMinIntervalSeconds = 1;
    static constexpr std::uint64_t kMaxIntervalSeconds = 24 * 60 * 60;
    // `seconds` kept within 1 second .. 1 day: the interval a setting of `seconds` gives.
    static std::uint64_t clamp_interval(std::uint64_t seconds) {
        return std::clamp(seconds, kMinIntervalSeconds, kMaxIntervalSeconds);
    }

    // Stopped; the interval is kept within 1 second .. 1 day.
    SyncScheduler(std::shared_ptr<SyncEngine> engine, std::uint64_t interval_seconds);
    SyncScheduler(std::shared_ptr<SyncEngine> engine, std::uint64_t interval_seconds, Timing timing,
                  RunFn run = {});
    SyncScheduler(const SyncScheduler&) = delete;
    SyncScheduler& operator=(const SyncScheduler&) = delete;
    // Ends the loop (its current wait is cut short; a run in progress is finished first).
    ~SyncScheduler();

    [[nodiscard]] const std::shared_ptr<SyncEngine>& engine() const { return engine_; }
    [[nodiscard]] std::uint64_t interval_seconds() const;
    [[nodiscard]] bool is_running() const;
    [[nodiscard]] runtime::WakeSignal& trigger() { return *trigger_; }
    // The same signal, shared (the local-change task wakes the loop through it).
    [[nodiscard]] std::shared_ptr<runtime::WakeSignal> trigger_handle() const { return trigger_; }

    // Sets the running flag and starts the loop unless one still exists (which then goes on).
    // "Scheduler already running" when the flag was set.
    void start_scheduler();
    // Clears the running flag; the loop ends at its next check, without interrupting a wait, a
    // run or a back-off.
    void stop_scheduler();
    // Takes effect from the next wait; kept within 1 second .. 1 day.
    void set_interval(std::uint64_t seconds);
    // Wakes the loop; never blocks, never fails.
    void wake() { trigger_->notify(); }

    // One run now, on the caller's thread (neither through the loop nor waking it).
    std::expected<SyncSummary, SyncError> run_once();

private:
    struct Shared;
    static void scheduler_loop(const std::shared_ptr<Shared>& shared, std::stop_token stop);

    std::shared_ptr<SyncEngine> engine_;
    std::shared_ptr<runtime::WakeSignal> trigger_ = std::make_shared<runtime::WakeSignal>();
    std::shared_ptr<Shared> shared_;
    std::mutex task_mutex_;
    runtime::Task loop_task_;
};

// One sync run in the calling thread, outside the loop: logs "Manual sync triggered" and gives
// the run's result ("Already syncing" when another run is in progress).
std::expected<SyncSummary, SyncError> trigger_now(SyncScheduler& scheduler);

} // namespace vantel::sync
