// The control listener: changes "as another user" reach the service's own answers, faults can be
// switched on and off, and the state and request dumps say what a test needs and no secret.
#include "standin/control_listener.hpp"
#include "standin/standin_fixture.hpp"

namespace vantel::standin::testing {
namespace {

// Each test works on one `server` from two sides: the control listener over real HTTP, through
// `send` and `ok`, and the service's own API, through the inherited `call`. Results are read from
// the answers or from `server` directly.
class ControlListenerTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        jane = server.add_person("Jane", "Doe");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // listener.
        ASSERT_TRUE(control.start());
    }

    // Opens a new client for each call. A method other than GET, DELETE or PUT goes out as POST,
    // and `body` is dropped for GET and DELETE.
    httplib::Result send(const std::string& method, const std::string& path,
                         const std::string& body = "{}") {
        httplib::Client client("127.0.0.1", control.port());
        client.set_read_timeout(10);
        const auto url = "/control" + path;
        if (method == "GET") {
            return client.Get(url);
        }
        if (method == "DELETE") {
            return client.Delete(url);
        }
        if (method == "PUT") {
            return client.Put(url, body, "application/json");
        }
        return client.Post(url, body, "application/json");
    }

    // For calls that must succeed. A status other than 200 fails the test but still returns the
    // parsed body; without a reply the result is null, and a body that is not JSON gives a
    // discarded value instead of an exception.
    json ok(const std::string& method, const std::string& path, const json& body = json::object()) {
        const auto r = send(method, path, body.dump());
        EXPECT_TRUE(r);
        if (!r) {
            return json();
        }
        EXPECT_EQ(r->status, 200) << method << " " << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    json state() { return ok("GET", "/state"); }

    // The pointer leads into `list`, so the list must outlive it. A temporary will do only where
    // the result is compared with nullptr in the same expression.
    static const json* by_id(const json& list, const std::string& id) {
        for (const auto& item : list) {
            if (item.at("id") == id) {
                return &item;
            }
        }
        return nullptr;
    }

    std::string jane;
    // Port 0 leaves the choice of port to the system, so `send` has to ask `control.port()`. As a
    // member of the derived class the listener is destroyed before the base fixture's members.
    ControlListener control{server, 0};
};

TEST_F(ControlListenerTest, ChangesAsAnotherUserShowInTheStateAndTheServiceFeed) {
    const auto folder =
        ok("POST", "/folders", {{"name", "Tax"}, {"contactId", jane}}).at("id").get<std::string>();
    const auto file = ok("POST", "/files",
                         {{"name", "a.txt"},
                          {"folderId", folder},
                          {"content", "abc"},
                          {"mimeType", "text/plain"}})
                          .at("id")
                          .get<std::string>();

    // Kept in a variable because `listed` points into it.
    auto dump = state();
    const json* listed = by_id(dump.at("files"), file);
    ASSERT_NE(listed, nullptr);
    // The upload named only a folder; the owner comes from the folder, which belongs to Jane.
    EXPECT_EQ(listed->at("owner"), (json{{"type", "contact"}, {"id", jane}, {"name", "Jane Doe"}}));
    EXPECT_EQ(listed->at("folderId"), folder);
    EXPECT_EQ(listed->at("size"), 3);
    EXPECT_EQ(listed->at("sha256"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(listed->at("version"), 1);

    ok("POST", "/files/" + file + "/content", {{"contentBase64", "AAEC"}});
    ok("POST", "/files/" + file + "/rename", {{"name", "b.bin"}});
    const auto other = ok("POST", "/folders", {{"name", "Other"}, {"contactId", jane}});
    ok("POST", "/files/" + file + "/move", {{"folderId", other.at("id")}});
    ok("POST", "/folders/" + folder + "/rename", {{"name", "Taxes"}});
    const auto moved = server.file(file);
    ASSERT_TRUE(moved);
    // The upload's "AAEC" is Base64 for the bytes 0, 1 and 2. The explicit length 3 is needed
    // because a string built from the literal alone would end at its leading zero byte.
    EXPECT_EQ(moved->content, std::string("\0\1\2", 3));
    EXPECT_EQ(moved->name, "b.bin");
    // The upload, the rename and the move together raise the version from 1 to 2, so not every
    // change counts as a new version.
    EXPECT_EQ(moved->version, 2);
    EXPECT_EQ(moved->folder_id, other.at("id").get<std::string>());
    EXPECT_EQ(server.folder(folder)->name, "Taxes");
    const auto bytes = send("GET", "/files/" + file + "/content");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->body, std::string("\0\1\2", 3));

    // The client sees the changes through the service's own change feed.
    const auto feed = data_of(call("GET", "/desktop/sync/snapshot?limit=1000"));
    EXPECT_NE(feed.dump().find("b.bin"), std::string::npos);

    // Deleting the folder takes the file inside with it. The file leaves the normal state dump but
    // is still listed with `deleted=1`.
    ok("DELETE", "/folders/" + other.at("id").get<std::string>());
    // Fails only if the file is still there and not marked deleted.
    EXPECT_FALSE(server.file(file).has_value() && !server.file(file)->deleted);
    EXPECT_EQ(by_id(state().at("files"), file), nullptr);
    EXPECT_NE(by_id(ok("GET", "/state?deleted=1").at("files"), file), nullptr);
}

TEST_F(ControlListenerTest, LocksOfAnotherDesktopAreTakenListedAndReleased) {
    FileSeed seed;
    seed.name = "a.pdf";
    seed.placement.contact_id = jane;
    const auto file = server.add_file(seed);
    const auto bob = server.add_user("bob@example.com", "Bob Stone");
    const auto lock = ok("POST", "/files/" + file + "/lock", {{"userId", bob}});
    EXPECT_EQ(lock.at("userName"), "Bob Stone");
    // Asserted, because the next line reads element 0.
    ASSERT_EQ(state().at("locks").size(), 1u);
    EXPECT_EQ(state().at("locks")[0].at("fileId"), file);
    ok("DELETE", "/files/" + file + "/lock");
    EXPECT_TRUE(state().at("locks").empty());
}

TEST_F(ControlListenerTest, FaultsAreSwitchedOnAndCleared) {
    // The id returned here removes this one fault later; DELETE on "/faults" without an id clears
    // them all.
    const auto id = ok("POST", "/faults", {{"pathPattern", "/sync/heartbeat$"}, {"status", 503}})
                        .at("id")
                        .get<int>();
    auto r = call("POST", "/desktop/sync/heartbeat", json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    ok("DELETE", "/faults/" + std::to_string(id));
    r = call("POST", "/desktop/sync/heartbeat", json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    // The pattern "." matches any path of the service. The DELETE that follows must still answer
    // 200, so faults do not reach the control calls themselves.
    ok("POST", "/faults", {{"pathPattern", "."}, {"status", 503}});
    ok("DELETE", "/faults");
    r = call("POST", "/desktop/sync/heartbeat", json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(ControlListenerTest, LatencyIsSetAndTheLoadRead) {
    ok("POST", "/latency", {{"latencyMs", 1}});
    EXPECT_EQ(server.latency(), std::chrono::milliseconds(1));
    ASSERT_TRUE(call("POST", "/desktop/sync/heartbeat", json::object()));
    // One heartbeat at a time gives a peak of 1. The whole object is compared, so a further field
    // in the answer would fail the test.
    EXPECT_EQ(ok("GET", "/load"), (json{{"latencyMs", 1}, {"peakRequestsInFlight", 1}}));
    ok("DELETE", "/load/peak");
    ok("POST", "/latency", {{"latencyMs", 0}});
    // The peak stays 0 although control calls were made since the reset: they are not counted as
    // load.
    EXPECT_EQ(ok("GET", "/load"), (json{{"latencyMs", 0}, {"peakRequestsInFlight", 0}}));
}

TEST_F(ControlListenerTest, TheRequestLogCarriesNoQueryHeaderOrBody) {
    ASSERT_TRUE(call("GET", "/desktop/sync/snapshot?limit=1000"));
    const auto log = ok("GET", "/requests");
    // One entry, for the snapshot call: the control request that reads the log is not in it.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("path"), "/v2/desktop/sync/snapshot");
    EXPECT_EQ(log[0].at("status"), 200);
    EXPECT_EQ(log[0].at("service"), "api");
    // Searches the entry's whole text, so the token would be found in whichever field it turned
    // up.
    EXPECT_EQ(log[0].dump().find(tokens.access_token), std::string::npos);
    // `since` is exclusive: the sequence number of the last entry gives an empty list.
    EXPECT_TRUE(ok("GET", "/requests?since=" + log[0].at("seq").dump()).empty());
}

TEST_F(ControlListenerTest, BadCallsAreRefusedWithATextAndChangeNothing) {
    struct Case {
        std::string method, path, body;
        int status;
    };
    // An unknown id in the path is 404, while one in the body is 400. A known path with the wrong
    // method is 405. Values are not converted, so the latency "20" as a string is refused. The
    // pattern "(" is sent once without a status and once with a good one, so that the second
    // refusal can only come from the pattern.
    const std::vector<Case> cases = {
        {"POST", "/files", "not json", 400},
        {"POST", "/files", R"({"name": 5, "contactId": "x"})", 400},
        {"POST", "/files", R"({"name": "a.pdf", "contactId": "nobody"})", 400},
        {"POST", "/files", R"({"name": "a.pdf", "contentBase64": "***"})", 400},
        {"POST", "/files/nosuchid/rename", R"({"name": "b"})", 404},
        {"DELETE", "/folders/nosuchid", "", 404},
        {"POST", "/faults", R"({"pathPattern": "("})", 400},
        {"POST", "/faults", R"({"pathPattern": "(", "status": 503})", 400},
        {"POST", "/faults", R"({"pathPattern": "x", "status": 42})", 400},
        {"POST", "/latency", R"({"latencyMs": -5})", 400},
        {"POST", "/latency", R"({"latencyMs": "20"})", 400},
        {"PUT", "/state", "{}", 405},
        {"GET", "/nothing", "", 404},
    };
    for (const auto& c : cases) {
        const auto r = send(c.method, c.path, c.body);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body;
        // Parsed without exceptions, so an answer that is not JSON fails the check below and is
        // printed.
        const auto body = json::parse(r->body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error")) << r->body;
    }
    EXPECT_TRUE(server.files().empty());
    EXPECT_EQ(call("POST", "/desktop/sync/heartbeat", json::object())->status, 200);
}

} // namespace
} // namespace vantel::standin::testing
