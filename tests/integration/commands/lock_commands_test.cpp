/*
 * Drives the file-lock commands against the test server and compares three views of one lock: the
 * command's answer, the lock the server holds, and the keep-alive entry in state->lock_keepalives.
 * A granted lock starts a task that sends PATCH renewals; unlocking and the shutdown before a
 * restart must remove both the entry and the server's lock. A refused lock must leave no entry.
 * The last test leaves the server out and works on the task registry directly, where the rule is
 * that one key holds one task.
 */
#include "commands/restart_shutdown.hpp"
#include "integration/commands/commands_fixture.hpp"
#include "lib/task_registry.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "sync/local/local_watcher.hpp"

namespace vantel::commands::testing {
namespace {

using LockCommandsTest = CommandsTest;

TEST_F(LockCommandsTest, LockKeepsAliveUntilUnlocked) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");

    auto locked = run("lock_file", {{"fileId", id}});
    ASSERT_TRUE(locked) << locked.error();
    const auto server_lock = server.lock(id);
    ASSERT_TRUE(server_lock);
    // Comparing dumped text makes the order of the keys part of the check. The name, holder and
    // time values cannot be known beforehand, so they are copied from the answer itself, and only
    // their keys and places are tested.
    EXPECT_EQ(locked->dump(),
              nlohmann::ordered_json({{"file_id", id},
                                      {"is_locked", true},
                                      {"locked_by", (*locked)["locked_by"]},
                                      {"locked_by_name", (*locked)["locked_by_name"]},
                                      {"locked_at", (*locked)["locked_at"]},
                                      {"expires_at", (*locked)["expires_at"]},
                                      {"client_id", server_lock->client_id}})
                  .dump());
    EXPECT_EQ(entries(state->lock_keepalives), 1U);

    // Renewals carry the client id the service gave.
    ASSERT_TRUE(server.wait_for_requests("PATCH", "/lock$", 2, 3s));
    // Two renewals were awaited because one alone would not show that the task repeats. The body
    // is parsed before comparing, so spacing does not matter.
    EXPECT_EQ(json::parse(server.requests("PATCH", "/lock$").front().body),
              json({{"clientId", server_lock->client_id}}));

    auto status = run("get_lock_status", {{"fileId", id}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["is_locked"], true);
    EXPECT_EQ((*status)["file_id"], id);
    auto all = run("get_all_locks");
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 1U);
    EXPECT_EQ((*all)[0]["file_id"], id);

    auto unlocked = run("unlock_file", {{"fileId", id}});
    ASSERT_TRUE(unlocked) << unlocked.error();
    EXPECT_TRUE(unlocked->is_null());
    EXPECT_FALSE(server.lock(id));
    EXPECT_EQ(entries(state->lock_keepalives), 0U);
    // How many renewals went out before the unlock depends on timing, so the count is noted here
    // and must be the same after the pause. The pause proves something only while it is longer
    // than the renewal interval.
    const auto renewals = server.requests("PATCH", "/lock$").size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(server.requests("PATCH", "/lock$").size(), renewals);

    auto none = run("get_all_locks");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->dump(), "[]");
}

// A restart after an update shuts down as quitting should: the service is told the locks are
// gone (no colleague waits for them to expire) and the scheduler no longer runs.
TEST_F(LockCommandsTest, TheShutdownBeforeARestartReleasesLocksAndStopsTheScheduler) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");
    ASSERT_TRUE(run("lock_file", {{"fileId", id}}));
    ASSERT_TRUE(server.lock(id));
    // The scheduler must really be running before the shutdown, or the last check of this test
    // would pass without anything having been stopped.
    state->scheduler = std::make_shared<sync::SyncScheduler>(state->sync_engine, 5);
    state->drive_watcher = std::make_shared<sync::DriveWatcher>(drive, db);
    state->scheduler->start_scheduler();
    ASSERT_TRUE(state->scheduler->is_running());

    lib::shut_down_before_restart(state);

    EXPECT_FALSE(server.lock(id));
    EXPECT_EQ(entries(state->lock_keepalives), 0U);
    EXPECT_FALSE(state->scheduler->is_running());
}

