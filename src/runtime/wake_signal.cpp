/*
 * Keeps one flag under a mutex: notify sets it, and the waiter that sees it clears it under the
 * same lock.
 */
#include "runtime/wake_signal.hpp"

namespace vantel::runtime {

void WakeSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    cv_.notify_all();
}

bool WakeSignal::wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The wait returns the predicate's value, so a pending wake-up wins over a stop.
    if (!cv_.wait(lock, stop, [this] { return pending_; })) {
        return false;
    }
    pending_ = false;
    return true;
}

bool WakeSignal::wait_for(std::stop_token stop, std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, stop, timeout, [this] { return pending_; })) {
        return false;
    }
    pending_ = false;
    return true;
}

bool WakeSignal::try_take() {
    std::lock_guard lock(mutex_);
    const bool had = pending_;
    pending_ = false;
    return had;
}

} // namespace vantel::runtime
