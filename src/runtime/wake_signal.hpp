#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vantel::runtime {

// A wake-up signal that stores at most one pending wake-up: several notifications before a
// wait count as one, and a notification with nobody waiting is kept for the next wait.
class WakeSignal {
public:
    void notify();

    // Waits for a wake-up. Returns false when the stop was requested instead.
    bool wait(std::stop_token stop);

    // Waits at most `timeout`. Returns true when a wake-up was consumed.
    bool wait_for(std::stop_token stop, std::chrono::steady_clock::duration timeout);

    // Consumes a pending wake-up without waiting. Returns true when there was one.
    bool try_take();

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool pending_ = false;
};

} // namespace vantel::runtime
