/*
 * Gives tests a running server on local ports, a user with valid tokens, and helpers that send
 * requests and unpack the answers. SetUp() fills the shared user id and tokens that the request
 * helpers read later. API calls go through one function that adds the path prefix and headers,
 * while storage calls reuse the signed URL and leave those headers out.
 */
#pragma once

#include "standin/standin_server.hpp"
#include "standin/support.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

// A started stand-in with one user and her tokens, and a plain HTTP client to talk to it.
namespace vantel::standin::testing {

using nlohmann::json;

class StandinTest : public ::testing::Test {
protected:
    // A failed start ends SetUp() at the assertion, before tokens are issued, and GoogleTest then
    // skips the test body.
    void SetUp() override {
        user_id = server.add_user("ann@example.com", "Ann Lee");
        ASSERT_TRUE(server.start());
        tokens = server.issue_tokens(user_id);
    }

    // Builds a new client for each call, which suits a server that answers one request per
    // connection.
    httplib::Client api() const {
        httplib::Client client("127.0.0.1", server.api_port());
        client.set_read_timeout(10);
        client.set_tcp_nodelay(true);
        return client;
    }

    // An empty token leaves the Authorization header out, so a test can send a request without a
    // signed-in user.
    httplib::Headers headers(const std::string& token) const {
        httplib::Headers h{{"x-desktop-secret", server.desktop_secret()}};
        if (!token.empty()) {
            h.emplace("Authorization", "Bearer " + token);
        }
        return h;
    }

    // A request with the service headers and the signed-in user's token.
    httplib::Result call(const std::string& method, const std::string& path,
                         const std::optional<json>& body = std::nullopt) {
        return call_as(tokens.access_token, method, path, body);
    }

    httplib::Result call_as(const std::string& token, const std::string& method,
                            const std::string& path, const std::optional<json>& body) {
        auto client = api();
        const auto url = "/v2" + path;
        const auto h = headers(token);
        const auto text = body ? body->dump() : std::string();
        if (method == "GET") {
            return client.Get(url, h);
        }
        if (method == "POST") {
            return client.Post(url, h, text, "application/json");
        }
        if (method == "PATCH") {
            return client.Patch(url, h, text, "application/json");
        }
        // Whatever is not GET, POST or PATCH goes out as DELETE. As with GET, a given body is not
        // sent.
        return client.Delete(url, h);
    }

    // The expectations here are not fatal: without a response the test is marked failed and gets a
    // null value to carry on with.
    static json data_of(const httplib::Result& r) {
        EXPECT_TRUE(r);
        if (!r) {
            return json();
        }
        EXPECT_GE(r->status, 200) << r->body;
        EXPECT_LT(r->status, 300) << r->body;
        const auto body = json::parse(r->body);
        EXPECT_EQ(body.at("status"), "success");
        return body.at("data");
    }

    static std::string error_type(const httplib::Result& r) {
        if (!r) {
            return "<no response>";
        }
        // Parses without exceptions, so a body that is not JSON yields a readable "<status: body>"
        // text for the failed comparison.
        const auto body = json::parse(r->body, nullptr, false);
        if (!body.is_object() || !body.contains("error") || !body["error"].contains("type")) {
            return "<" + std::to_string(r->status) + ": " + r->body + ">";
        }
        return body["error"]["type"].get<std::string>();
    }

    // PUT / GET to a pre-signed storage URL, without the service's headers.
    httplib::Result storage_put(const std::string& url, const std::string& bytes,
                                const std::string& content_type, bool encryption = true) {
        httplib::Headers h;
        if (encryption) {
            h.emplace("x-amz-server-side-encryption", "aws:kms");
        }
        return api().Put(storage_path(url), h, bytes, content_type.c_str());
    }

    httplib::Result storage_get(const std::string& url) { return api().Get(storage_path(url)); }

    static std::string storage_path(const std::string& url) {
        const auto at = url.find("/storage/");
        EXPECT_NE(at, std::string::npos) << url;
        return at == std::string::npos ? url : url.substr(at);
    }

    StandinServer server;
    std::string user_id;
    Tokens tokens;
};

} // namespace vantel::standin::testing
