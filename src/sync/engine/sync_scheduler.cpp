/*
 * Runs a sync callback repeatedly on a background task, waiting for an interval or a wake-up
 * before each run and pausing after failures. The loop works on state held by shared pointer and
 * touches neither the scheduler object nor its task mutex. Starting sets a flag and spawns a task
 * only when no loop is alive; stopping merely clears the flag, which the loop reads before and
 * after its wait. Destruction cancels the task and joins it. Manual runs call the same callback
 * directly and leave the loop's failure count alone.
 */
#include "sync/engine/sync_scheduler.hpp"

#include <algorithm>

#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_scheduler");
}

} // namespace

// What the loop shares with the scheduler. `running` and `loop_alive` change together under
// `mutex`: the loop clears `loop_alive` in the same step in which it sees `running` false and
// decides to end, so a start either finds the loop still alive (and it goes on) or starts a
// new one; never both, never neither.
struct SyncScheduler::Shared {
    // The callback, timing and trigger are set in the constructor, before a loop can exist, and
    // are read without the mutex afterwards. The fields below the mutex need it once a loop may
    // run.
    RunFn run;
    Timing timing;
    std::shared_ptr<runtime::WakeSignal> trigger;
    mutable std::mutex mutex;
    bool running = false;
    bool loop_alive = false;
    std::uint64_t interval_seconds = 1;

    // False (and the loop marked ended) when the loop must end.
    bool keep_going() {
        std::lock_guard lock(mutex);
        if (!running) {
            loop_alive = false;
        }
        return running;
    }
};

SyncScheduler::SyncScheduler(std::shared_ptr<SyncEngine> engine, std::uint64_t interval_seconds)
    : SyncScheduler(std::move(engine), interval_seconds, Timing{}) {}

SyncScheduler::SyncScheduler(std::shared_ptr<SyncEngine> engine, std::uint64_t interval_seconds,
                             Timing timing, RunFn run)
    : engine_(std::move(engine)), shared_(std::make_shared<Shared>()) {
    // An empty callback stands for an ordinary engine run, without the user's request to retry at
    // once. The capture keeps the engine alive as long as the shared state.
    if (!run) {
        run = [engine = engine_] { return engine->run_sync(); };
    }
    shared_->run = std::move(run);
    shared_->timing = timing;
    shared_->trigger = trigger_;
    shared_->interval_seconds = clamp_interval(interval_seconds);
}

SyncScheduler::~SyncScheduler() {
    // The loop's own code takes only the shared mutex, so joining it with the task mutex held does
    // not deadlock.
    std::lock_guard lock(task_mutex_);
    loop_task_.cancel_and_join();
}

std::uint64_t SyncScheduler::interval_seconds() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->interval_seconds;
}

// Tells whether the loop is wanted, not whether it exists: after a stop this is false while the
// loop may still be waiting.
bool SyncScheduler::is_running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

void SyncScheduler::start_scheduler() {
    bool spawn = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->running) {
            logger().warn("Scheduler already running");
            return;
        }
        // A stop followed by a start while the loop still waits just sets the flag again; that
        // loop goes on and no second task is made.
        shared_->running = true;
        logger().info("Starting sync scheduler");
        if (!shared_->loop_alive) {
            shared_->loop_alive = true;
            spawn = true;
        }
    }
    if (spawn) {
        std::lock_guard lock(task_mutex_);
        // The earlier loop, if any, has ended already: joining it does not wait.
        loop_task_ = runtime::Task(
            [shared = shared_](std::stop_token stop) { scheduler_loop(shared, stop); },
            "sync-scheduler");
    }
}

void SyncScheduler::stop_scheduler() {
    logger().info("Stopping sync scheduler");
    std::lock_guard lock(shared_->mutex);
    shared_->running = false;
}

void SyncScheduler::set_interval(std::uint64_t seconds) {
    std::uint64_t stored = 0;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->interval_seconds = clamp_interval(seconds);
        // Copied under the lock so that the log shows the clamped value: 0 gives 1, 100000 gives
        // 86400.
        stored = shared_->interval_seconds;
    }
    logger().info("Sync interval updated to {} seconds", stored);
}

std::expected<SyncSummary, SyncError> SyncScheduler::run_once() {
    return shared_->run();
}

void SyncScheduler::scheduler_loop(const std::shared_ptr<Shared>& shared, std::stop_token stop) {
    const Timing& timing = shared->timing;
    std::uint32_t retries = 0;
    const auto end = [&] {
        std::lock_guard lock(shared->mutex);
        shared->loop_alive = false;
    };
    while (true) {
        if (!shared->keep_going()) {
            break;
        }
        std::uint64_t interval = 0;
        {
            std::lock_guard lock(shared->mutex);
            interval = shared->interval_seconds;
        }
        // The wait comes before the run, so a start with no wake-up pending syncs only after a
        // full interval, 300 x 1000 ms for 300. The clamp keeps the signed cast in range.
        const bool woken = shared->trigger->wait_for(stop, timing.interval_unit *
                                                               static_cast<std::int64_t>(interval));
        if (woken) {
            // Debounce: run once no wake-up has come for the quiet period.
            while (shared->trigger->wait_for(stop, timing.debounce)) {
            }
        }
        if (stop.stop_requested()) {
            end();
            return;
        }
        // Catches a stop made during the wait, so that no run follows it. keep_going has then
        // cleared loop_alive itself, which is why this way out needs no end().
        if (!shared->keep_going()) {
            break;
        }

        const auto result = shared->run();
        std::chrono::milliseconds pause{0};
        if (result) {
            retries = 0;
        } else {
            switch (result.error().kind) {
            // The count is neither raised nor reset here: a failure, a refused run and another
            // failure pause 5 s, 0 s and 10 s.
            case SyncError::Kind::AlreadySyncing:
            case SyncError::Kind::UnderMaintenance:
                break;
            case SyncError::Kind::Offline:
            case SyncError::Kind::Network:
                logger().info("Sync skipped (offline/network), waiting 60s");
                retries = 0;
                pause = timing.offline_wait;
                break;
            case SyncError::Kind::Unauthenticated:
                logger().warn("Sync skipped (unauthenticated), waiting 60s");
                retries = 0;
                pause = timing.offline_wait;
                break;
            default:
                logger().error("Sync failed: {}", result.error().to_string());
                ++retries;
                if (retries >= kMaxRetries) {
                    logger().warn("Max retries ({}) reached, waiting longer before next attempt",
                                  kMaxRetries);
                    retries = 0;
                    pause = timing.max_retries_wait;
                } else {
                    pause = timing.failure_step * retries;
                }
                break;
            }
        }
        // Only a stop request on the task cuts this pause short. A wake-up during it is kept by
        // the signal and ends the next wait instead.
        if (pause.count() > 0 && !runtime::interruptible_sleep(stop, pause)) {
            end();
            return;
        }
    }
    logger().info("Sync scheduler stopped");
}

std::expected<SyncSummary, SyncError> trigger_now(SyncScheduler& scheduler) {
    logger().info("Manual sync triggered");
    return scheduler.run_once();
}

} // namespace vantel::sync
