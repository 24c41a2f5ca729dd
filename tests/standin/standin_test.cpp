/*
 * Each test talks real HTTP over loopback to a server running in the same process, then compares
 * the answers with what the server reports through its own methods. The fixture supplies the
 * server, a user and that user's tokens, and its helpers send requests with those tokens. Tokens
 * are shared state within a test, so a step that expires them or signs out changes what later
 * calls get. The delay tests block a second thread on a request while the main thread ends the
 * wait.
 */
#include "standin/control_listener.hpp"
#include "standin/standin_fixture.hpp"

#include <fmt/format.h>

namespace vantel::standin::testing {
namespace {

TEST_F(StandinTest, HeartbeatNeedsSecretAndValidToken) {
    EXPECT_TRUE(data_of(call("POST", "/desktop/sync/heartbeat", json::object()))["ok"]);

    // The request is built by hand to send a valid bearer token without the secret header. The
    // refusal therefore shows that the secret is required in its own right.
    auto client = api();
    auto r =
        client.Post("/v2/desktop/sync/heartbeat",
                    {{"Authorization", "Bearer " + tokens.access_token}}, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(error_type(r), "InvalidDesktopSecret");

    r = call_as("", "POST", "/desktop/sync/heartbeat", json::object());
    EXPECT_EQ(r->status, 401);
    r = call_as("not-a-token", "POST", "/desktop/sync/heartbeat", json::object());
    EXPECT_EQ(error_type(r), "InvalidToken");

    // This is the token that succeeded at the top of the test. TokenExpired instead of
    // InvalidToken means the server still recognises it after expiry.
    server.expire_access_token(tokens.access_token);
    r = call("POST", "/desktop/sync/heartbeat", json::object());
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(error_type(r), "TokenExpired");
}

TEST_F(StandinTest, BadRequestsGetTheErrorEnvelope) {
    auto client = api();
    auto r = client.Post("/v2/desktop/sync/heartbeat", headers(tokens.access_token),
                         "{\"a\":", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(error_type(r), "BadRequest");

    r = client.Get("/v2/desktop/nothing-here", headers(tokens.access_token));
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(error_type(r), "NotFound");

    // The bytes FF and FE never occur in UTF-8, while the error envelope is JSON, whose dump()
    // throws on invalid UTF-8 by default. An answer that quoted this path unchanged could not be
    // written.
    r = client.Get("/v2/desktop/%FF%FE", headers(tokens.access_token)); // not UTF-8
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(error_type(r), "NotFound");

    // 7000 characters stay below cpp-httplib's default limit of 8192 for a request target, so the
    // long id gets as far as the server's own routing.
    const std::string long_id(7000, 'a');
    r = client.Get("/v2/desktop/files/" + long_id + "/lock", headers(tokens.access_token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // 403 rather than 404: the URL is refused before the answer reveals whether such a key exists.
    r = client.Get("/storage/" + long_id + "?expires=1&signature=x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);

    r = client.Get("/v2/desktop/sync/heartbeat", headers(tokens.access_token));
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->get_header_value("Allow"), "POST");
    EXPECT_EQ(error_type(r), "MethodNotAllowed");

    // Both bodies parse as JSON, so these refusals come from the shape: an array in place of an
    // object, then a number in place of a name.
    r = client.Post("/v2/desktop/folders", headers(tokens.access_token), "[1,2]",
                    "application/json");
    EXPECT_EQ(r->status, 400);
    r = client.Post("/v2/desktop/folders", headers(tokens.access_token), "{\"name\":3}",
                    "application/json");
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(server.running());
}

TEST_F(StandinTest, EveryRouteRefusesMalformedInputWithoutServerErrors) {
    const auto file = server.add_file({"a.pdf", {}, "a"});
    const auto folder = server.add_folder({"F"});
    const std::vector<std::pair<std::string, std::string>> routes{
        {"POST", "/auth/token"},
        {"POST", "/auth/refresh"},
        {"POST", "/sync/heartbeat"},
        {"POST", "/files/upload-url"},
        {"POST", "/files/confirm-upload"},
        {"POST", "/files/" + file + "/upload-url"},
        {"POST", "/files/" + file + "/confirm-upload"},
        {"POST", "/files/" + file + "/move"},
        {"PATCH", "/files/" + file},
        {"POST", "/files/" + file + "/lock"},
        {"PATCH", "/files/" + file + "/lock"},
        {"POST", "/folders"},
        {"PATCH", "/folders/" + folder},
        {"POST", "/folders/" + folder + "/move"},
        {"POST", "/auth/signout"}, // last: an empty body signs out
    };
    auto client = api();
    for (const auto& [method, path] : routes) {
        // The bodies are cut-off JSON, JSON that is no object, nothing at all, and an object with
        // a mistyped member. The cut-off one comes before the empty one, so the sign-out route
        // still sees it with a live token.
        for (const std::string body : {"{\"name\":", "\"text\"", "", "{\"name\":[1]}"}) {
            const auto r = method == "POST"
                               ? client.Post("/v2/desktop" + path, headers(tokens.access_token),
                                             body, "application/json")
                               : client.Patch("/v2/desktop" + path, headers(tokens.access_token),
                                              body, "application/json");
            ASSERT_TRUE(r) << method << " " << path;
            // The range is wide because some routes accept some of these bodies, as sign-out does
            // the empty one. Only a server error is ruled out for every pair.
            EXPECT_GE(r->status, 200) << method << " " << path << " " << body;
            EXPECT_LT(r->status, 500) << method << " " << path << " " << body;
            // Picks out the cut-off body alone: it has 8 characters, while the complete object
            // with the same beginning has 12.
            if (body.starts_with("{\"name\":") && body.size() < 10) {
                EXPECT_EQ(r->status, 400) << method << " " << path;
            }
        }
    }
    tokens = server.issue_tokens(user_id); // the loop signed out
    // An empty cursor counts as malformed, not as absent. The last one has more digits than a
    // 64-bit integer can hold, so number parsing must report overflow as a bad request.
    for (const std::string query :
         {"limit=-1", "limit=abc", "cursor=", "cursor=c", "cursor=c99999999999999999999999"}) {
        EXPECT_EQ(call("GET", "/desktop/sync/snapshot?" + query)->status, 400) << query;
    }
    EXPECT_EQ(call("GET", "/desktop/sync/changes")->status, 400);
    EXPECT_EQ(call("GET", "/desktop/contacts?limit=100000")->status, 400);
    EXPECT_TRUE(server.running());
}

TEST_F(StandinTest, CodeExchangeVerifiesPkce) {
    const std::string verifier(64, 'v');
    const auto challenge = support::pkce_challenge(verifier);

    // The web sign-in page redirects into the application with a code bound to the challenge.
    httplib::Client web("127.0.0.1", server.web_port());
    auto page = web.Get("/desktop-auth?code_challenge=" + challenge + "&state=st%20ate");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 302);
    const auto location = page->get_header_value("Location");
    ASSERT_TRUE(location.starts_with("vantel://auth/callback?code=")) << location;
    // (the HTTP client decodes the Location header it hands back)
    EXPECT_TRUE(location.ends_with("&state=st ate")) << location;
    // The prefix checked above is 28 characters long and the code runs up to the first '&'. With
    // the code "abc" the '&' is at 31, so 3 characters are taken.
    const auto code = location.substr(28, location.find('&') - 28);

    auto client = api();
    const auto exchange = [&](const std::string& c, const std::string& v) {
        return client.Post("/v2/desktop/auth/token", headers(""),
                           json{{"code", c}, {"codeVerifier", v}}.dump(), "application/json");
    };
    // A fresh code is spent on the wrong verifier, which leaves the one from the web page unused
    // for the successful exchange below.
    auto wrong = exchange(server.issue_auth_code(user_id, challenge), std::string(64, 'w'));
    EXPECT_EQ(wrong->status, 400);
    EXPECT_EQ(error_type(wrong), "InvalidGrant");

    const auto data = data_of(exchange(code, verifier));
    EXPECT_EQ(data["user"]["_id"], user_id);
    EXPECT_EQ(data["user"]["email"], "ann@example.com");
    EXPECT_EQ(data["account"]["_id"], server.account().id);
    EXPECT_FALSE(data.contains("accountSystem"));

    // Codes are single-use; the issued access token works.
    EXPECT_EQ(exchange(code, verifier)->status, 400);
    EXPECT_TRUE(data_of(
        call_as(data["accessToken"], "POST", "/desktop/sync/heartbeat", json::object()))["ok"]);

    // Without a challenge there is nothing to bind a code to, so the page answers 400 instead of
    // redirecting.
    page = web.Get("/desktop-auth?state=x");
    EXPECT_EQ(page->status, 400);
}

TEST_F(StandinTest, SnapshotPagesWithCursor) {
    const auto contact = server.add_person("Jane", "Doe");
    const auto company = server.add_company("Acme");
    const auto folder = server.add_folder({"Tax", {std::nullopt, contact, std::nullopt}});
    for (int i = 0; i < 4; ++i) {
        server.add_file(
            {"f" + std::to_string(i) + ".pdf", {folder, std::nullopt, std::nullopt}, "x"});
    }
    server.add_file({"acme.pdf", {std::nullopt, std::nullopt, company}, "y"});
    server.set_snapshot_page_size(2);

    std::vector<json> pages;
    std::string path = "/desktop/sync/snapshot?limit=1000";
    // The bound keeps a feed that always reports more from looping forever; the page count below
    // then fails instead.
    for (int guard = 0; guard < 10; ++guard) {
        pages.push_back(data_of(call("GET", path)));
        if (!pages.back()["hasMore"].get<bool>()) {
            break;
        }
        path = "/desktop/sync/snapshot?cursor=" + pages.back()["cursor"].get<std::string>() +
               "&limit=1000";
    }
    // Five files at two a page need three pages. The first page also carries the folder, the
    // contact and the company, three records despite the cap of two, so the cap does not cover
    // every kind of record.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]["folders"][0]["_id"], folder);
    EXPECT_EQ(pages[0]["folders"][0]["contact"], contact);
    EXPECT_EQ(pages[0]["contacts"][0]["firstName"], "Jane");
    EXPECT_EQ(pages[0]["companies"][0]["name"], "Acme");
    EXPECT_FALSE(pages[1].contains("contacts"));
    std::size_t files = 0;
    for (const auto& p : pages) {
        files += p["files"].size();
        for (const auto& f : p["files"]) {
            EXPECT_EQ(f["account"], server.account().id);
            EXPECT_EQ(f["size"], 1);
        }
    }
    EXPECT_EQ(files, 5u);
    // The last page has no cursor, so a client must look at hasMore before reading it, as the loop
    // above does.
    EXPECT_FALSE(pages[2].contains("cursor"));
    EXPECT_EQ(call("GET", "/desktop/sync/snapshot?cursor=bogus&limit=1000")->status, 400);
    EXPECT_EQ(call("GET", "/desktop/sync/snapshot?limit=0")->status, 400);
}

TEST_F(StandinTest, StopIsPromptWithADelayedRequestInFlight) {
    Fault slow;
    slow.path_pattern = "/heartbeat$";
    slow.delay = std::chrono::minutes(5);
    server.add_fault(slow);
    // The call blocks until the request ends, so it needs its own thread. Its result is ignored
    // because stopping may cut the connection.
    std::thread caller([this] { call("POST", "/desktop/sync/heartbeat", json::object()); });
    // Requests are logged on arrival, before the delay ends. Without this wait, stop() could run
    // before the request had reached the server.
    ASSERT_TRUE(server.wait_for_requests("POST", "/heartbeat$", 1, std::chrono::seconds(30)));
    EXPECT_EQ(server.requests().back().status, -1);
    const auto started = std::chrono::steady_clock::now();
    server.stop();
    caller.join();
    // Measured after the join, so the limit covers both stop() and the release of the blocked
    // caller. Ten seconds leaves room for a slow machine yet is far below the five-minute delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(server.running());
}

TEST_F(StandinTest, RemovingAFaultReleasesTheRequestItDelays) {
    Fault slow;
    slow.path_pattern = "/heartbeat$";
    slow.delay = std::chrono::minutes(5);
    const auto id = server.add_fault(slow);
    std::thread caller([this] { call("POST", "/desktop/sync/heartbeat", json::object()); });
    ASSERT_TRUE(server.wait_for_requests("POST", "/heartbeat$", 1, std::chrono::seconds(30)));
    const auto started = std::chrono::steady_clock::now();
    // The fault sets only a delay, so once it is removed the request goes on to its normal
    // handler.
    server.remove_fault(id);
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_NE(server.requests().back().status, -1); // answered, the server still up
    EXPECT_TRUE(server.running());
}

// A second stand-in on a taken port does not start: with a shared port the kernel would hand
// the application's requests to either, each with its own desktop secret and tokens.
TEST_F(StandinTest, ASecondStandInOnATakenPortFailsSayingPortInUse) {
    const auto in_use = [](std::uint16_t port) {
        return fmt::format("Cannot listen on 127.0.0.1:{}: port in use", port);
    };
    const std::pair<std::uint16_t Options::*, std::uint16_t> taken[] = {
        {&Options::api_port, server.api_port()},
        {&Options::web_port, server.web_port()},
        {&Options::update_port, server.update_port()}};
    // Each round fixes one port and leaves the other two at 0, which picks free ones, so the
    // failure can only come from the port under test.
    for (const auto& [field, port] : taken) {
        Options options;
        options.*field = port;
        StandinServer second(options);
        const auto started = second.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), in_use(port));
    }
    ControlListener control(server, server.api_port());
    const auto started = control.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), in_use(server.api_port()));

    // Every request still reaches the first one.
    for (int i = 0; i < 20; ++i) {
        // If two listeners shared the port, one request might reach the right one by luck; twenty
        // in a row make that unlikely.
        ASSERT_EQ(call("POST", "/desktop/sync/heartbeat", json::object())->status, 200);
    }
}

} // namespace
} // namespace vantel::standin::testing
