/*
 * Checks, with made-up time points instead of real waiting, that CrashLimit permits restarts until
 * three crashes fall within one minute.
 */
#include <gtest/gtest.h>

#include "runtime/crash_limit.hpp"

namespace vantel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(CrashLimit, ThirdCrashWithinAMinuteStopsRestarts) {
    CrashLimit limit;
    const CrashLimit::Clock::time_point t0{};
    EXPECT_TRUE(limit.record(t0));
    EXPECT_TRUE(limit.record(t0 + 20s));
    EXPECT_FALSE(limit.record(t0 + 59s));
    EXPECT_FALSE(limit.record(t0 + 61s)); // still three within the last minute
    EXPECT_TRUE(limit.record(t0 + 200s));
}

TEST(CrashLimit, CrashesFarApartKeepRestarting) {
    CrashLimit limit;
    const CrashLimit::Clock::time_point t0{};
    // At 31 s spacing a minute holds at most two crashes: those at 0 and 31 s are followed by one
    // at 62 s.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(limit.record(t0 + i * 31s)) << i;
    }
}

} // namespace
} // namespace vantel::runtime
