#pragma once

#include <chrono>
#include <memory>

namespace vantel::sync {

// The two clocks the local side of the sync reads: the monotonic one for its echo windows and
// pairing windows, and the wall clock (UTC) for comparing with stored sync times. Tests replace
// it to step through the windows without sleeping.
class SyncClock {
public:
    virtual ~SyncClock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point steady_now() const {
        return std::chrono::steady_clock::now();
    }
    [[nodiscard]] virtual std::chrono::system_clock::time_point system_now() const {
        return std::chrono::system_clock::now();
    }

    // The process's real clocks.
    static std::shared_ptr<const SyncClock> system();
};

} // namespace vantel::sync
