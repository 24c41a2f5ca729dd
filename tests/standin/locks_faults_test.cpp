#include "standin/standin_fixture.hpp"

#include <thread>

namespace vantel::standin::testing {
namespace {

TEST_F(StandinTest, LockConflictBetweenClients) {
    const auto file = server.add_file({"a.pdf", {}, "a"});
    const auto path = "/desktop/files/" + file + "/lock";
    EXPECT_FALSE(data_of(call("GET", path))["isLocked"].get<bool>());

    const auto acquired = data_of(call("POST", path, json::object()));
    EXPECT_EQ(acquired["fileId"], file);
    EXPECT_EQ(acquired["lockedBy"], user_id);
    EXPECT_EQ(acquired["lockedByName"], "Ann Lee");
    // The server hands out the client id when the lock is taken; renewing the lock needs it.
    const auto client_id = acquired["clientId"].get<std::string>();
    EXPECT_TRUE(data_of(call("GET", path))["isLocked"].get<bool>());

    // Another desktop of the same user is another client.
    const auto other = server.issue_tokens(user_id);
    auto refused = call_as(other.access_token, "POST", path, json::object());
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(error_type(refused), "FileLocked");
    // Knowing the client id is not enough: the renewal must also come from the session that holds
    // the lock. The reverse is checked below, where the right session with a wrong id gets 409
    // too.
    EXPECT_EQ(call_as(other.access_token, "PATCH", path, json{{"clientId", client_id}})->status,
              409);
    EXPECT_EQ(call_as(other.access_token, "DELETE", path, std::nullopt)->status, 409);

    EXPECT_TRUE(data_of(call("PATCH", path, json{{"clientId", client_id}}))["renewed"]);
    EXPECT_EQ(call("PATCH", path, json{{"clientId", "wrong"}})->status, 409);
    const auto all = data_of(call_as(other.access_token, "GET", "/desktop/locks", std::nullopt));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["clientId"], client_id);

    EXPECT_TRUE(data_of(call("DELETE", path))["released"]);
    // Releasing a lock that is gone still succeeds and says `released` false, whereas renewing it
    // is 404.
    EXPECT_FALSE(data_of(call("DELETE", path))["released"]);
    EXPECT_EQ(call("PATCH", path, json{{"clientId", client_id}})->status, 404);
    EXPECT_TRUE(data_of(call("GET", "/desktop/locks")).empty());

