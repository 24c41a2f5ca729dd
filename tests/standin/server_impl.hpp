#pragma once

#include "standin/standin_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

// Internals shared by the server plumbing and the route handlers of the stand-in.
namespace vantel::standin {

using Json = nlohmann::ordered_json;

// Thrown by handlers and answered with the error envelope.
struct HttpError {
    int status;
    std::string type;
    std::string message;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// {"status":"success","data":...}
Reply success(Json data, int status = 200);
// {"status":"error","error":{"type":...,"message":...}}
Reply error_reply(int status, std::string_view type, std::string_view message);

struct AccessToken {
    std::string session_id;
    TimePoint expires_at;
};

struct AuthCode {
    std::string user_id;
    std::string challenge;
    TimePoint expires_at;
    bool used = false;
};

struct PendingUpload {
    std::string content_type;
    std::optional<std::string> file_id; // a new version of this file; empty: a new file
    TimePoint expires_at;
    bool confirmed = false;
};

struct StorageObject {
    std::string bytes;
    std::string content_type;
};

struct FolderRec {
    Folder folder;
    std::uint64_t seq = 0; // creation order, the snapshot's paging order
};

struct FileRec {
    File file;
    std::uint64_t seq = 0;
};

// Everything the service knows. Guarded by Impl::mu.
struct State {
    Account account;
    std::vector<User> users;
    std::vector<Contact> contacts;
    std::vector<Company> companies;
    std::map<std::string, FolderRec> folders;
    std::map<std::string, FileRec> files;
    std::uint64_t next_seq = 1;
    std::map<std::string, Lock> locks; // by file id; may hold expired ones
    std::map<std::string, Session> sessions;
    std::map<std::string, AccessToken> access_tokens;
    std::map<std::string, std::string> refresh_tokens; // refresh token -> session id
    std::map<std::string, AuthCode> codes;
    std::map<std::string, PendingUpload> uploads; // by storage key
    std::map<std::string, StorageObject> objects; // uploaded objects by storage key
    std::optional<std::string> web_user;
    RefreshOutcome refresh_outcome = RefreshOutcome::Normal;
    std::size_t snapshot_page_size = 1000;
    bool reset_next = false;
    std::optional<UpdateRelease> release;
    std::optional<std::string> raw_manifest;

    const User* user(const std::string& id) const;
    const Contact* contact(const std::string& id) const;
    const Company* company(const std::string& id) const;
    FolderRec* live_folder(const std::string& id);
    FileRec* live_file(const std::string& id);
    // Checks the references of a placement; throws HttpError 404/400 for unknown ids.
    void check_placement(const Placement& p) const;
    bool is_inside(const std::string& folder_id, const std::string& ancestor_id) const;
};

// What a handler sees: the request, the path captures, the parsed JSON body and the caller.
struct Ctx {
    StandinServer::Impl& impl;
    State& st;
    const httplib::Request& req;
    std::vector<std::string> captures;
    Json body;
    const Session* session = nullptr;
    const User* user = nullptr;
};

using Handler = std::function<Reply(Ctx&)>;

enum class BodyRule { None, Optional, Required };

struct Route {
    std::string method;
    std::regex pattern; // matched against the whole path
    bool secret = true; // "x-desktop-secret" required
    bool auth = true;   // a valid bearer token required
    BodyRule body = BodyRule::None;
    Handler handler;
};

std::vector<Route> make_api_routes();
std::vector<Route> make_web_routes();
std::vector<Route> make_update_routes();

// cpp-httplib listens with a backlog of 5, which drops connection attempts when a few clients
// connect at once (each then waits a second for the retry); the stand-in widens it after bind.
class HttpServer : public httplib::Server {
public:
    void widen_backlog(int backlog) { ::listen(svr_sock_, backlog); }
};

struct StandinServer::Impl {
    explicit Impl(Options o);

    Options opts;
    std::string secret;
    std::string url_key; // signs the storage URLs
    std::atomic<std::int64_t> clock_offset_ns{0};
    // The round trip every API and storage request is answered after (0: at once).
    std::atomic<std::int64_t> latency_ms{0};
    // API and storage requests being answered now, and the most at one time since the reset.
    std::atomic<std::size_t> in_flight{0};
    std::atomic<std::size_t> peak_in_flight{0};

    mutable std::mutex mu;
    State st;

    struct FaultEntry {
        FaultId id;
        Fault fault;
        std::regex pattern;
        int seen = 0;
        int applied = 0;
    };
    std::vector<FaultEntry> faults;
    FaultId next_fault = 1;
    std::deque<LoggedRequest> log;
    std::vector<ReportedFile> reported_files; // cleared with the request log
    std::uint64_t next_request = 1;
    mutable std::condition_variable log_cv;

    struct Listener {
        Service service;
        std::unique_ptr<HttpServer> server;
        std::thread thread;
        std::uint16_t port = 0;
        std::vector<Route> routes;
    };
    std::array<Listener, 3> listeners;
    std::mutex stop_mu;
    std::condition_variable stop_cv;
    bool stopping = false;
    bool started = false;

    // Whether the fault is still listed (called under stop_mu, takes mu).
    bool fault_armed(FaultId id) const {
        std::lock_guard lock(mu);
        return std::any_of(faults.begin(), faults.end(),
                           [id](const FaultEntry& f) { return f.id == id; });
    }
    // Lets requests delayed by a fault that is gone now go on.
    void wake_delayed_requests() {
        { std::lock_guard lock(stop_mu); }
        stop_cv.notify_all();
    }

    TimePoint now() const {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                                  clock_offset_ns.load(std::memory_order_relaxed)));
    }
    std::string origin(std::uint16_t port) const;
    std::string storage_url(const std::string& method, const std::string& key) const;
    bool storage_signature_ok(const std::string& method, const std::string& key,
                              const std::string& expires, const std::string& signature) const;

    // Creates a session with fresh tokens (caller holds mu).
    Tokens issue_tokens_locked(const std::string& user_id);
    std::string add_folder_locked(FolderSeed seed);
    std::string add_file_locked(FileSeed seed);

    // Answers one request: logs it, applies a matching fault, routes it.
    void handle(Listener& listener, const httplib::Request& req, httplib::Response& res);
    Reply route(const Listener& listener, const httplib::Request& req);
    // Finds the caller of a bearer token (caller holds mu); throws HttpError 401.
    void authenticate(Ctx& ctx) const;
};

// JSON forms of the records, as the client reads them.
Json file_json(const State& st, const File& f);
Json folder_json(const State& st, const Folder& f);
Json feed_contact_json(const Contact& c);
Json list_contact_json(const Contact& c);
Json lock_json(const Lock& lock);

std::string format_time(TimePoint t);
std::string dump_json(const Json& value, int indent = -1);

// Changes of the tree shared by the API and the test API (caller holds Impl::mu; the target
// placement is checked already). An owner left out is taken over from the target folder.
void apply_file_move(State& st, const std::string& file_id, Placement target, TimePoint now);
void apply_folder_move(State& st, const std::string& folder_id, Placement target, TimePoint now);
// Marks a folder and everything below it deleted.
void delete_tree(State& st, const std::string& folder_id, TimePoint now);

} // namespace vantel::standin
