/*
 * Checks the HTTP client layer with hand-made replies and an in-memory keychain. A Request
 * collects its URL, headers and body and remembers an error made on the way, which comes out when
 * it is sent. handle_response turns a failed send, an error status or an undecodable body into one
 * ApiError, and logs error statuses. The remaining tests cover the header order, the display texts
 * and the encoding of ids and cursors in paths.
 */
#include <gtest/gtest.h>

#include "services/api_client.hpp"
#include "services/auth_service.hpp"
#include "unit/services/log_capture.hpp"

namespace vantel::services {
namespace {

using nlohmann::json;

// The base URL has a path of its own and no slash at its end, so url_for can append paths that
// begin with one.
const platform::InstallationSettings kSettings{"https://api.example.test/v2",
                                               "0123456789abcdef0123456789abcdef"};

// Gives the names in the order they were added and in their own letter case, since the tests
// compare both.
std::vector<std::string> header_names(const Request& request) {
    std::vector<std::string> names;
    for (const auto& h : request.headers()) {
        names.push_back(h.name);
    }
    return names;
}

TEST(RequestBuilder, KeepsTheFirstErrorUntilSent) {
    EXPECT_FALSE(Request("GET", "https://x.test/a").error());
    // The URL must be absolute, and the ftp scheme is refused as well.
    EXPECT_TRUE(Request("GET", "not a url").error());
    EXPECT_TRUE(Request("GET", "/relative/path").error());
    EXPECT_TRUE(Request("GET", "ftp://x.test/a").error());
    EXPECT_TRUE(Request("GET", "https://x.test/a").with_header("Bad Name", "v").error());
    // A line break in a value would let it begin a further header line, so it counts as an error.
    // An empty value is allowed.
    EXPECT_TRUE(Request("GET", "https://x.test/a").with_header("X-A", "line\r\nX-B: 1").error());
    EXPECT_FALSE(Request("GET", "https://x.test/a").with_header("X-A", "").error());

    HttpClient client;
    // The error arises while the header is added but is reported by send. handle_response then
    // puts it into the same form as a failed connection.
    const auto sent = client.send(Request("GET", "https://x.test/a").with_header("X", "a\nb"));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, "builder error: failed to parse header value");
    EXPECT_EQ(handle_response<json>(sent).error().to_string(),
              "Network error: builder error: failed to parse header value");
}

TEST(RequestBuilder, JsonBodyIsCompactAndKeepsAnExplicitContentType) {
    Request plain("POST", "https://x.test/a");
    // nlohmann::json keeps object keys sorted, so "a" is written first although "b" was given
    // first.
    plain.with_json_body(json{{"b", 1}, {"a", "x y"}});
    EXPECT_EQ(plain.body(), R"({"a":"x y","b":1})");
    ASSERT_EQ(plain.headers().size(), 1u);
    EXPECT_EQ(plain.headers()[0].value, "application/json");

    Request typed("PUT", "https://x.test/a");
    // The content type set by the caller is found although its name is in lower case. The body
    // then adds no second Content-Type beside it.
    typed.with_header("content-type", "application/pdf").with_json_body(json::object());
    EXPECT_EQ(header_names(typed), std::vector<std::string>{"content-type"});
}

TEST(ApiClientHeaders, OrderAndTokenFromKeyring) {
    auto keychain = std::make_shared<utils::MemorySecretBackend>();
    ApiClient api(kSettings, keychain);
    EXPECT_EQ(api.url_for("/desktop/sync/heartbeat"),
              "https://api.example.test/v2/desktop/sync/heartbeat");

    // No token in memory or keychain: secret only, after the three warnings in order.
    test::LogCapture keyring_log("vantel_desktop_lib::services::api_client");
    Request anonymous = api.new_api_request("POST", "/desktop/sync/heartbeat");
    // Setting the body adds Content-Type, which is why that name leads the list. add_auth_headers
    // then appends the secret and, if there is one, the token.
    anonymous.with_json_body(json::object());
    api.add_auth_headers(anonymous);
    EXPECT_EQ(header_names(anonymous),
              (std::vector<std::string>{"Content-Type", "x-desktop-secret"}));
    EXPECT_EQ(keyring_log.lines(),
              (std::vector<std::string>{
                  "info: No access token found in keyring", "warning: No token in keyring either",
                  "warning: No access token available — request will be unauthenticated"}));

    // The next request has to find this token through the keychain, and the client holds it in
    // memory afterwards.
    ASSERT_TRUE(api.tokens().store_access_token("tok-1"));
    Request authed = api.new_api_request("POST", "/desktop/sync/heartbeat");
    authed.with_json_body(json::object());
    api.add_auth_headers(authed);
    EXPECT_EQ(header_names(authed),
              (std::vector<std::string>{"Content-Type", "x-desktop-secret", "Authorization"}));
    EXPECT_EQ(authed.headers()[1].value, kSettings.desktop_secret);
    EXPECT_EQ(authed.headers()[2].value, "Bearer tok-1");
    EXPECT_TRUE(authed.headers()[2].sensitive);
    EXPECT_EQ(api.access_token(), "tok-1"); // loaded into memory
}

TEST(ApiErrors, DisplayTexts) {
    EXPECT_EQ(ApiError::network("x").to_string(), "Network error: x");
    EXPECT_EQ(ApiError::unauthorized().to_string(), "Authentication required");
    EXPECT_EQ(ApiError::forbidden().to_string(), "Forbidden");
    EXPECT_EQ(ApiError::not_found().to_string(), "Not found");
    EXPECT_EQ(ApiError::rejected(409, "taken").to_string(), "Rejected (409): taken");
    EXPECT_EQ(ApiError::server("down").to_string(), "Server error: down");
    EXPECT_EQ(ApiError::invalid_response("bad").to_string(), "Invalid response: bad");
    EXPECT_EQ(AuthError::invalid_code().to_string(), "Invalid or expired authorization code");
    EXPECT_EQ(AuthError::state_mismatch().to_string(), "State mismatch - possible CSRF attack");
    // The text of an ApiError is carried inside an AuthError, so the outer prefix comes before the
    // inner message.
    EXPECT_EQ(AuthError::network(ApiError::unauthorized().to_string()).to_string(),
              "Network error: Authentication required");
    EXPECT_EQ(AuthError::storage("s").to_string(), "Storage error: s");
    EXPECT_EQ(AuthError::auth_failed("m").to_string(), "Authentication failed: m");
}

TEST(ApiErrors, StatusMappingTable) {
    struct Case {
        std::uint16_t status;
        // True when reading the body broke off. The text that did arrive must then not be used.
        bool unreadable;
        ApiError expected;
        const char* log;
    };
    // 401, 403 and 404 have kinds of their own, while the other 4xx rows become a rejection with
    // the status and the body. The 302 and the 5xx rows become a server error that shows the
    // status line. If the body was unreadable, "Unknown error" replaces it in the rejection and in
    // the log.
    const Case cases[] = {
        {401, false, ApiError::unauthorized(), "401 Unauthorized"},
        {403, false, ApiError::forbidden(), "403 Forbidden"},
        {404, false, ApiError::not_found(), "404 Not Found"},
        {409, false, ApiError::rejected(409, "body"), "409 Conflict"},
        {499, false, ApiError::rejected(499, "body"), "499 <unknown status code>"},
        {302, false, ApiError::server("302 Found"), "302 Found"},
        {503, false, ApiError::server("503 Service Unavailable"), "503 Service Unavailable"},
        {500, true, ApiError::server("500 Internal Server Error"), "500 Internal Server Error"},
        {422, true, ApiError::rejected(422, "Unknown error"), "422 Unprocessable Entity"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that the comparison below sees only the line of that row.
        test::LogCapture log("vantel_desktop_lib::services::api_client");
        Response response{c.status, "https://api.example.test/v2/x", "body",
                          c.unreadable ? std::optional(HttpError{"cut"}) : std::nullopt};
        EXPECT_EQ(handle_response<json>(response).error(), c.expected) << c.status;
        const std::string body = c.unreadable ? "Unknown error" : "body";
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"error: API https://api.example.test/v2/x returned " +
                                           std::string(c.log) + " — body: " + body});
    }
}

