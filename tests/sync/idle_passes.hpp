#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Counts the local-change task's idle passes (its `after_idle` hook), so that a harness waits
// until the watcher has handled everything it heard instead of sleeping a fixed time.
namespace vantel::sync::harness {

class IdlePasses {
public:
    void tick() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    std::uint64_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits until `n` passes have been counted; false when `timeout` ran out first (no task).
    bool wait_for(std::uint64_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
};

} // namespace vantel::sync::harness
