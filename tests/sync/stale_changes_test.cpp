#include "sync/sync_harness.hpp"

#include "database/push_results.hpp"

// Queue rows that outlive their change: a delete queued again by the look at the Drive at every
// start while the first still waits, a failed row retried after its pause although a newer row
// or the push of modified files sent its change, and failed rows that wait out their pause
// after the user asked for a sync.
namespace vantel::sync::harness {
namespace {

class StaleChanges : public SyncHarness {
public:
    // The service answers 503 to every request matching `pattern` until the fault is removed.
    standin::FaultId refuse(const std::string& method, const std::string& pattern) {
        standin::Fault busy;
        busy.method = method;
        busy.path_pattern = pattern;
        busy.status = 503;
        return server.add_fault(busy);
    }

    // Runs cycles without stepping the clock (a failed row's pause does not pass) until the one
    // failing change has used its quick tries and waits for a retry.
    void fail_until_waiting() {
        for (int run = 0; run <= database::kMaxChangeRetries; ++run) {
            (void)engine->run_sync();
        }
        const auto waiting = database::list_change_errors(*db, 10);
        ASSERT_TRUE(waiting);
        ASSERT_EQ(waiting->size(), 1u);
    }

    // A synced file the user deleted whose delete failed its quick tries and waits for its
    // pause; the service answers again. Gives the pattern of the file's requests.
    std::string delete_waiting_for_its_retry() {
        const std::string id = remote_add("notes.txt", "service bytes");
        converge();
        local_delete("General/notes.txt");
        settle();
        const std::string file = "/desktop/files/" + id + "$";
        const auto busy = refuse("DELETE", file);
        fail_until_waiting();
        server.remove_fault(busy);
        return file;
    }

    std::size_t answered(const std::string& method, const std::string& pattern, int status) {
        std::size_t count = 0;
        for (const auto& r : server.requests(method, pattern)) {
            count += r.status == status ? 1 : 0;
        }
        return count;
    }
};

// Deletes made while offline wait; every restart looks at the Drive again and finds the files
// gone. Each delete is queued once, counted once and sent once.
TEST_F(StaleChanges, ARestartQueuesNoDeleteThatAWaitingRowCarries) {
    const std::string id = remote_add("notes.txt", "service bytes");
    converge();
    go_offline();
    local_delete("General/notes.txt");
    settle();
    ASSERT_EQ(pending().size(), 1u);

    for (int restart = 0; restart < 2; ++restart) {
        restart_engine();
        settle();
    }
    EXPECT_EQ(pending().size(), 1u);
    EXPECT_EQ(db->count_pending_changes().value_or(-1), 1);

    go_online();
    converge();
    const std::string file = "/desktop/files/" + id + "$";
    EXPECT_EQ(server.requests("DELETE", file).size(), 1u);
    check_invariants();
}

// A delete that failed its quick tries waits for its pause; after a restart the look at the
// Drive queues the delete afresh. The fresh row supersedes the failed one: one change counted,
// none listed as not sent once it went, and the delete is not sent a second time.
TEST_F(StaleChanges, AFreshDeleteSupersedesTheFailedOne) {
    const std::string file = delete_waiting_for_its_retry();

    restart_engine();
    settle();
    EXPECT_EQ(db->count_pending_changes().value_or(-1), 1);

    converge();
    EXPECT_EQ(answered("DELETE", file, 200), 1u);
    EXPECT_EQ(answered("DELETE", file, 404), 0u) << "the delete was sent again";
    EXPECT_TRUE(database::list_change_errors(*db, 10).value().empty());
    check_invariants();
}

// An edit whose update failed its quick tries goes up with the push of modified files while the
// failed row waits: the failed row is closed, not retried after its pause with the same bytes,
// and neither counted nor listed as not sent.
TEST_F(StaleChanges, AnEditSentByThePushOfModifiedFilesClosesItsFailedUpdate) {
    const std::string id = remote_add("notes.txt", "service v1 bytes");
    converge();
    local_write("General/notes.txt", "the user's edit!");
    fs::last_write_time(drive / "General/notes.txt",
                        fs::file_time_type::clock::now() + std::chrono::seconds(10));
    settle();
    const auto busy = refuse("POST", "/desktop/files/" + id + "/upload-url$");
    fail_until_waiting();
    server.remove_fault(busy);

    ASSERT_TRUE(engine->run_sync()); // the pause has not passed: the push of modified files
    ASSERT_EQ(server.file(id).value().content, "the user's edit!");
    EXPECT_EQ(db->count_pending_changes().value_or(-1), 0);
    EXPECT_TRUE(database::list_change_errors(*db, 10).value().empty());

    converge();
    std::size_t sent = 0;
    for (const auto& r : server.requests("PUT", "^/storage/uploads/")) {
        sent += r.status >= 200 && r.status < 300 && r.body == "the user's edit!" ? 1 : 0;
    }
    EXPECT_EQ(sent, 1u) << "the edit was sent again";
    check_invariants();
}

// A failed change waits out its pause in the automatic cycles; a sync the user asked for sends
// it at once.
TEST_F(StaleChanges, ASyncTheUserAskedForRetriesFailedChangesAtOnce) {
    const std::string file = delete_waiting_for_its_retry();

    ASSERT_TRUE(engine->run_sync());
    EXPECT_EQ(answered("DELETE", file, 200), 0u) << "an automatic cycle skipped the pause";

    ASSERT_TRUE(engine->run_sync(/*user_asked=*/true));
    EXPECT_EQ(answered("DELETE", file, 200), 1u);
    EXPECT_EQ(db->count_pending_changes().value_or(-1), 0);
    converge();
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