TEST_F(LockCommandsTest, LockHeldElsewhereIsRefusedWithoutKeepAlive) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");
    // Another user takes the lock directly on the server, so the command meets a 409 and not a
    // local refusal.
    ASSERT_TRUE(server.lock_file_as(id, server.add_user("bo@firm.test", "Bo")));

    auto locked = run("lock_file", {{"fileId", id}});
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().starts_with("Failed to lock file: Rejected (409): "))
        << locked.error();
    EXPECT_EQ(entries(state->lock_keepalives), 0U);
}

TEST_F(LockCommandsTest, RenewalFailureEndsKeepAlive) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");
    ASSERT_TRUE(run("lock_file", {{"fileId", id}}));
    // Added once the lock is granted, and matching PATCH only, so the fault hits renewals. One
    // failed request followed by 500 ms of silence shows that the task gave up and does not retry.
    server.add_fault(fault("PATCH", "/lock$", 500));
    ASSERT_TRUE(server.wait_for_requests("PATCH", "/lock$", 1, 3s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.requests("PATCH", "/lock$").size(), 1U);
}

// A text that cannot be a file id is refused with the command's own failure text, before
// anything is sent or stored.
TEST_F(LockCommandsTest, AnIdThatCannotBeOneIsRefusedByEachCommand) {
    const std::pair<const char*, const char*> commands[] = {
        {"lock_file", "Failed to lock file: Invalid file id"},
        {"unlock_file", "Failed to unlock file: Invalid file id"},
        {"get_lock_status", "Failed to get lock status: Invalid file id"},
        {"unpin_file", "Failed to unpin file: Invalid file id"},
    };
    // Drops earlier traffic, so that the empty request list at the end speaks for these commands
    // alone.
    server.clear_requests();
    // One id is empty, the other has 10 << 20 = 10,485,760 characters. The trace names the size,
    // not the id, to keep a failure readable.
    for (const auto& id : {std::string(), std::string(10 << 20, 'a')}) {
        for (const auto& [name, error] : commands) {
            SCOPED_TRACE(std::string(name) + " of " + std::to_string(id.size()) + " bytes");
            const auto answer = run(name, {{"fileId", id}});
            ASSERT_FALSE(answer) << answer->dump();
            EXPECT_EQ(answer.error(), error);
        }
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(entries(state->lock_keepalives), 0U);
}

TEST_F(LockCommandsTest, FileNamesComeFromTheStoreAndSkipUnknownIds) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");
    // A known id, an unknown one and the known one again: the answer has a single entry, so the
    // unknown id is skipped without an error and the repeated one collapses into one key.
    auto names = run("get_file_names", {{"fileIds", {id, "nope", id}}});
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(names->dump(), nlohmann::ordered_json({{id, "report.pdf"}}).dump());
    auto empty = run("get_file_names", {{"fileIds", json::array()}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->dump(), "{}");
}

TEST(TaskRegistryTest, InsertCancelsTheTaskItReplacesAndOwnRemovalSparesNewerTask) {
    auto registry = std::make_shared<lib::Guarded<lib::TaskMap>>();
    std::atomic<bool> first_stopped = false;
    std::stop_token first_token;
    runtime::Task first([&](std::stop_token stop) {
        while (runtime::interruptible_sleep(stop, 1s)) {
        }
        first_stopped = true;
    });
    // Taken before the move, since `first` no longer owns the task afterwards. The token is what
    // remove_own_task uses to tell this task from a later one under the same key.
    first_token = first.stop_token();
    lib::insert_task(registry, "f", std::move(first));
    lib::insert_task(registry, "f", runtime::Task([](std::stop_token stop) {
                         runtime::interruptible_sleep(stop, 10s);
                     }));
    // The flag is set after the task's loop has ended, so finding it true here means that the
    // insert waited for the replaced task and did not merely ask it to stop.
    EXPECT_TRUE(first_stopped);

    lib::remove_own_task(registry, "f", first_token); // not its entry any more
    // The newer task is still there to take. Taking it empties the entry, which is why the cancel
    // after it finds nothing.
    EXPECT_TRUE(lib::take_registered_task(registry, "f"));
    EXPECT_FALSE(lib::cancel_task(registry, "f"));
    EXPECT_TRUE(lib::cancel_all_tasks(registry).empty());
}

} // namespace
} // namespace vantel::commands::testing