// A failed answer shows the service's own message, never its raw body; without a message, the
// status line.
TEST(ApiErrors, AServerErrorShowsTheServicesMessageNotItsBody) {
    struct Case {
        const char* body;
        const char* shown;
    };
    // The message may stand inside "error" or at the top level. An error with only a type, an HTML
    // page and cut-off JSON have none to offer, so the status line is shown and no markup reaches
    // the user.
    const Case cases[] = {
        {R"({"status":"error","error":{"type":"Unavailable","message":"Down for maintenance"}})",
         "Server error: Down for maintenance"},
        {R"({"status":"error","message":"Try again later"})", "Server error: Try again later"},
        {R"({"status":"error","error":{"type":"Unavailable"}})",
         "Server error: 503 Service Unavailable"},
        {"<html><body>Bad gateway</body></html>", "Server error: 503 Service Unavailable"},
        {R"({"status": "err)", "Server error: 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        test::LogCapture log("vantel_desktop_lib::services::api_client");
        Response response{503, "https://api.example.test/v2/x", c.body, std::nullopt};
        EXPECT_EQ(handle_response<json>(response).error().to_string(), c.shown) << c.body;
    }
}

TEST(ApiErrors, SuccessBodiesMustDecode) {
    // Wraps a body as a 200 reply whose reading went well, as the empty last field says.
    const auto reply = [](std::string body) {
        return std::expected<Response, HttpError>(Response{200, "u", std::move(body), {}});
    };
    const ApiError decode_error = ApiError::invalid_response("error decoding response body");
    // An empty body is an error even with status 200. Spaces around the JSON value do no harm.
    EXPECT_EQ(handle_response<json>(reply("")).error(), decode_error);
    EXPECT_EQ(handle_response<json>(reply("<html>")).error(), decode_error);
    EXPECT_EQ(handle_response<json>(reply(" [1] ")).value(), json::array({1}));
    // Text after the JSON value spoils the reply although the wanted url is in it. An extra key
    // beside "data" is ignored.
    EXPECT_EQ(handle_data_response<DownloadUrlData>(reply(R"({"data":{"url":"u"}} x)")).error(),
              decode_error);
    EXPECT_EQ(handle_data_response<DownloadUrlData>(reply(R"({"data":{"url":"u"},"ok":1})"))->url,
              "u");
    // The status had already arrived when the body was cut off, so this counts as an invalid
    // response and not as a network error.
    const auto cut = std::expected<Response, HttpError>(
        Response{200, "u", "{", HttpError{"error decoding response body: cut short"}});
    EXPECT_EQ(handle_response<json>(cut).error().kind, ApiError::Kind::InvalidResponse);
}

