#include "integration/commands/session_fixture.hpp"

#include <atomic>
#include <regex>

#include "commands/release_all_locks.hpp"
#include "lib/pending_auth.hpp"
#include "standin/support.hpp"

namespace vantel::commands::testing {
namespace {

using SessionCommands = SessionFixture;
using ojson = nlohmann::ordered_json;

// Names are compared exactly, case included. A missing header gives nullopt, which never equals a
// string, so a check on the value also fails when the header was not sent.
std::optional<std::string> header(const standin::LoggedRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Two answers are taken so that they can be checked against each other as well as one by one: a
// value that is well formed but constant would pass all but the last loop.
TEST_F(SessionCommands, StartAuthGivesFreshS256Values) {
    const auto first = run("start_auth");
    const auto second = run("start_auth");
    ASSERT_TRUE(first && second);
    // The dump opens with a brace and a quote, at positions 0 and 1, so the name of the first key
    // starts at 2.
    EXPECT_EQ(first->dump().find("code_verifier"), 2u); // keys in declared order
    const std::regex url_safe("[A-Za-z0-9_-]+");
    for (const auto& answer : {*first, *second}) {
        const std::string verifier = answer["code_verifier"];
        const std::string challenge = answer["code_challenge"];
        const std::string st = answer["state"];
        // In unpadded base64url each character carries 6 bits, so 43 characters fit 32 bytes (the
        // length of a SHA-256 digest) and 22 fit 16 bytes.
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_EQ(challenge.size(), 43u);
        EXPECT_EQ(st.size(), 22u);
        for (const auto& text : {verifier, challenge, st}) {
            EXPECT_TRUE(std::regex_match(text, url_safe)) << text;
        }
        // The challenge has to be derived from this very verifier, because the verifier is all
        // that the exchange sends later to prove where the code belongs.
        EXPECT_EQ(challenge, standin::support::pkce_challenge(verifier));
    }
    for (const auto* key : {"code_verifier", "code_challenge", "state"}) {
        EXPECT_NE((*first)[key], (*second)[key]);
    }
}

// The same pair is put in both places, so the answers alone cannot tell the source; the file can.
// It survives the first call, which took the slot, and is gone after the second, which read it.
// The third call finds both used up and answers null.
TEST_F(SessionCommands, PendingCallbackComesFromTheSlotThenTheFileOnce) {
    const lib::PendingAuthCallback pair{"code-1", "state-1"};
    const fs::path file = lib::pending_auth_path_in(data_dir());
    state->store_pending_auth(pair);
    ASSERT_TRUE(lib::write_pending_auth_file(file, pair));
    const ojson expected = {{"code", "code-1"}, {"state", "state-1"}};
    EXPECT_EQ(run("check_pending_auth")->dump(), expected.dump());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(run("check_pending_auth")->dump(), expected.dump());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(run("check_pending_auth")->is_null());

    // Hand-off files as a first launch may have left them.
    const struct {
        std::string content;
        bool valid;
    } cases[] = {
        {R"({"code":"c","state":"s","extra":1})", true},
        {R"({"code":"c"})", false},
        {"", false},
    };
    // The slot is empty by now, so each answer comes from the file. An unknown key is ignored; a
    // missing state or an empty file gives null rather than an error. The file is deleted in every
    // case, so a bad one is not read again at the next call.
    for (const auto& c : cases) {
        write_file(file, c.content);
        const auto answer = run("check_pending_auth");
        ASSERT_TRUE(answer) << c.content;
        EXPECT_EQ(answer->is_null(), !c.valid) << c.content;
        EXPECT_FALSE(fs::exists(file)) << c.content;
    }
    EXPECT_TRUE(logs.contains("Failed to parse pending_auth file"));
}

// The sign-in as the screen runs it: start_auth, the service's web page, the callback that a
// second launch hands over, the exchange; then a restart resumes the session.
TEST_F(SessionCommands, BrowserSignInStartsTheSessionAndARestartResumesIt) {
    // Added before the sign-in, so that the first sync has a file to bring down.
    server.add_file({"brief.pdf", {std::nullopt, jane, std::nullopt}, "%PDF-brief"});
    const auto pkce = run("start_auth");
    ASSERT_TRUE(pkce);
    const auto callback = browser_sign_in((*pkce)["code_challenge"], (*pkce)["state"]);
    EXPECT_EQ(callback.state, (*pkce)["state"]);
    // The slot and the file both get the pair. check_pending_auth takes it from the slot and
    // leaves the file, so the file's absence further down is the work of exchange_code.
    state->store_pending_auth(callback);
    ASSERT_TRUE(lib::write_pending_auth_file(lib::pending_auth_path_in(data_dir()), callback));

    const auto picked = run("check_pending_auth");
    ASSERT_TRUE(picked && !picked->is_null());
    const auto answer = run("exchange_code", {{"request",
                                               {{"code", (*picked)["code"]},
                                                {"code_verifier", (*pkce)["code_verifier"]},
                                                {"state", (*picked)["state"]}}}});
    ASSERT_TRUE(answer);
    // Key order matters here: ordered_json keeps the order of insertion, and the dumps are
    // compared as text, both with the answer and with the stored user_info.
    const ojson signed_in_user = {{"id", user},
                                  {"email", "ann@firm.test"},
                                  {"name", "Ann Example"},
                                  {"account_id", server.account().id},
                                  {"account_name", server.account().name}};
    EXPECT_EQ(answer->dump(),
              ojson({{"success", true}, {"user", signed_in_user}, {"error", nullptr}}).dump());

    // Keychain, memory, stored user, tray, scheduler and watcher.
    EXPECT_TRUE(keychain->item("access_token"));
    EXPECT_TRUE(keychain->item("refresh_token"));
    // Both sides are optionals and would also be equal when empty; the keychain checks just above
    // rule that out.
    EXPECT_EQ(state->api_client->access_token(), keychain->item("access_token"));
    EXPECT_EQ(state->db->get_setting("user_info")->value_or(""), signed_in_user.dump());
    EXPECT_EQ(app->tray_menu(), lib::build_tray_menu(true));
    EXPECT_TRUE(state->scheduler->is_running());
    EXPECT_TRUE(state->drive_watcher->running());
    // The callback is used up in both places: a stale pair cannot fail the next sign-in.
    EXPECT_FALSE(fs::exists(lib::pending_auth_path_in(data_dir())));
    EXPECT_TRUE(run("check_pending_auth")->is_null());
    // The first sync builds the Drive tree.
    std::optional<fs::path> brief;
    ASSERT_TRUE(eventually([&] { return (brief = find_named(drive(), "brief.pdf")).has_value(); }));
    EXPECT_EQ(read_file(*brief), "%PDF-brief");

    // The restart keeps the store and the keychain and drops everything in memory. The app handle
    // is replaced before start_process, which hands it to the client and the engine, so the tray
    // menu seen below can only come from the new run.
    stop_process();
    app = std::make_shared<framework::RecordingAppHandle>();
    start_process();
    // Starting the process loads no token; get_auth_state is what brings it back from the
    // keychain.
    EXPECT_FALSE(state->api_client->access_token());
    const auto resumed = run("get_auth_state");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->dump(),
              ojson({{"is_authenticated", true}, {"user", signed_in_user}}).dump());
    EXPECT_EQ(app->tray_menu(), lib::build_tray_menu(true));
    EXPECT_TRUE(state->scheduler->is_running());
    EXPECT_TRUE(state->drive_watcher->running());
    EXPECT_TRUE(state->api_client->access_token());
    // The answer is ignored. What counts is the log: a second start of the scheduler would leave
    // the line checked next.
    run("get_auth_state"); // a second call starts nothing twice
    EXPECT_FALSE(logs.contains("Scheduler already running"));
}

// The token decides whether the user is signed in; the stored user only fills in the answer. Both
// halves are tried: a user without a token, then a token without a usable user.
TEST_F(SessionCommands, AuthStateWithoutATokenIsSignedOutWhateverTheStoredUser) {
    ASSERT_TRUE(state->db->set_setting("user_info", R"({"id":"u"})"));
    EXPECT_EQ(run("get_auth_state")->dump(),
              ojson({{"is_authenticated", false}, {"user", nullptr}}).dump());
    EXPECT_EQ(app->tray_menu(), lib::build_tray_menu(false));
    EXPECT_FALSE(state->scheduler->is_running());

    // A token but a user_info that is not a whole user: signed in, no user.
    state->api_client->set_access_token("token");
    // An empty object, a user that lacks only account_name, and text that is no JSON: a partly
    // filled user is treated like none at all.
    for (const char* stored :
         {"{}", R"({"id":"u","email":"e","name":"n","account_id":"a"})", "not json"}) {
        ASSERT_TRUE(state->db->set_setting("user_info", stored));
        EXPECT_EQ(run("get_auth_state")->dump(),
                  ojson({{"is_authenticated", true}, {"user", nullptr}}).dump())
            << stored;
    }
}

// Every failed exchange leaves no session: nothing in the keychain or memory, no stored user,
// the tray and the scheduler as they were.
TEST_F(SessionCommands, FailedExchangeStoresNothing) {
    // This answer carries both tokens but no account, so it shows that the tokens are not stored
    // before the user data has been checked.
    const std::string no_account =
        R"({"status":"success","data":{"accessToken":"a","refreshToken":"r",)"
        R"("user":{"_id":"u","email":"e@x.test"}}})";
    // A 401 is reported as a network error, while a 200 is judged by its body. The status text is
    // matched with its case: "Success" with null data counts as a failure without a message and
    // gets the general text, whereas "success" without data gets "No data in response".
    const struct {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {401, "", "Network error: Authentication required"},
        {200, no_account, "Authentication failed: Missing user or account data"},
        {200, R"({"status":"Success","data":null})",
         "Authentication failed: Token exchange failed"},
        {200, R"({"status":"error","message":"Code used"})", "Authentication failed: Code used"},
        {200, R"({"status":"success"})", "Authentication failed: No data in response"},
    };
    for (const auto& c : cases) {
        standin::Fault fault;
        fault.path_pattern = "/auth/token$";
        fault.status = c.status;
        fault.body = c.body;
        const auto id = server.add_fault(fault);
        const auto answer = run(
            "exchange_code", {{"request", {{"code", "x"}, {"code_verifier", "v"}, {"state", ""}}}});
        // Removed before the checks, so that a failed assertion cannot leave it behind and the
        // next case meets its own answer only.
        server.remove_fault(id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->dump(),
                  ojson({{"success", false}, {"user", nullptr}, {"error", c.error}}).dump());
        EXPECT_FALSE(keychain->item("access_token")) << c.error;
        EXPECT_FALSE(keychain->item("refresh_token")) << c.error;
        EXPECT_FALSE(state->api_client->access_token()) << c.error;
        // The outer result says whether the read worked, the inner optional whether the setting
        // exists; the star unwraps the first, so this checks for absence.
        EXPECT_FALSE(*state->db->get_setting("user_info")) << c.error;
        // Empty rather than the signed-out menu: a failed exchange does not set the tray at all.
        EXPECT_FALSE(app->tray_menu()) << c.error;
        EXPECT_FALSE(state->scheduler->is_running()) << c.error;
    }
    // A 401 on the exchange itself must not lead the client to try a token refresh.
    EXPECT_TRUE(server.requests("POST", "/auth/refresh").empty());
    EXPECT_TRUE(logs.contains("Code exchange failed: Network error: Authentication required"));
}

// Three outcomes are kept apart: false when there is no refresh token, true when the service
// renewed the access token, and an error when the service refused.
TEST_F(SessionCommands, RefreshTokenRenewsTheAccessToken) {
    EXPECT_EQ(*run("refresh_token"), false); // nothing to refresh with
    EXPECT_TRUE(server.requests("POST", "/auth/refresh").empty());

    const auto tokens = server.issue_tokens(user);
    // Only the refresh token goes into the keychain, so the client has to read it from there, and
    // the access token it ends up with can only come from the renewal.
    ASSERT_TRUE(keychain->write(utils::kKeyringService, "refresh_token", tokens.refresh_token));
    keychain->fail_writes("keychain locked"); // the new token is still used from memory
    EXPECT_EQ(*run("refresh_token"), true);
    const auto renewed = state->api_client->access_token();
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, tokens.access_token);
    EXPECT_TRUE(logs.contains("Failed to store refreshed token in keyring"));
    keychain->fail_writes(std::nullopt);

