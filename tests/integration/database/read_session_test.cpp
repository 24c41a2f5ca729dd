#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "database/read_session.hpp"
#include "database/sync_writes.hpp"
#include "integration/database/store_fixture.hpp"

namespace vantel::database::testing {
namespace {

using namespace std::chrono_literals;

class ReadSessionTest : public StoreTest {
protected:
    // What a second connection to the same file sees: only what is committed.
    std::optional<std::string> committed_setting(const std::string& key) {
        auto other = Connection::open(db_path().string());
        EXPECT_TRUE(other);
        auto value = query_first(
            *other, "SELECT value FROM settings WHERE key = ?1",
            [](const Statement& s) { return s.text(0); }, key);
        EXPECT_TRUE(value);
        return value.value_or(std::nullopt);
    }
    std::int64_t committed_uploads() {
        auto other = Connection::open(db_path().string());
        EXPECT_TRUE(other);
        return query_int64(*other, "SELECT COUNT(*) FROM change_queue").value_or(-1);
    }
};

// Reads, both kinds of writes and a nested session on the session's own thread: nothing waits,
// each write is committed when its call returns, and the reads after it see it.
TEST_F(ReadSessionTest, CallsOnItsThreadRunInsideAndWritesCommitAtOnce) {
    ASSERT_TRUE(db().set_setting("k", "before"));
    ReadSession session(db());
    EXPECT_EQ(db().get_setting("k").value_or(std::nullopt), "before");

    ASSERT_TRUE(db().set_setting("k", "single")); // a statement outside a transaction
    EXPECT_EQ(committed_setting("k"), "single");
    EXPECT_EQ(db().get_setting("k").value_or(std::nullopt), "single");

    const ChangeRow upload{ChangeOperation::Upload, EntityType::File, std::nullopt,
                           std::string("/d/a.pdf"), std::string("{}")};
    ASSERT_TRUE(queue_uploads(db(), std::span(&upload, 1))); // a transaction of its own
    EXPECT_EQ(committed_uploads(), 1);
    EXPECT_EQ(db().count_pending_changes().value_or(-1), 1);

    {
        ReadSession nested(db());
        EXPECT_EQ(db().get_setting("k").value_or(std::nullopt), "single");
    }
    // A write transaction that fails is rolled back and leaves the session usable.
    auto failed = db().with_connection([&](Connection& connection) {
        return in_transaction(connection, [](Connection& c) -> DbResult<void> {
            if (auto set = execute_void(c, "UPDATE settings SET value = 'lost' WHERE key = 'k'");
                !set) {
                return set;
            }
            return execute_void(c, "INSERT INTO no_such_table VALUES (1)");
        });
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(db().get_setting("k").value_or(std::nullopt), "single");
    ASSERT_TRUE(db().set_setting("k", "after"));
    EXPECT_EQ(committed_setting("k"), "after");
}

// Another thread's call waits for the session to end, then runs.
TEST_F(ReadSessionTest, OtherThreadsWaitUntilItEnds) {
    std::future<DbResult<void>> writer;
    {
        ReadSession session(db());
        ASSERT_TRUE(db().get_setting("k"));
        writer = std::async(std::launch::async, [&] { return db().set_setting("k", "other"); });
        EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
        EXPECT_EQ(committed_setting("k"), std::nullopt);
    }
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(committed_setting("k"), "other");
}

} // namespace
} // namespace vantel::database::testing
