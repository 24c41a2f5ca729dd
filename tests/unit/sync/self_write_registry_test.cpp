#include <gtest/gtest.h>

#include "sync/drive/self_write_registry.hpp"
#include "unit/sync/manual_clock.hpp"

namespace vantel::sync {
namespace {

using namespace std::chrono_literals;

class SelfWriteRegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    SelfWriteRegistry registry{clock};
};

TEST_F(SelfWriteRegistryTest, KeysKeepCaseAndIgnoreSeparatorStyle) {
    registry.mark("Contacts/Ann/Invoice.pdf");
    EXPECT_TRUE(registry.is_self_write("Contacts\\Ann\\Invoice.pdf"));
    // A twin differing in case is the user's own file, not our write.
    EXPECT_FALSE(registry.is_self_write("contacts/ann/INVOICE.PDF"));
    EXPECT_FALSE(registry.is_self_write("Contacts/Ann/Other.pdf"));
    registry.mark("Contacts/Émile");
    EXPECT_FALSE(registry.is_self_write("Contacts/émile"));
}

TEST_F(SelfWriteRegistryTest, EchoWindowLastsTwoSecondsAfterTheUnmark) {
    registry.mark("a.pdf");
    clock->advance(30s); // a long write
    EXPECT_TRUE(registry.is_self_write("a.pdf"));
    registry.unmark("a.pdf");
    clock->advance(1900ms);
    EXPECT_TRUE(registry.is_self_write("a.pdf"));
    clock->advance(200ms);
    EXPECT_FALSE(registry.is_self_write("a.pdf"));
    EXPECT_EQ(registry.entry_count(), 0u); // purged by the check
}

TEST_F(SelfWriteRegistryTest, CountsNestedWritesAndNeverGoesBelowZero) {
    registry.mark("a.pdf");
    registry.mark("a.pdf");
    registry.unmark("a.pdf");
    clock->advance(1h);
    EXPECT_TRUE(registry.is_self_write("a.pdf")); // one write still under way
    registry.unmark("a.pdf");
    registry.unmark("a.pdf");
    registry.unmark("a.pdf"); // extra unmarks push the window but keep the count at 0
    clock->advance(1500ms);
    EXPECT_TRUE(registry.is_self_write("a.pdf"));
    clock->advance(600ms);
    EXPECT_FALSE(registry.is_self_write("a.pdf"));
    registry.mark("a.pdf"); // starts again from 0
    registry.unmark("a.pdf");
    clock->advance(2100ms);
    EXPECT_FALSE(registry.is_self_write("a.pdf"));
}

TEST_F(SelfWriteRegistryTest, UnmarkOfUnknownPathCreatesNothing) {
    registry.unmark("never.pdf");
    registry.mark("");
    EXPECT_EQ(registry.entry_count(), 0u);
    EXPECT_FALSE(registry.is_self_write("never.pdf"));
    EXPECT_FALSE(registry.is_self_write(""));
}

TEST_F(SelfWriteRegistryTest, PauseSuppressesEverythingUntilTenSecondsAfterTheLastRelease) {
    EXPECT_FALSE(registry.pause_active()); // a new registry suppresses nothing
    registry.raise_pause();
    registry.raise_pause();
    clock->advance(1min);
    EXPECT_TRUE(registry.is_self_write("any/path.pdf"));
    registry.release_pause(); // one build still running
    clock->advance(20s);
    EXPECT_TRUE(registry.is_self_write("any/path.pdf"));
    registry.release_pause();
    clock->advance(9s);
    EXPECT_TRUE(registry.is_self_write("any/path.pdf"));
    clock->advance(2s);
    EXPECT_FALSE(registry.is_self_write("any/path.pdf"));
    EXPECT_FALSE(registry.pause_active());
    registry.release_pause(); // unbalanced release: count stays 0, window restarts
    EXPECT_TRUE(registry.pause_active());
}

} // namespace
} // namespace vantel::sync
