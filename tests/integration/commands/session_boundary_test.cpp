#include "integration/commands/session_fixture.hpp"

#include <sys/stat.h>

#include "commands/lock_commands.hpp"

namespace vantel::commands::testing {
namespace {

using SessionBoundary = SessionFixture;

standin::Fault fault(std::string method, std::string pattern, int status,
                     std::chrono::milliseconds delay = 0ms) {
    standin::Fault f;
    f.method = std::move(method);
    f.path_pattern = std::move(pattern);
    f.status = status;
    f.delay = delay;
    return f;
}

// Nothing the service does not have is wiped: a synced file whose change is still queued (the
// queue names it by its full path, and a change given up is as unsent as a pending one).
// Conflicts waiting for the user do not outlive the session.
TEST_F(SessionBoundary, SignOutRecoversQueuedWorkAndDropsPendingConflicts) {
    const auto queued_id =
        server.add_file({"queued.pdf", {std::nullopt, jane, std::nullopt}, "%PDF-aaaa"});
    server.add_file({"clean.pdf", {std::nullopt, jane, std::nullopt}, "%PDF-cccc"});
    sign_in();
    std::optional<fs::path> queued;
    ASSERT_TRUE(eventually([&] {
        queued = find_named(drive(), "queued.pdf");
        return queued && find_named(drive(), "clean.pdf");
    }));
    sync::stop_watching(*state->drive_watcher);

    write_file(*queued, "%PDF-AAAA");
    fs::last_write_time(*queued, fs::file_time_type::clock::now() - 1h);
    const auto change =
        state->db->queue_local_change("update", "file", queued_id, queued->string(), std::nullopt);
    ASSERT_TRUE(change);
    ASSERT_TRUE(state->db->abandon_change(*change, "Rejected: Forbidden"));
    state->sync_engine->add_pending_conflicts(
        {sync::PendingConflict{queued_id, "queued.pdf", "x", "", 9, "", 9, std::nullopt}});

    ASSERT_TRUE(run("signout"));

    const auto kept = find_named(data_dir() / "recovered", "queued.pdf");
    ASSERT_TRUE(kept);
    EXPECT_EQ(read_file(*kept), "%PDF-AAAA");
    EXPECT_FALSE(find_named(data_dir() / "recovered", "clean.pdf"));
    EXPECT_TRUE(state->sync_engine->pending_conflicts().empty());
}

// A managed folder that is a link to a folder elsewhere: the link goes, and nothing behind it is
// changed, read-only files included.
TEST_F(SessionBoundary, SignOutRemovesAManagedFolderLinkAndTouchesNothingBehindIt) {
    ASSERT_TRUE(sync::ensure_drive_structure(drive()));
    const fs::path outside = dir.path() / "outside";
    write_file(outside / "inner" / "secret.txt", "keep me");
    ASSERT_EQ(::chmod((outside / "inner" / "secret.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((outside / "inner").c_str(), 0555), 0);
    fs::remove_all(drive() / "General");
    fs::create_directory_symlink(outside, drive() / "General");

    ASSERT_TRUE(run("signout"));

    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive() / "General", ec)));
    struct stat info {};
    ASSERT_EQ(::stat((outside / "inner" / "secret.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444U);
    ASSERT_EQ(::stat((outside / "inner").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0555U);
    EXPECT_EQ(read_file(outside / "inner" / "secret.txt"), "keep me");
    ::chmod((outside / "inner").c_str(), 0755);
}

// Once the session has ended, nothing loads its tokens back, even when the keychain kept them
// (an entry that could not be deleted): the app stays signed out and sends no token.
TEST_F(SessionBoundary, NoRequestLoadsTheTokensBackAfterTheSessionEnded) {
    sign_in();
    keychain->fail_deletes("permission denied");
    ASSERT_TRUE(run("clear_session"));
    ASSERT_TRUE(keychain->item("access_token"));
    server.clear_requests();

    EXPECT_EQ(run("get_auth_state")->dump(),
              nlohmann::ordered_json({{"is_authenticated", false}, {"user", nullptr}}).dump());
    EXPECT_FALSE(state->api_client->list_locks());
    const auto sent = server.requests("GET", "/locks$");
    ASSERT_EQ(sent.size(), 1U);
    for (const auto& [key, value] : sent[0].headers) {
        EXPECT_NE(key, "Authorization");
    }
    EXPECT_FALSE(state->api_client->access_token());
}

// Sign-out cuts off an upload in flight (the file stays unsent and is recovered) and a lock
// renewal in flight, instead of waiting for the service to answer them.
TEST_F(SessionBoundary, SignOutAbortsTransfersAndRenewalsInFlight) {
    sign_in();
    server.add_fault(fault("PUT", "^/storage/", 0, 120s));
    const fs::path draft = drive() / "General" / "draft.pdf";
    write_file(draft, "%PDF-draft");
    ASSERT_TRUE(eventually([&] { return state->db->count_pending_changes().value_or(0) > 0; }));
    std::thread cycle([&] { (void)state->sync_engine->run_sync(); });
    ASSERT_TRUE(server.wait_for_requests("PUT", "^/storage/", 1, 20s));

    const auto file_id =
        server.add_file({"locked.pdf", {std::nullopt, jane, std::nullopt}, "%PDF-locked"});
    auto lock = state->api_client->acquire_lock(file_id);
    ASSERT_TRUE(lock);
    server.add_fault(fault("PATCH", "/lock$", 0, 120s));
    set_keepalive_period(50ms);
    start_lock_keepalive(state->api_client, state->lock_keepalives, file_id, lock->client_id);
    ASSERT_TRUE(server.wait_for_requests("PATCH", "/lock$", 1, 10s));

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run("signout"));
    const auto took = std::chrono::steady_clock::now() - started;
    cycle.join();
    set_keepalive_period(std::chrono::minutes(5));

    EXPECT_LT(took, 20s);
    EXPECT_TRUE(server.requests("POST", "/confirm-upload$").empty());
    const auto kept = find_named(data_dir() / "recovered", "draft.pdf");
    ASSERT_TRUE(kept);
    EXPECT_EQ(read_file(*kept), "%PDF-draft");
    EXPECT_EQ(server.requests("DELETE", "/files/" + file_id + "/lock$").size(), 1U);
}

// After a session that ended without the wipe, the same account's next sign-in sends its queued
// work; another account's sign-in sends nothing of it, keeps it in the recovery folder and starts
// from a clean store.
TEST_F(SessionBoundary, TheNextSignInSendsQueuedWorkOnlyForTheSameAccount) {
    for (const bool other_account : {false, true}) {
        SCOPED_TRACE(other_account ? "another account" : "the same account");
        if (other_account) {
            stop_process();
            fs::remove_all(dir.path() / "vantel.db");
            fs::remove_all(drive());
            start_process();
        }
        const std::string first = user;
        sign_in();
        const auto refused = server.add_fault(fault("POST", "/files/upload-url$", 503));
        const fs::path draft = drive() / "General" / (other_account ? "b.pdf" : "a.pdf");
        write_file(draft, "%PDF-unsent");
        ASSERT_TRUE(eventually([&] { return state->db->count_pending_changes().value_or(0) > 0; }));
        (void)state->sync_engine->run_sync();
        ASSERT_TRUE(run("clear_session"));
        // A cycle the scheduler started may still be ending (its requests go without a token).
        ASSERT_TRUE(eventually([&] { return !state->sync_engine->is_running(); }));
        server.remove_fault(refused);
        const auto asked = server.requests("POST", "/files/upload-url$").size();

        if (other_account) {
            user = server.add_user("bo@firm.test", "Bo Other");
        }
        sign_in();
        if (!other_account) {
            ASSERT_TRUE(eventually([&] {
                (void)state->sync_engine->run_sync();
                return !server.requests("POST", "/files/confirm-upload$").empty();
            }));
            EXPECT_FALSE(find_named(data_dir() / "recovered", draft.filename().string()));
            continue;
        }
        (void)state->sync_engine->run_sync();
        EXPECT_EQ(server.requests("POST", "/files/upload-url$").size(), asked);
        EXPECT_EQ(server.requests("POST", "/files/confirm-upload$").size(), 1U); // a.pdf only
        const auto kept = find_named(data_dir() / "recovered", "b.pdf");
        ASSERT_TRUE(kept);
        EXPECT_EQ(read_file(*kept), "%PDF-unsent");
        EXPECT_FALSE(fs::exists(draft));
        EXPECT_EQ(state->db->count_pending_changes().value_or(-1), 0);
        user = first;
    }
}

} // namespace
} // namespace vantel::commands::testing
