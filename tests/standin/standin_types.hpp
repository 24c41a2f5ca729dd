#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Records, options and scripting types of the service stand-in (see standin_server.hpp).
namespace vantel::standin {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

struct Options {
    std::string host = "127.0.0.1";
    // 0 picks a free port (the default for tests); the executable passes the fixed local ports.
    std::uint16_t api_port = 0;
    std::uint16_t web_port = 0;
    std::uint16_t update_port = 0;
    // The value the service expects in "x-desktop-secret". Empty: a random 32-character
    // lowercase hexadecimal secret is generated when the server is constructed.
    std::string desktop_secret;
    std::string account_name = "Stand-in Account";
    std::chrono::seconds access_token_ttl{3600};
    std::chrono::seconds refresh_token_ttl{30 * 24 * 3600};
    std::chrono::seconds auth_code_ttl{600};
    std::chrono::seconds storage_url_ttl{900};
    std::chrono::seconds lock_ttl{900};
    // Oldest entries are dropped beyond this many logged requests; logged bodies are cut at
    // `logged_body_limit` bytes (uploaded content stays readable through the inspection API).
    std::size_t request_log_limit = 20000;
    std::size_t logged_body_limit = 1024 * 1024;
    // Called with one line per answered request ("GET /v2/desktop/locks -> 200"); no query,
    // headers or bodies, so no secret ends up in it. Used by the executable's console output.
    std::function<void(const std::string&)> access_log;
};

struct User {
    std::string id;
    std::string email;
    std::string name;
};

struct Account {
    std::string id;
    std::string name;
};

// A contact of the firm: `type` "individual" (a person) or "business"; any other text is kept.
struct Contact {
    std::string id;
    std::optional<std::string> first_name = std::nullopt;
    std::optional<std::string> last_name = std::nullopt;
    std::optional<std::string> business_name = std::nullopt;
    std::optional<std::string> type = std::nullopt;
};

struct Company {
    std::string id;
    std::string name;
};

// Where a file or folder sits: its parent folder and its owner (contact or company).
struct Placement {
    std::optional<std::string> folder_id = std::nullopt;
    std::optional<std::string> contact_id = std::nullopt;
    std::optional<std::string> company_id = std::nullopt;
};

struct Folder {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id = std::nullopt;
    std::optional<std::string> contact_id = std::nullopt;
    std::optional<std::string> company_id = std::nullopt;
    std::optional<std::string> visibility = std::nullopt;
    TimePoint updated_at;
    bool deleted = false;
};

struct File {
    std::string id;
    std::string name;
    std::optional<std::string> folder_id = std::nullopt;
    std::optional<std::string> contact_id = std::nullopt;
    std::optional<std::string> company_id = std::nullopt;
    std::string mime_type;
    std::string visibility; // "internal" or "client_visible"
    std::string content;
    int version = 1;
    TimePoint updated_at;
    bool deleted = false;
};

struct FileSeed {
    std::string name;
    Placement placement = {};
    std::string content = {};
    std::string mime_type = "application/pdf";
    std::string visibility = "internal";
};

struct FolderSeed {
    std::string name;
    Placement placement = {}; // folder_id is the parent folder
    std::optional<std::string> visibility = std::nullopt;
};

struct Lock {
    std::string file_id;
    std::string user_id;
    std::string user_name;
    std::string client_id;
    std::string session_id;
    TimePoint locked_at;
    TimePoint expires_at;
};

struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::string session_id;
};

struct Session {
    std::string id;
    std::string user_id;
    std::string refresh_token;
    TimePoint refresh_expires_at;
    bool revoked = false;
};

// How POST /desktop/auth/refresh answers while set (Normal: by the token's real state).
enum class RefreshOutcome { Normal, Revoked, Expired };

enum class Service { Api, Web, Update };

struct LoggedRequest {
    Service service = Service::Api;
    std::string method;
    std::string path;   // without the query
    std::string target; // as sent, with the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Logged on arrival with -1 until the answer is sent; 0: the connection was dropped.
    int status = -1;
    bool fault = false;
    TimePoint at;
    std::uint64_t seq = 0; // arrival order

    // First header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// A file as a change-feed or snapshot answer reported it: its version and its "updatedAt" text,
// and when the answer was made.
struct ReportedFile {
    std::string file_id;
    int version = 1;
    std::string updated_at;
    TimePoint reported_at;
};

// A scripted misbehaviour for requests whose method and path match. The first matching
// fault that is still armed applies; `skip` matching calls pass untouched first, then
// `times` calls are affected (0 = every later call).
struct Fault {
    std::string method;                 // empty: any method
    std::string path_pattern;           // ECMAScript regex searched in the path (without the query)
    int status = 0;                     // answer this status without running the handler
    std::string body;                   // body for `status`; empty: the service's error envelope
    std::chrono::milliseconds delay{0}; // wait first (ends early when the server stops or
                                        // the fault is removed)
    std::string location;               // with `status`: sent as the "Location" header
    bool drop_connection = false;       // close the connection without any answer
    bool malformed_body = false;        // run the handler, then send a truncated JSON body
    // With `status` or `drop_connection`: the handler runs first (the service carries the
    // request out), and only its answer is replaced or lost.
    bool after_handler = false;
    // Run the handler, then replace each `first` in the body with `second` (bytes the service
    // would never let through its own JSON writer, such as a raw 0xFF or a lone "\ud800").
    std::vector<std::pair<std::string, std::string>> body_replacements;
    int skip = 0;
    int times = 0;

    // Only the n-th matching call (1-based).
    Fault& nth_call(int n) {
        skip = n - 1;
        times = 1;
        return *this;
    }
};

using FaultId = std::uint64_t;

// The update feed: "/latest.json" announces `version` with a download URL for `package`
// and the minisign signature of the package.
struct UpdateRelease {
    std::string version;
    std::string notes;
    std::string pub_date; // empty: now
    std::string platform = "linux-x86_64";
    std::string package_name = "vantel-desktop.tar.gz";
    std::string package;        // the package bytes
    std::string signature_file; // content of the minisign ".minisig" file of the package
};

} // namespace vantel::standin
