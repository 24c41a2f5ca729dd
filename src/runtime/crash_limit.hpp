#pragma once

// How often something that crashed may be restarted: after `limit` crashes within `window` of
// each other, it stays down until someone asks for it again.

#include <chrono>
#include <cstddef>
#include <deque>

namespace vantel::runtime {

class CrashLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit CrashLimit(std::size_t limit = 3, Clock::duration window = std::chrono::minutes(1))
        : limit_(limit), window_(window) {}

    // Records a crash at `now`; true when a restart is still allowed.
    bool record(Clock::time_point now) {
        crashes_.push_back(now);
        while (!crashes_.empty() && now - crashes_.front() >= window_) {
            crashes_.pop_front();
        }
        return crashes_.size() < limit_;
    }

private:
    std::size_t limit_;
    Clock::duration window_;
    std::deque<Clock::time_point> crashes_;
};

} // namespace vantel::runtime