    // A lock taken elsewhere through the test API, and its lapse.
    ASSERT_TRUE(server.lock_file_as(file, server.add_user("bob@example.com", "Bob")));
    EXPECT_EQ(call("POST", path, json::object())->status, 409);
    // A lapsed lock needs no release: the same POST that was refused a moment ago now succeeds.
    server.expire_lock(file);
    EXPECT_EQ(call("POST", path, json::object())->status, 200);
}

TEST_F(StandinTest, RefreshSignOutAndRevocation) {
    // Refreshes with the token in the body, so a test can present any token, known or not.
    const auto refresh = [&](const std::string& token) {
        return api().Post("/v2/desktop/auth/refresh", headers(""),
                          json{{"refreshToken", token}}.dump(), "application/json");
    };
    const auto fresh = data_of(refresh(tokens.refresh_token))["accessToken"].get<std::string>();
    EXPECT_NE(fresh, tokens.access_token);
    EXPECT_EQ(call_as(fresh, "POST", "/desktop/sync/heartbeat", json::object())->status, 200);
    EXPECT_EQ(error_type(refresh("unknown")), "InvalidToken");

    // The outcome set here overrides the normal answer: the same refresh token gives
    // SessionExpired and then AccessRevoked as the setting changes.
    server.set_refresh_outcome(RefreshOutcome::Expired);
    EXPECT_EQ(refresh(tokens.refresh_token)->status, 401);
    EXPECT_EQ(error_type(refresh(tokens.refresh_token)), "SessionExpired");
    server.set_refresh_outcome(RefreshOutcome::Revoked);
    EXPECT_EQ(error_type(refresh(tokens.refresh_token)), "AccessRevoked");
    // Back to normal first, so that the AccessRevoked answers below come from `revoke_user` and
    // not from this setting.
    server.set_refresh_outcome(RefreshOutcome::Normal);

    server.revoke_user(user_id);
    EXPECT_EQ(error_type(call_as(fresh, "POST", "/desktop/sync/heartbeat", json::object())),
              "AccessRevoked");
    EXPECT_EQ(error_type(refresh(tokens.refresh_token)), "AccessRevoked");

    // Revocation hits the tokens already issued; a pair issued afterwards for the same user works.
    const auto other = server.issue_tokens(user_id);
    EXPECT_TRUE(data_of(
        call_as(other.access_token, "POST", "/desktop/auth/signout", json::object()))["signedOut"]);
    // After a sign-out the refresh token is as good as unknown and gives InvalidToken, while one
    // that ran out gives SessionExpired.
    EXPECT_EQ(error_type(refresh(other.refresh_token)), "InvalidToken");
    const auto last = server.issue_tokens(user_id);
    server.expire_refresh_tokens();
    EXPECT_EQ(error_type(refresh(last.refresh_token)), "SessionExpired");
}

TEST_F(StandinTest, FaultsApplyByPathAndCall) {
    const std::string heartbeat = "/desktop/sync/heartbeat";
    Fault second_fails;
    second_fails.path_pattern = "/sync/heartbeat$";
    second_fails.status = 503;
    // Only the second matching call fails: the three heartbeats answer 200, 503, 200.
    server.add_fault(second_fails.nth_call(2));
    EXPECT_EQ(call("POST", heartbeat, json::object())->status, 200);
    auto failed = call("POST", heartbeat, json::object());
    EXPECT_EQ(failed->status, 503);
    EXPECT_EQ(error_type(failed), "InternalError");
    EXPECT_EQ(call("POST", heartbeat, json::object())->status, 200);

    Fault garbled;
    garbled.method = "GET";
    garbled.path_pattern = "/snapshot";
    // The status stays 200 and just the body is spoilt, so a client that looks at the status alone
    // would not notice.
    garbled.malformed_body = true;
    const auto garbled_id = server.add_fault(garbled);
    auto r = call("GET", "/desktop/sync/snapshot?limit=1000");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(json::parse(r->body, nullptr, false).is_discarded());
    server.remove_fault(garbled_id);
    EXPECT_EQ(call("GET", "/desktop/sync/snapshot?limit=1000")->status, 200);

    Fault dropped;
    dropped.path_pattern = "/locks$";
    dropped.drop_connection = true;
    // The fault is used up after one call, so the second request gets through without removing it.
    dropped.times = 1;
    server.add_fault(dropped);
    // No HTTP answer arrives at all, so the result itself is empty and has no status to read.
    EXPECT_FALSE(call("GET", "/desktop/locks"));
    EXPECT_EQ(call("GET", "/desktop/locks")->status, 200);

    const auto logged = server.requests("GET", "/locks$");
    ASSERT_EQ(logged.size(), 2u);
    // A dropped request is logged too, with status 0 because none was sent.
    EXPECT_EQ(logged[0].status, 0);
    EXPECT_TRUE(logged[0].fault);
    EXPECT_EQ(logged[1].status, 200);
    EXPECT_EQ(logged[1].header("authorization"), "Bearer " + tokens.access_token);
    EXPECT_EQ(server.requests("POST", "heartbeat").front().body, "{}");
}

TEST_F(StandinTest, ConcurrentClientsKeepConsistentState) {
    constexpr int threads = 8;
    constexpr int rounds = 15;
    std::vector<std::string> files;
    for (int i = 0; i < threads; ++i) {
        // All files exist before the first thread starts; the threads only read this vector, so it
        // needs no lock.
        files.push_back(server.add_file({"f" + std::to_string(i), {}, "x"}));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread has its own session and its own file, so no lock is ever contested and
            // any answer but 200 is a failure of the server under parallel load.
            const auto own = server.issue_tokens(user_id);
            const auto lock = "/desktop/files/" + files[t] + "/lock";
            for (int i = 0; i < rounds; ++i) {
                const auto a = call_as(own.access_token, "POST", lock, json::object());
                const auto b = call_as(own.access_token, "DELETE", lock, std::nullopt);
                // The eight threads use the same names d0 to d14, so equal folder names must be
                // accepted side by side.
                const auto c = call_as(own.access_token, "POST", "/desktop/folders",
                                       json{{"name", "d" + std::to_string(i)}});
                // An empty result has to be ruled out before its status is read.
                if (!a || a->status != 200 || !b || b->status != 200 || !c || c->status != 200) {
                    ++failures;
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(failures, 0);
    // 8 threads times 15 rounds make 120 folders; with three requests a round the log below holds
    // 360 entries.
    EXPECT_EQ(server.folders().size(), static_cast<std::size_t>(threads * rounds));
    EXPECT_TRUE(server.locks().empty());
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(threads * rounds * 3));
}

TEST_F(StandinTest, LatencyHoldsApiAndStorageRequestsSideBySideUntilStop) {
    // None by default: one request at a time is answered and counted.
    EXPECT_EQ(server.latency(), std::chrono::milliseconds(0));
    EXPECT_EQ(call("POST", "/desktop/sync/heartbeat", json::object())->status, 200);
    EXPECT_EQ(server.peak_requests_in_flight(), 1u);
    server.reset_peak_requests_in_flight();
    EXPECT_EQ(server.peak_requests_in_flight(), 0u);

    // A latency far beyond the test holds each request: all of them are logged (so counted)
    // and none is answered, whether API or storage; stop() lets them all go.
    server.set_latency(std::chrono::hours(1));
    // The calls block until the server lets them go, so each needs a thread of its own.
    std::vector<std::thread> clients;
    clients.emplace_back([&] { call("POST", "/desktop/sync/heartbeat", json::object()); });
    clients.emplace_back([&] { call("GET", "/desktop/locks"); });
    clients.emplace_back([&] { api().Get("/storage/files/none?expires=1&signature=0"); });
    ASSERT_TRUE(server.wait_for_requests("", ".", 3, std::chrono::seconds(20)));
    EXPECT_EQ(server.peak_requests_in_flight(), 3u);
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.status, -1) << r.path;
    }
    // Must come before the joins, which would otherwise wait for requests that are still being
    // held.
    server.stop();
    for (auto& c : clients) {
        c.join();
    }
    server.reset_peak_requests_in_flight();
    EXPECT_EQ(server.peak_requests_in_flight(), 0u);
}

TEST_F(StandinTest, UpdateFeedServesTheRelease) {
    httplib::Client feed("127.0.0.1", server.update_port());
    EXPECT_EQ(feed.Get("/latest.json")->status, 404);

    UpdateRelease release;
    release.version = "9.9.9";
    release.notes = "Fixes";
    release.package_name = "vantel-desktop_9.9.9.tar.gz";
    // The length 10 counts two raw bytes, a space and the seven letters of "package"; it has to
    // change along with the text.
    release.package = std::string("\x1f\x8b package", 10);
    release.signature_file = "untrusted comment: signature\nRWQ...\n";
    server.set_update_release(release);

    const auto manifest = json::parse(feed.Get("/latest.json")->body);
    EXPECT_EQ(manifest["version"], "9.9.9");
    // The release names no platform, so this key is the default of `UpdateRelease`.
    const auto& platform = manifest["platforms"]["linux-x86_64"];
    EXPECT_EQ(platform["url"], server.package_url(release.package_name));
    // The manifest has the signature in Base64, while the ".sig" file below is the raw text.
    EXPECT_EQ(platform["signature"], support::base64(release.signature_file));
    const auto package = feed.Get("/packages/" + release.package_name);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->body, release.package);
    EXPECT_EQ(feed.Get("/packages/" + release.package_name + ".sig")->body, release.signature_file);
    EXPECT_EQ(feed.Get("/packages/other.tar.gz")->status, 404);
}

} // namespace
} // namespace vantel::standin::testing