    standin::Fault refused;
    refused.path_pattern = "/auth/refresh$";
    refused.status = 401;
    server.add_fault(refused);
    EXPECT_EQ(run("refresh_token").error(), "Network error: Authentication required");
    // A refused refresh leaves the earlier token in place and sends no session_expired event; the
    // caller learns of it from the error alone.
    EXPECT_EQ(state->api_client->access_token(), renewed);
    EXPECT_TRUE(app->events_named("session_expired").empty());
}

// Sign-out with a lock held and a file the service refused: the lock is released, the unsent
// file is kept under "recovered/", the managed folders and the tables are gone, the service is
// told with the session's token, and the keychain is empty.
TEST_F(SessionCommands, SignOutReleasesWipesRecoversAndTellsTheService) {
    const auto file_id =
        server.add_file({"kept.pdf", {std::nullopt, jane, std::nullopt}, "%PDF-kept"});
    sign_in();
    std::optional<fs::path> kept;
    ASSERT_TRUE(eventually([&] { return (kept = find_named(drive(), "kept.pdf")).has_value(); }));
    // Copied now because sign-out clears it from memory; the header of the sign-out request is
    // compared with it at the end.
    const std::string session_token = *state->api_client->access_token();

    standin::Fault forbidden;
    forbidden.path_pattern = "/files/upload-url$";
    forbidden.status = 403;
    server.add_fault(forbidden);
    // Placed beside the synced file, so that it lies in a folder the watcher covers and has a path
    // below the Drive that recovery must preserve.
    const fs::path unsent = kept->parent_path() / "draft.pdf";
    write_file(unsent, "%PDF-draft");
    // The watcher queues the change on its own time. A cycle run before that would have nothing to
    // upload and the refusal would not happen.
    ASSERT_TRUE(eventually([&] { return state->db->count_pending_changes().value_or(0) > 0; }));
    (void)state->sync_engine->run_sync();
    ASSERT_TRUE(server.requests("POST", "/files/upload-url$").size() >= 1);

    ASSERT_TRUE(state->api_client->acquire_lock(file_id));
    // Stands in for a real keepalive: it sleeps for an hour unless it is told to stop, so sign-out
    // can only return soon if it requests the stop.
    state->lock_keepalives->value.emplace(file_id, runtime::Task([](std::stop_token stop) {
                                              runtime::interruptible_sleep(stop,
                                                                           std::chrono::hours(1));
                                          }));
    std::atomic<bool> monitor_stopped{false};
    state->file_monitors->value.emplace(file_id, runtime::Task([&](std::stop_token stop) {
                                            runtime::interruptible_sleep(stop,
                                                                         std::chrono::hours(1));
                                            // Set only after the sleep has returned, so finding it
                                            // true right after the command shows that the task got
                                            // to its end, not merely that a stop was requested.
                                            monitor_stopped = true;
                                        }));

    ASSERT_TRUE(run("signout"));

    EXPECT_TRUE(monitor_stopped);
    EXPECT_TRUE(state->lock_keepalives->value.empty());
    // Exactly one release: the lock must not be released once for the keepalive and again for the
    // service's list.
    EXPECT_EQ(server.requests("DELETE", "/files/" + file_id + "/lock$").size(), 1u);
    EXPECT_FALSE(server.lock(file_id));
    EXPECT_EQ(app->tray_menu(), lib::build_tray_menu(false));
    EXPECT_FALSE(state->scheduler->is_running());
    EXPECT_FALSE(state->drive_watcher->running());
    for (const auto* folder : {"Contacts", "Companies", "General"}) {
        EXPECT_FALSE(fs::exists(drive() / folder)) << folder;
    }
    // The wipe stops at the managed folders; the Drive folder itself stays, and so does the
    // setting that points to it.
    EXPECT_TRUE(fs::exists(drive()));
    for (const auto* table : {"sync_state", "change_queue", "file_locks", "pinned_files"}) {
        // A failed query gives -1, so a table that cannot be read does not pass for an empty one.
        EXPECT_EQ(rows(table), 0) << table;
    }
    EXPECT_FALSE(*state->db->get_setting("user_info"));
    EXPECT_FALSE(*state->db->get_setting("last_synced_at"));
    EXPECT_EQ(state->db->get_setting("drive_folder_path")->value_or(""), drive().string());
    // Only the unsent file was kept; the synced copy is on the service.
    const auto recovered = find_named(data_dir() / "recovered", "draft.pdf");
    ASSERT_TRUE(recovered);
    EXPECT_EQ(read_file(*recovered), "%PDF-draft");
    // The recovered copy keeps its place in the tree: a draft at General/draft.pdf must end in
    // General/draft.pdf under the recovery folder, whatever folders come before it.
    EXPECT_TRUE(
        recovered->generic_string().ends_with(unsent.lexically_relative(drive()).generic_string()));
    EXPECT_FALSE(find_named(data_dir() / "recovered", "kept.pdf"));
    EXPECT_TRUE(logs.contains("unsent file(s) moved to"));

    const auto signouts = server.requests("POST", "/auth/signout$");
    ASSERT_EQ(signouts.size(), 1u);
    // The request has to be sent before the token is dropped, otherwise it would carry no
    // Authorization header.
    EXPECT_EQ(header(signouts[0], "Authorization"), "Bearer " + session_token);
    EXPECT_FALSE(keychain->item("access_token"));
    EXPECT_FALSE(keychain->item("refresh_token"));
    EXPECT_FALSE(state->api_client->access_token());
    EXPECT_FALSE(state->api_client->refresh_token());
}

// The counterpart of the sign-out test: the tokens, scheduler and tray end the same way, but the
// files, the sync rows and user_info stay and the service hears nothing.
TEST_F(SessionCommands, ClearSessionKeepsTheDriveAndTheStore) {
    server.add_file({"kept.pdf", {std::nullopt, jane, std::nullopt}, "%PDF-kept"});
    sign_in();
    ASSERT_TRUE(eventually([&] { return find_named(drive(), "kept.pdf").has_value(); }));
    const auto tracked = rows("sync_state");
    // Empties the log of the sign-in and the first sync, so that any request found later was sent
    // during or after clear_session.
    server.clear_requests();

    ASSERT_TRUE(run("clear_session"));

    EXPECT_TRUE(find_named(drive(), "kept.pdf"));
    EXPECT_EQ(rows("sync_state"), tracked);
    EXPECT_TRUE(*state->db->get_setting("user_info"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(keychain->item("access_token"));
    EXPECT_FALSE(state->api_client->access_token());
    EXPECT_FALSE(state->scheduler->is_running());
    EXPECT_EQ(app->tray_menu(), lib::build_tray_menu(false));
    // user_info is still stored at this point, yet the answer is signed out, because no token is
    // left.
    EXPECT_EQ(run("get_auth_state")->dump(),
              ojson({{"is_authenticated", false}, {"user", nullptr}}).dump());
}

// A keychain item that cannot be deleted would sign the user back in at the next start.
TEST_F(SessionCommands, UndeletableKeychainItemIsLoggedAsAnError) {
    ASSERT_TRUE(keychain->write(utils::kKeyringService, "access_token", "t"));
    keychain->fail_deletes("permission denied");
    // The command still succeeds; the failure shows in the log only.
    ASSERT_TRUE(run("clear_session"));
    EXPECT_TRUE(logs.contains("Failed to delete from keyring: permission denied (access_token)"));
}

// A cycle that is pulling when sign-out starts finishes before the wipe and writes nothing
// after it.
TEST_F(SessionCommands, SignOutWaitsForARunningCycle) {
    server.add_file({"late.pdf", {std::nullopt, jane, std::nullopt}, "%PDF-late"});
    const auto tokens = server.issue_tokens(user);
    // The token is set directly instead of through sign_in, which would start a sync of its own;
    // the cycle in the thread below is then the one that sign-out meets.
    state->api_client->set_access_token(tokens.access_token);
    // Creates the managed folders by hand, so that their absence at the end is the result of the
    // wipe.
    ASSERT_TRUE(sync::ensure_drive_structure(drive()));
    standin::Fault slow;
    slow.path_pattern = "/sync/snapshot$";
    slow.delay = 1500ms;
    slow.times = 1;
    server.add_fault(slow);
    std::thread cycle([&] { (void)state->sync_engine->run_sync(); });
    // Sign-out starts only once the snapshot request has arrived. Its answer is held back for 1.5
    // seconds, so the cycle is in the middle of its pull.
    ASSERT_TRUE(server.wait_for_requests("GET", "/sync/snapshot$", 1, 10s));

    ASSERT_TRUE(run("signout"));
    // Checked before the join, so it is the command that waited for the cycle and not the test.
    EXPECT_FALSE(state->sync_engine->is_running());
    cycle.join();
    EXPECT_EQ(rows("sync_state"), 0);
    EXPECT_FALSE(fs::exists(drive() / "Contacts"));
    // Searches the whole data folder, the recovery folder included: a file that came from the
    // service is not unsent work.
    EXPECT_TRUE(find_named(data_dir(), "late.pdf") == std::nullopt);
}

} // namespace
} // namespace vantel::commands::testing