TEST(ApiPaths, EveryPlaceholderIsPercentEncoded) {
    EXPECT_EQ(encode_uri_component("abc-DEF_1.2~"), "abc-DEF_1.2~");
    EXPECT_EQ(encode_uri_component("a/b?c#d&e=f+g h%"), "a%2Fb%3Fc%23d%26e%3Df%2Bg%20h%25");
    // Dots stay as they are in "1.2", but a value of just ".." is encoded. Left raw it would be
    // read as a step up, and /desktop/files/.. would point to /desktop.
    EXPECT_EQ(encode_uri_component(".."), "%2E%2E");
    // Encoding goes byte by byte: this character is C3 A9 in UTF-8 and so becomes two escapes.
    EXPECT_EQ(encode_uri_component("é"), "%C3%A9");
    // The encoded slashes keep the whole id in one path segment, so the dots between them can
    // stay.
    EXPECT_EQ(paths::file_lock("a/../b"), "/desktop/files/a%2F..%2Fb/lock");
    EXPECT_EQ(paths::file(".."), "/desktop/files/%2E%2E");
    // The plus of the time offset has to become %2B, because a raw + in a query is commonly read
    // as a space.
    EXPECT_EQ(paths::changes_since("2024-01-01T00:00:00+01:00"),
              "/desktop/sync/changes?since=2024-01-01T00%3A00%3A00%2B01%3A00");
    // Without a cursor the parameter is left out altogether, not sent with an empty value.
    EXPECT_EQ(paths::snapshot(std::nullopt, 1000), "/desktop/sync/snapshot?limit=1000");
    EXPECT_EQ(paths::snapshot("a+b/c=&d", 1000),
              "/desktop/sync/snapshot?cursor=a%2Bb%2Fc%3D%26d&limit=1000");
    EXPECT_EQ(paths::contacts(2, 100), "/desktop/contacts?page=2&limit=100");
}

} // namespace
} // namespace vantel::services
