/*
 * Drives ApiClient, AuthService and the transfer client over real HTTP against a local scripted
 * server, checking both the requests that arrive and the results that come back. A typical test
 * signs in, scripts the replies, makes calls, and then reads the recorded requests, the keychain,
 * the events or the log. Many tests turn on the 401 path: the client asks the refresh endpoint for
 * a new token and resends the request once, while a refused refresh ends in an event to the app.
 * Scripting a new reply does not clear the recorded requests, so counts add up over a whole test.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "framework/recording_app_handle.hpp"
#include "integration/services/script_server.hpp"
#include "services/api_client.hpp"
#include "services/auth_service.hpp"
#include "unit/services/log_capture.hpp"

namespace vantel::services {
namespace {

using nlohmann::json;
using test::RecordedRequest;
using test::ScriptedReply;

constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";
constexpr const char* kLogTarget = "vantel_desktop_lib::services::api_client";

// The /v2 part comes from the server's base_url; callers pass paths that begin at /desktop.
bool is_refresh(const RecordedRequest& r) {
    return r.target == "/v2/desktop/auth/refresh";
}

class ApiPipeline : public ::testing::Test {
protected:
    ApiPipeline()
        : keychain_(std::make_shared<utils::MemorySecretBackend>()),
          api_(platform::InstallationSettings{server_.base_url(), kSecret}, keychain_),
          handle_(std::make_shared<framework::RecordingAppHandle>()) {
        api_.set_app_handle(handle_);
    }

    void sign_in(const std::string& access, const std::string& refresh) {
        api_.set_access_token(access);
        api_.set_refresh_token(refresh);
        // Without this, an event already sent earlier in the test would stay suppressed after the
        // new sign-in.
        api_.reset_notification_flags();
    }

    // The service accepts only `valid_token`; the refresh endpoint answers with `refresh_reply`.
    void serve_api(std::string valid_token, ScriptedReply refresh_reply,
                   ScriptedReply ok = {200, R"({"data":{"ok":true}})"}) {
        // Captures by copy, because the handler runs after serve_api has returned and its
        // parameters are gone.
        server_.on([=](const RecordedRequest& r) {
            // Must come before the token check: a refresh request carries no Authorization header
            // and would be answered with 401.
            if (is_refresh(r)) {
                return refresh_reply;
            }
            if (r.header("Authorization") != "Bearer " + valid_token) {
                return ScriptedReply{401, R"({"error":"unauthorized"})"};
            }
            return ok;
        });
    }

    // Leaves out the refresh calls, so a request that was resent shows up as two entries.
    std::vector<RecordedRequest> api_requests() const {
        std::vector<RecordedRequest> out;
        for (auto& r : server_.requests()) {
            if (!is_refresh(r)) {
                out.push_back(r);
            }
        }
        return out;
    }
    std::size_t refreshes() const {
        const auto all = server_.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), is_refresh));
    }

    // The order of these members matters: api_ is built from the server's address and the
    // keychain, so both must exist first.
    test::ScriptServer server_;
    std::shared_ptr<utils::MemorySecretBackend> keychain_;
    ApiClient api_;
    std::shared_ptr<framework::RecordingAppHandle> handle_;
};

// The token is pasted in as it stands, so it must not need JSON escaping. The reply names no new
// refresh token, which is why the stored one is expected to stay.
ScriptedReply refreshed_with(const std::string& token) {
    return {200, R"({"status":"success","data":{"accessToken":")" + token + R"("}})"};
}

TEST_F(ApiPipeline, JoinsThePathAndSendsTheHeadersInOrder) {
    sign_in("tok", "r");
    // The refresh reply can be left empty, as the token is accepted and no refresh takes place.
    serve_api("tok", {});
    ASSERT_TRUE(api_.post_json("/desktop/sync/heartbeat", json::object()));
    const auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v2/desktop/sync/heartbeat");
    EXPECT_EQ(sent[0].body, "{}");
    // Keeps just the client's own three headers, in the order received, and skips those the HTTP
    // library adds, such as Host.
    std::vector<std::string> ours;
    for (const auto& [name, value] : sent[0].headers) {
        if (name == "Content-Type" || name == "x-desktop-secret" || name == "Authorization") {
            ours.push_back(name + ": " + value);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json",
                                              std::string("x-desktop-secret: ") + kSecret,
                                              "Authorization: Bearer tok"}));

    // GET and DELETE carry no body and no Content-Type.
    ASSERT_TRUE(api_.get_data<json>("/desktop/locks"));
    ASSERT_TRUE(api_.delete_json("/desktop/files/x"));
    const auto all = server_.requests();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& r : std::vector(all.begin() + 1, all.end())) {
        EXPECT_FALSE(r.has_header("Content-Type")) << r.method;
        EXPECT_TRUE(r.body.empty());
    }
}

TEST_F(ApiPipeline, MapsStatusesOverTheWire) {
    sign_in("tok", "r");
    struct Case {
        ScriptedReply reply;
        ApiError expected;
    };
    // A 409 keeps its body as the message, while 403 and 404 drop theirs. Server errors use
    // error.message when the body is JSON that has one, and otherwise the code with its standard
    // reason, so "Oops" does not appear in the 500 case. A 200 is still an error when its body is
    // empty or not JSON.
    const Case cases[] = {
        {{403, "no"}, ApiError::forbidden()},
        {{404, "gone"}, ApiError::not_found()},
        {{409, "locked by Ann"}, ApiError::rejected(409, "locked by Ann")},
        {{302, "moved", "Found"}, ApiError::server("302 Found")},
        {{503, "busy"}, ApiError::server("503 Service Unavailable")},
        {{503, R"({"status":"error","error":{"message":"Down for maintenance"}})"},
         ApiError::server("Down for maintenance")},
        {{500, "partial", "Oops", true}, ApiError::server("500 Internal Server Error")},
        {{200, "<html>ok</html>"}, ApiError::invalid_response("error decoding response body")},
        {{200, ""}, ApiError::invalid_response("error decoding response body")},
    };
    for (const auto& c : cases) {
        serve_api("tok", {}, c.reply);
        EXPECT_EQ(api_.post_json("/desktop/files/upload-url", json::object()).error(), c.expected)
            << c.reply.status << " " << c.reply.body;
    }
    EXPECT_EQ(refreshes(), 0u); // only a 401 refreshes

    // A connection refused is a network error.
    ApiClient nowhere(platform::InstallationSettings{"http://127.0.0.1:1/v2", kSecret}, keychain_);
    const auto refused = nowhere.post_json("/desktop/sync/heartbeat", json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ApiError::Kind::Network);
    // Only the beginning is compared, since the rest of the text can vary with the cause reported
    // by the system.
    EXPECT_TRUE(refused.error().to_string().starts_with("Network error: error sending request"));
}

TEST_F(ApiPipeline, RefreshesOnceAndResendsTheSameBodyWithTheNewToken) {
    sign_in("old", "refresh-1");
    serve_api("new", refreshed_with("new"));
    const json body{{"name", "a.pdf"}, {"size", 12}};
    const auto reply = api_.post_json("/desktop/files/upload-url", body);
    ASSERT_TRUE(reply) << reply.error().to_string();

    const auto sent = server_.requests();
    // The server accepts only "new" while the client holds "old": entry 0 is refused with 401,
    // entry 1 is the refresh, and entry 2 is the resend.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer old");
    EXPECT_TRUE(is_refresh(sent[1]));
    EXPECT_EQ(sent[1].body, R"({"refreshToken":"refresh-1"})");
    // The refresh identifies itself by the shared secret and the refresh token in its body, not by
    // the refused access token.
    EXPECT_FALSE(sent[1].has_header("Authorization"));
    EXPECT_EQ(sent[1].header("x-desktop-secret"), kSecret);
    EXPECT_EQ(sent[2].header("Authorization"), "Bearer new");
    EXPECT_EQ(sent[2].body, sent[0].body);
    EXPECT_EQ(sent[2].target, sent[0].target);
    EXPECT_EQ(api_.access_token(), "new");
    // The new token has to reach the keychain as well as memory, or a restart would bring back the
    // refused one.
    EXPECT_EQ(keychain_->item("access_token"), "new");
    EXPECT_EQ(keychain_->item("refresh_token"), "refresh-1"); // unchanged

    // The typed calls take the same path.
    api_.set_access_token("stale");
    ASSERT_TRUE(api_.get_data<json>("/desktop/locks"));
    // One refresh from the first half of the test and one caused by "stale".
    EXPECT_EQ(refreshes(), 2u);
}

TEST_F(ApiPipeline, ASecondUnauthorizedIsReturnedWithoutAnotherRefresh) {
    sign_in("old", "r");
    // No refresh can yield the token "never", so the request sent again with "new" is refused as
    // well.
    serve_api("never", refreshed_with("new"));
    EXPECT_EQ(api_.delete_json("/desktop/files/f1").error(), ApiError::unauthorized());
    EXPECT_EQ(refreshes(), 1u);
    // The first attempt and one resend. Without that limit, a server that refuses each new token
    // would keep the client in a loop.
    EXPECT_EQ(api_requests().size(), 2u);
    // The refresh itself succeeded, so neither the revoked nor the expired event is due.
    EXPECT_TRUE(handle_->events().empty());
}

TEST_F(ApiPipeline, RefreshOutcomes) {
    struct Case {
        ScriptedReply reply;
        RefreshOutcome outcome;
        const char* log;
    };
    // With 401 or 403 the session is over: Revoked if error.type is exactly "AccessRevoked",
    // otherwise Expired, also when the body is empty or unreadable. The other error statuses give
    // Failed. A 200 counts as Refreshed only with status "success" and an access token inside
    // data. A null log means that the log line is not checked.
    const Case cases[] = {
        {{401, R"({"error":{"type":"AccessRevoked"}})"},
         RefreshOutcome::Revoked,
         "warning: Token refresh failed: status 401 Unauthorized, body: "
         R"({"error":{"type":"AccessRevoked"}})"},
        {{403, R"( {"error":{"type":"AccessRevoked"}} )"}, RefreshOutcome::Revoked, nullptr},
        {{401, R"({"error":{"type":"accessrevoked"}})"}, RefreshOutcome::Expired, nullptr},
        {{401, ""}, RefreshOutcome::Expired, nullptr},
        {{401, "not json"}, RefreshOutcome::Expired, nullptr},
        {{401, R"({"error":{}})"}, RefreshOutcome::Expired, nullptr},
        {{403, R"({"error":{"type":"Expired"}})"}, RefreshOutcome::Expired, nullptr},
        {{400, "bad"}, RefreshOutcome::Failed, nullptr},
        {{404, ""}, RefreshOutcome::Failed, nullptr},
        {{429, ""}, RefreshOutcome::Failed, nullptr},
        {{500, ""}, RefreshOutcome::Failed, nullptr},
        {{200, R"({"status":"success"})"},
         RefreshOutcome::Failed,
         "warning: Token refresh response missing data"},
        {{200, R"({"status":"success","data":null})"},
         RefreshOutcome::Failed,
         "warning: Token refresh response missing data"},
        {{200, R"({"status":"error","data":{"accessToken":"x"}})"},
         RefreshOutcome::Failed,
         "warning: Token refresh API returned status: error"},
        {{200, R"({"status":"success","data":{}})"},
         RefreshOutcome::Failed,
         "error: Token refresh parse error: error decoding response body"},
        {{200, R"({"status":"success","data":{"accessToken":"fresh"}})"},
         RefreshOutcome::Refreshed,
         "info: Access token refreshed successfully"},
    };
    for (const auto& c : cases) {
        // Starts each case from the token "old", so the last check can tell a replaced token from
        // a kept one.
        sign_in("old", "r");
        // Refers to the current case instead of copying it, so this handler is meant for this pass
        // only.
        server_.on([&](const RecordedRequest&) { return c.reply; });
        test::LogCapture log(kLogTarget);
        EXPECT_EQ(api_.refresh_access_token(), c.outcome) << c.reply.status << " " << c.reply.body;
        if (c.log != nullptr) {
            EXPECT_EQ(log.lines().back(), c.log);
        }
        EXPECT_EQ(api_.access_token(), c.outcome == RefreshOutcome::Refreshed ? "fresh" : "old");
    }
}

TEST_F(ApiPipeline, RefreshTokenComesFromTheKeychainOnceAndIsNeededAtAll) {
    serve_api("new", refreshed_with("new"));
    test::LogCapture log(kLogTarget);
    // Nobody has signed in and the keychain is empty, so the call must fail before it sends a
    // request.
    EXPECT_EQ(api_.refresh_access_token(), RefreshOutcome::Failed);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning: No refresh token available for token refresh"});
    EXPECT_TRUE(server_.requests().empty());

    // Goes into the keychain without set_refresh_token being called, so the next refresh has to
    // find it there.
    ASSERT_TRUE(api_.tokens().store_refresh_token("kr"));
    EXPECT_EQ(api_.refresh_access_token(), RefreshOutcome::Refreshed);
    EXPECT_EQ(api_.refresh_token(), "kr");
    const int reads = keychain_->reads();
    EXPECT_EQ(api_.refresh_access_token(), RefreshOutcome::Refreshed);
    // The second refresh uses the token kept in memory: the running count of keychain reads does
    // not move.
    EXPECT_EQ(keychain_->reads(), reads);
}

TEST_F(ApiPipeline, RevokedAndExpiredEachEmitOncePerSignIn) {
    sign_in("old", "r");
    serve_api("new", {401, R"({"error":{"type":"AccessRevoked"}})"});
    // Both calls fail in the same way, but only the first may emit auth_revoked.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(api_.post_json("/desktop/sync/heartbeat", json::object()).error(),
                  ApiError::unauthorized());
    }
    EXPECT_EQ(handle_->events_named("auth_revoked").size(), 1u);

    // A 403 without the "AccessRevoked" type counts as expired. That event has its own flag, so
    // the auth_revoked sent before does not hold it back.
    serve_api("new", {403, "{}"});
    api_.get_data<LockStatusData>(paths::file_lock("f"));
    api_.get_data<LockStatusData>(paths::file_lock("f"));
    EXPECT_EQ(handle_->events_named("session_expired").size(), 1u);

    sign_in("old", "r"); // a new sign-in re-arms both
    api_.get_data<LockStatusData>(paths::file_lock("f"));
    EXPECT_EQ(handle_->events_named("session_expired").size(), 2u);
    // Still one: since the new sign-in the server has answered only with the expired kind.
    EXPECT_EQ(handle_->events_named("auth_revoked").size(), 1u);
    for (const auto& e : handle_->events()) {
        EXPECT_TRUE(e.payload.is_null());
    }
}

TEST_F(ApiPipeline, ConcurrentRevocationsEmitOneEvent) {
    sign_in("old", "r");
    serve_api("new", {401, R"({"error":{"type":"AccessRevoked"}})"});
    // Holds the four callers until all have arrived, so that their 401s are likely to overlap.
    std::latch start(4);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            start.arrive_and_wait();
            EXPECT_EQ(api_.delete_json("/desktop/files/x").error(), ApiError::unauthorized());
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    // The 401s that meet a refresh under way share it; one that comes after may run its own.
    EXPECT_GE(refreshes(), 1u);
    // A caller refreshes at most once per call, so four callers give at most four.
    EXPECT_LE(refreshes(), 4u);
    // Holds however many refreshes ran, so checking and setting the flag must act as one step
    // across threads.
    EXPECT_EQ(handle_->events_named("auth_revoked").size(), 1u);
}

TEST_F(ApiPipeline, EmptySuccessBodyOfDeleteOrPatchIsSuccess) {
    sign_in("tok", "r");
    serve_api("tok", {}, {204, ""});
    // An empty body becomes JSON null for DELETE and PATCH, while the POST below still treats it
    // as a decoding error.
    EXPECT_EQ(api_.delete_json(paths::file("f1")).value(), json(nullptr));
    EXPECT_EQ(api_.patch_json(paths::folder("d1"), json{{"name", "n"}}).value(), json(nullptr));
    EXPECT_EQ(api_.post_json(paths::file_move("f1"), json::object()).error(),
              ApiError::invalid_response("error decoding response body"));
    // A body that is present is still parsed, so the rule for empty replies does not hide real
    // data.
    serve_api("tok", {}, {200, "{\"data\":1}"});
    EXPECT_EQ(api_.patch_json(paths::file("f1"), json{{"visibility", "internal"}})->at("data"), 1);
}

TEST_F(ApiPipeline, IdsAndCursorsCannotChangeTheEndpoint) {
    sign_in("tok", "r");
    serve_api("tok", {}, {200, R"({"data":{"released":true}})"});
    // Left as it is, this id would add a path segment at the slash, start a query at the question
    // mark and a fragment at the hash. Encoded, it stays one segment: a%2Fb%3Fc%23d.
    api_.release_lock("a/b?c#d");
    // Plain dots would be a step up in the path, so they are encoded too, as %2E%2E.
    api_.release_lock("..");
    // Unencoded, the cursor's "&limit=5" would add a second limit next to the real 1000, and many
    // servers read a plus sign in a query as a space.
    api_.get_data<json>(paths::snapshot("x+y/z==&limit=5", 1000));
    api_.get_data<json>(paths::changes_since("2024-05-01T10:00:00.000+02:00"));
    std::vector<std::string> targets;
    for (const auto& r : server_.requests()) {
        targets.push_back(r.target);
    }
    EXPECT_EQ(targets,
              (std::vector<std::string>{
                  "/v2/desktop/files/a%2Fb%3Fc%23d/lock",
                  "/v2/desktop/files/%2E%2E/lock",
                  "/v2/desktop/sync/snapshot?cursor=x%2By%2Fz%3D%3D%26limit%3D5&limit=1000",
                  "/v2/desktop/sync/changes?since=2024-05-01T10%3A00%3A00.000%2B02%3A00",
              }));
}

TEST_F(ApiPipeline, TypedCallsDecodeTheDataMember) {
    sign_in("tok", "r");
    const std::string lock =
        R"({"fileId":"f","lockedBy":"u","lockedByName":"Ann","lockedAt":"a","expiresAt":"b","clientId":"c"})";
    serve_api("tok", {}, {200, R"({"status":"ok","data":[)" + lock + "]}"});
    const auto locks = api_.list_locks();
    ASSERT_TRUE(locks) << locks.error().to_string();
    EXPECT_EQ(locks->at(0).client_id, "c");

    serve_api("tok", {}, {200, R"({"data":{"renewed":true,"expiresAt":"z"}})"});
    ASSERT_TRUE(api_.renew_lock("f", "c"));
    // requests() includes the calls made earlier in the test, so back() picks out the renewal.
    EXPECT_EQ(server_.requests().back().body, R"({"clientId":"c"})");
    EXPECT_EQ(server_.requests().back().method, "PATCH");

    serve_api("tok", {}, {200, R"({"data":{"_id":"d","name":"N","accountSystem":"s"}})"});
    const auto folder = api_.create_remote_folder("N", "c1", std::nullopt, "p1", std::nullopt);
    ASSERT_TRUE(folder);
    // The JSON member accountSystem fills the field account.
    EXPECT_EQ(folder->account, "s");
    // The two nullopt arguments are left out of the body instead of being sent as null. The keys
    // come out in alphabetical order because nlohmann::json sorts them.
    EXPECT_EQ(server_.requests().back().body, R"({"contactId":"c1","name":"N","parentId":"p1"})");

    // A typed call needs real data: null is a decoding error even with status 200.
    serve_api("tok", {}, {200, R"({"data":null})"});
    EXPECT_EQ(api_.get_download_url("f").error(),
              ApiError::invalid_response("error decoding response body"));
}

TEST_F(ApiPipeline, SecretsNeverReachTheLog) {
    const std::string access = "access-SECRET-1";
    const std::string refresh = "refresh-SECRET-2";
    sign_in(access, refresh);
    test::LogCapture api_log(kLogTarget);
    test::LogCapture keyring_log("vantel_desktop_lib::utils::keyring");
    // First of three situations that write to the log: a refused token that is refreshed with
    // success.
    serve_api("rotated-SECRET-3", refreshed_with("rotated-SECRET-3"));
    ASSERT_TRUE(api_.post_json("/desktop/sync/heartbeat", json::object()));
    // No token the client holds matches "other", so this call runs into a 401 and then a revoked
    // refresh, whose reply body is logged.
    serve_api("other", {401, R"({"error":{"type":"AccessRevoked"}})"}, {500, "down"});
    api_.post_json("/desktop/sync/heartbeat", json::object());
    // The token is accepted here, so the 500 reaches the client directly and its failure line is
    // logged.
    serve_api("rotated-SECRET-3", {}, {500, "down"});
    api_.post_json("/desktop/sync/heartbeat", json::object());
    const std::string all = api_log.joined() + keyring_log.joined();
    // Guards the search below, which would also pass if nothing had been captured.
    EXPECT_FALSE(all.empty());
    for (const std::string& secret :
         {access, refresh, std::string("rotated-SECRET-3"), std::string(kSecret)}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ApiPipeline, SessionRequestsAreSentOnce) {
    // Gives the keychain an access token, so the checks can show that the code exchange leaves it
    // out and that sign-out sends it.
    ASSERT_TRUE(keychain_->write(utils::kKeyringService, "access_token", "kept"));
    AuthService auth(platform::InstallationSettings{server_.base_url(), kSecret}, keychain_);
    struct Case {
        ScriptedReply reply;
        std::string error; // empty: success
    };
    const std::string tokens = R"("accessToken":"a","refreshToken":"r")";
    // The status must be exactly "success": "Success" is refused, with a general text because the
    // reply has no message. A reply without any status cannot be decoded and is reported as a
    // network error, as the 401 is.
    const Case cases[] = {
        {{200, R"({"status":"success","data":{)" + tokens +
                   R"(,"user":{"_id":"u","email":"e"},"account":{"_id":"x","name":"F"}}})"},
         ""},
        {{200, R"({"status":"error","message":"code used"})"}, "Authentication failed: code used"},
        {{200, R"({"status":"Success","data":{)" + tokens + "}}"},
         "Authentication failed: Token exchange failed"},
        {{200, R"({"status":"success"})"}, "Authentication failed: No data in response"},
        {{401, "nope"}, "Network error: Authentication required"},
        {{200, R"({"data":{)" + tokens + "}}"},
         "Network error: Invalid response: error decoding response body"},
    };
    for (const auto& c : cases) {
        server_.on([&](const RecordedRequest&) { return c.reply; });
        const auto result = auth.exchange_code("the-code", "the-verifier");
        EXPECT_EQ(result ? std::string() : result.error().to_string(), c.error);
        const auto sent = server_.requests().back();
        EXPECT_EQ(sent.target, "/v2/desktop/auth/token");
        EXPECT_EQ(sent.body, R"({"code":"the-code","codeVerifier":"the-verifier"})");
        EXPECT_FALSE(sent.has_header("Authorization"));
    }
    EXPECT_EQ(server_.requests().size(), std::size(cases)); // no refresh after the 401

    // Sign-out: both headers, sent once, a 401 is not logged.
    server_.on([](const RecordedRequest&) { return ScriptedReply{401, "expired"}; });
    test::LogCapture log(kLogTarget);
    EXPECT_EQ(auth.signout_request().error(), ApiError::unauthorized());
    EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer kept");
    EXPECT_EQ(server_.requests().back().body, "{}");
    // Looks for the word used in the failure line, as in the 500 case below, so other lines are
    // allowed.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("returned"), std::string::npos) << line;
    }
    server_.on([](const RecordedRequest&) { return ScriptedReply{500, "x"}; });
    EXPECT_EQ(auth.signout_request().error(), ApiError::server("500 Internal Server Error"));
    EXPECT_EQ(log.lines().back(), "error: API " + server_.base_url() +
                                      "/desktop/auth/signout returned 500 Internal Server Error "
                                      "— body: x");

    // The refresh command: sent once, every status logged.
    server_.on([](const RecordedRequest&) {
        return ScriptedReply{200, R"({"status":"success","data":{"accessToken":"n"}})"};
    });
    const auto refreshed = auth.request_refresh("r");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->data->access_token, "n");
    // The refresh token goes in as an argument, and the access token in the keychain must not be
    // sent along.
    EXPECT_FALSE(server_.requests().back().has_header("Authorization"));
}

TEST_F(ApiPipeline, ADeadlineAbandonsASlowCall) {
    sign_in("tok", "r");
    // The reply takes 4 seconds and the deadline is 200 milliseconds. Finishing in under 3 seconds
    // shows that the client gave up by itself, with ample room for a slow machine.
    server_.on([](const RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        return ScriptedReply{200, "{}"};
    });
    const auto started = std::chrono::steady_clock::now();
    const auto reply = api_.post_json(
        paths::kHeartbeat, json::object(),
        CallLimits{{}, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ApiError::Kind::Network);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

    std::stop_source stop;
    // Stopped before the call begins, so the result is the cancellation error and not a timeout.
    stop.request_stop();
    EXPECT_EQ(
        api_.post_json(paths::kHeartbeat, json::object(), CallLimits{stop.get_token(), {}}).error(),
        ApiError::network("request cancelled"));
}

TEST_F(ApiPipeline, TransferClientSendsNoServiceHeaders) {
    server_.on([](const RecordedRequest&) { return ScriptedReply{200, "stored"}; });
    const auto transfer = build_transfer_client();
    // Takes a complete URL, whereas ApiClient joins a path to its base address.
    auto put = put_request(transfer, server_.base_url() + "/bucket/key?X-Amz-Signature=abc");
    put.with_header("Content-Type", "application/pdf")
        .with_header("x-amz-server-side-encryption", "aws:kms")
        .with_body(std::string("%PDF-1.4\0binary", 15));
    const auto sent = transfer.send(put);
    ASSERT_TRUE(sent) << sent.error().text;
    // The body "stored" is not JSON, yet the call succeeds: this client hands replies back without
    // decoding them.
    EXPECT_EQ(sent->status, 200);
    const auto seen = server_.requests().back();
    EXPECT_EQ(seen.method, "PUT");
    // The body holds a zero byte: 8 characters, the zero and 6 more make 15. A length taken from a
    // C string would have stopped at 8.
    EXPECT_EQ(seen.body.size(), 15u);
    EXPECT_EQ(seen.header("Content-Type"), "application/pdf");
    EXPECT_FALSE(seen.has_header("x-desktop-secret"));
    EXPECT_FALSE(seen.has_header("Authorization"));

    // A failure text never shows the signed query.
    const auto failed =
        transfer.send(Request("GET", "http://127.0.0.1:1/key?X-Amz-Signature=topsecret"));
    // Nothing is expected to listen on port 1, so the connection fails and gives an error text to
    // search.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text.find("topsecret"), std::string::npos);
}

} // namespace
} // namespace vantel::services
