#pragma once

// The HTTP layer under the API client: a request builder that keeps its first error until the
// request is sent, and a libcurl client. Two kinds of client exist: the API client (30 s total
// per request, redirects not followed so that the service's headers never reach another host)
// and the transfer client for pre-signed storage URLs (connect 20 s, no data for 60 s ends the
// transfer, no total limit, redirects followed, but never from https down to http).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::services {

// A failure of the HTTP client: building, sending or reading. The text never holds a header
// value or the query of the URL (pre-signed URLs carry their credentials there).
struct HttpError {
    std::string text;
};

// The HTTP client's error text, as shown in "Network error: {}" and fetch-error logs.
std::string display_http_error(const HttpError& error);

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false; // never shown in diagnostics
};

class Request {
public:
    // An absolute http(s) URL; one that does not parse makes the request fail when sent.
    Request(std::string method, std::string url);

    // Appends one header. An invalid name or value makes the request fail when sent.
    Request& with_header(std::string_view name, std::string_view value, bool sensitive = false);
    // Compact JSON body; "Content-Type: application/json" unless a Content-Type is already set.
    Request& with_json_body(const nlohmann::json& value);
    // Raw body bytes.
    Request& with_body(std::string bytes);

    [[nodiscard]] const std::string& method() const { return method_; }
    [[nodiscard]] const std::string& url() const { return url_; }
    [[nodiscard]] const std::vector<Header>& headers() const { return headers_; }
    [[nodiscard]] const std::optional<std::string>& body() const { return body_; }
    [[nodiscard]] const std::optional<HttpError>& error() const { return error_; }
    [[nodiscard]] bool has_header(std::string_view name) const;

private:
    void fail(std::string text);

    std::string method_;
    std::string url_;
    std::vector<Header> headers_;
    std::optional<std::string> body_;
    std::optional<HttpError> error_;
};

struct Response {
    std::uint16_t status = 0;
    std::string url; // the URL finally reached
    std::string body;
    // Set when the status arrived but the body could not be read completely.
    std::optional<HttpError> body_error;
};

// Limits of one call: a stop token and a deadline, either of which abandons the transfer.
struct CallLimits {
    std::stop_token stop;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A request body read piece by piece instead of `Request::body`: exactly `size` bytes, sent with
// that Content-Length. `read` fills the front of the buffer and answers how many bytes it wrote;
// nothing, or 0 before `size` bytes were given, aborts the transfer.
// `rewind` (optional) starts the body again from its first byte, so that a redirect that asks
// for it (307, 308) can be followed; without it such a redirect fails the transfer.
struct BodySource {
    std::uint64_t size = 0;
    std::function<std::optional<std::size_t>(std::span<char> buffer)> read;
    std::function<bool()> rewind;
};

// Where the body of a 2xx reply goes instead of `Response::body`: `on_start` (optional) is told
// the announced body length (none when the reply names none) once, before the first chunk and
// also for an empty body; `on_chunk` takes each piece in order (return false to abort). The body
// of any other reply stays in the response, so that its error text can be read.
struct BodySink {
    std::function<void(std::optional<std::uint64_t> length)> on_start;
    std::function<bool(std::string_view chunk)> on_chunk;
};

// Options of one send: its limits, an optional sink for the body of a success, an optional
// streamed request body, and the most bytes of reply body kept in the response (a longer one
// ends the transfer with a body error; a body given to the sink is not counted).
struct SendOptions {
    CallLimits limits;
    std::optional<BodySink> body_sink;
    std::optional<BodySource> body_source;
    std::optional<std::uint64_t> max_kept_body;
};

struct HttpClientConfig {
    std::optional<std::chrono::milliseconds> total_timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The transfer ends when less than 1 byte per second arrives for this long.
    std::optional<std::chrono::seconds> low_speed_time;
    // Redirects from https never lead to plain http.
    bool follow_redirects = false;
    // A CA bundle trusted instead of the system's (a test server's own certificate).
    std::optional<std::string> ca_file;
};

// Copies share one connection pool. Thread-safe. A request that changes the service (any method
// but GET, HEAD and OPTIONS) is sent once: when a reused connection closes before any answer,
// libcurl would send it again on a fresh one, but the service may already have carried it out;
// the send fails instead ("the connection closed before any answer"). Redirects are followed
// as configured.
class HttpClient {
public:
    explicit HttpClient(HttpClientConfig config = {});

    [[nodiscard]] std::expected<Response, HttpError> send(const Request& request,
                                                          const SendOptions& options = {}) const;
    [[nodiscard]] const HttpClientConfig& config() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The API client's HTTP client: 30 s per request, from start to the end of the body.
HttpClient build_api_http_client();
// The transfer client for pre-signed storage URLs.
HttpClient build_transfer_client();

// Starts a request (the client argument names where it is sent; the request itself is plain).
Request new_request(const HttpClient& client, std::string method, std::string url);
Request put_request(const HttpClient& client, std::string url);

// "401 Unauthorized"; "<unknown status code>" after the number when it has no standard phrase.
std::string status_text(std::uint16_t status);

// Percent-encodes a value for one path segment or one query value: everything but ASCII letters,
// digits and "-._~" is encoded, and a segment of dots only is encoded too, so the value can never
// change which endpoint is called.
std::string encode_uri_component(std::string_view value);

} // namespace vantel::services
