#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/startup_gate.hpp"

namespace vantel::runtime {
namespace {

TEST(StartupGate, HoldsWorkUntilOpenedThenRunsItInArrivalOrder) {
    StartupGate gate;
    std::vector<std::string> ran;
    gate.run_or_hold([&] { ran.push_back("first"); });
    gate.run_or_hold([&] { ran.push_back("second"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(gate.is_open());

    gate.open();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(gate.is_open());

    gate.run_or_hold([&] { ran.push_back("later"); });
    EXPECT_EQ(ran.back(), "later");
}

TEST(StartupGate, WorkHandedInByHeldWorkRunsAfterTheRestOfTheHeldWork) {
    StartupGate gate;
    std::vector<std::string> ran;
    gate.run_or_hold([&] {
        ran.push_back("first");
        gate.run_or_hold([&] { ran.push_back("from first"); });
    });
    gate.run_or_hold([&] { ran.push_back("second"); });
    gate.open();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "from first"}));
}

} // namespace
} // namespace vantel::runtime
