/*
 * Gives tests a clock under their own control: it starts at the current steady and system time,
 * then stands still until advance moves it. Each reading is rebuilt from a raw tick count, kept in
 * an atomic so that one thread can move time while another reads it.
 */
#pragma once

#include <atomic>
#include <chrono>

#include "sync/sync_clock.hpp"

namespace vantel::sync::testing {

// A clock that moves only when told to; both readings advance together.
class ManualClock final : public SyncClock {
public:
    ManualClock()
        : steady_(std::chrono::steady_clock::now().time_since_epoch().count()),
          system_(std::chrono::system_clock::now().time_since_epoch().count()) {}

    [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(steady_.load()));
    }
    [[nodiscard]] std::chrono::system_clock::time_point system_now() const override {
        return std::chrono::system_clock::time_point(
            std::chrono::system_clock::duration(system_.load()));
    }

    void advance(std::chrono::milliseconds by) {
        // The two clocks may count in different tick lengths, so the step is converted once for
        // each.
        steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
        system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by).count();
    }

private:
    std::atomic<std::chrono::steady_clock::rep> steady_;
    std::atomic<std::chrono::system_clock::rep> system_;
};

} // namespace vantel::sync::testing
