#pragma once

// The sync scheduler as set-up builds it and the shell reads it: the engine, the interval, the
// running flag and the wake-up trigger. Its loop comes with the scheduler's own module; until
// then starting it only sets the flag.

#include <cstdint>
#include <expected>
#include <memory>
#include <shared_mutex>

#include "framework/runtime/wake_signal.hpp"
#include "sync/sync_engine.hpp"

namespace vantel::sync {

class SyncScheduler {
public:
    SyncScheduler(std::shared_ptr<SyncEngine> engine, std::uint64_t interval_seconds);

    [[nodiscard]] const std::shared_ptr<SyncEngine>& engine() const { return engine_; }
    [[nodiscard]] std::uint64_t interval_seconds() const;
    [[nodiscard]] bool is_running() const;
    [[nodiscard]] runtime::WakeSignal& trigger() { return *trigger_; }

    void start_scheduler();
    void stop_scheduler();

private:
    std::shared_ptr<SyncEngine> engine_;
    mutable std::shared_mutex lock_;
    std::uint64_t interval_seconds_;
    bool running_ = false;
    std::shared_ptr<runtime::WakeSignal> trigger_ = std::make_shared<runtime::WakeSignal>();
};

// One sync run in the calling thread, outside the loop.
std::expected<SyncSummary, SyncError> trigger_now(SyncScheduler& scheduler);

} // namespace vantel::sync
