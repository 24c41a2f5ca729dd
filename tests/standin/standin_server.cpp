/*
 * Runs three HTTP listeners (API, web and update) inside the test process and passes all their
 * requests through one common path. That path logs the request, picks at most one injected fault,
 * waits out latency and delay, and then either fakes an answer or routes to a handler. Two mutexes
 * divide the shared data: mu guards the service state, the faults and the log, while stop_mu
 * guards the start and stop flags and serves the interruptible waits. Where both are needed,
 * stop_mu is taken first. Tests steer the server through the public methods at the end, which may
 * run while requests are being answered.
 */
#include "standin/standin_server.hpp"

#include "standin/exclusive_bind.hpp"
#include "standin/server_impl.hpp"
#include "standin/support.hpp"
#include "utils/time_format.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantel::standin {

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep negative char values away from std::tolower, where they are undefined.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Names the type of an injected error that has no body of its own: 503 gives "InternalError",
// while an unlisted 4xx such as 418 gives "Error".
std::string_view error_type_for(int status) {
    switch (status) {
    case 400:
        return "BadRequest";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "NotFound";
    case 405:
        return "MethodNotAllowed";
    case 409:
        return "Conflict";
    case 429:
        return "TooManyRequests";
    default:
        return status >= 500 ? "InternalError" : "Error";
    }
}

// Shuts down the server side of the connection a request arrived on, so that the client gets
// no answer at all. The socket is found by its two port numbers among this process's sockets.
void drop_connection(const httplib::Request& req) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not plain numbers, such as "." and "..", and the descriptor that is
        // reading this directory.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_len = sizeof(local);
        socklen_t peer_len = sizeof(peer);
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) !=
                0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
            local.ss_family != AF_INET || peer.ss_family != AF_INET) {
            continue;
        }
        const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
        // Ports are compared from the server's side. A client in the same process holds a socket
        // with the two ports swapped, which therefore does not match.
        if (ntohs(l->sin_port) == req.local_port && ntohs(p->sin_port) == req.remote_port) {
            // Shuts the connection down without closing the descriptor, which cpp-httplib still
            // owns and closes itself.
            shutdown(static_cast<int>(fd), SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

// Sorting comes first because std::unique removes only neighbouring duplicates: POST, GET, POST
// becomes "GET, POST".
std::string join_methods(std::vector<std::string> methods) {
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    std::string out;
    for (const auto& m : methods) {
        out += out.empty() ? m : ", " + m;
    }
    return out;
}

bool method_matches(std::string_view wanted, std::string_view method) {
    return wanted.empty() || iequals(wanted, method);
}

// The pattern may match anywhere in the path unless it is anchored, unlike route patterns, which
// must match the whole path. An empty method stands for any method.
bool request_matches(const LoggedRequest& r, std::string_view method, const std::regex& pattern) {
    return method_matches(method, r.method) && std::regex_search(r.path, pattern);
}

} // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Json keeps insertion order, so "status" is written before "data".
Reply success(Json data, int status) {
    Json body = Json::object();
    body["status"] = "success";
    body["data"] = std::move(data);
    return Reply{status, dump_json(body), "application/json", {}};
}

Reply error_reply(int status, std::string_view type, std::string_view message) {
    Json body = Json::object();
    body["status"] = "error";
    body["error"] = Json::object({{"type", type}, {"message", message}});
    return Reply{status, dump_json(body), "application/json", {}};
}

std::string format_time(TimePoint t) {
    return utils::format_utc_millis(t);
}

std::string dump_json(const Json& value, int indent) {
    // Text that is not UTF-8 (seeded by a test, or taken from a request path) must not stop
    // the answer: such bytes are replaced.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Reads the settings from opts, since o has been moved from by then. The listener positions are
// fixed: the port accessors and storage_url() rely on 0 being the API, 1 the web application and 2
// the update feed.
StandinServer::Impl::Impl(Options o) : opts(std::move(o)) {
    secret = opts.desktop_secret.empty() ? support::random_hex(16) : opts.desktop_secret;
    url_key = support::random_hex(32);
    st.account = Account{support::new_object_id(), opts.account_name};
    listeners[0].service = Service::Api;
    listeners[0].port = opts.api_port;
    listeners[0].routes = make_api_routes();
    listeners[1].service = Service::Web;
    listeners[1].port = opts.web_port;
    listeners[1].routes = make_web_routes();
    listeners[2].service = Service::Update;
    listeners[2].port = opts.update_port;
    listeners[2].routes = make_update_routes();
}

std::string StandinServer::Impl::origin(std::uint16_t port) const {
    return fmt::format("http://{}:{}", opts.host, port);
}

// Signs method, key and expiry together, so a URL made for GET does not pass as a PUT and its
// expiry cannot be altered. The expiry is in whole seconds of the shifted clock, so
// advance_clock() ages the URL. The port is the bound one only after start().
std::string StandinServer::Impl::storage_url(const std::string& method,
                                             const std::string& key) const {
    const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                             (now() + opts.storage_url_ttl).time_since_epoch())
                             .count();
    const auto expires_text = std::to_string(expires);
    return fmt::format(
        "{}/storage/{}?expires={}&signature={}", origin(listeners[0].port), key, expires_text,
        support::hmac_sha256_hex(url_key, method + "\n" + key + "\n" + expires_text));
}

// Rebuilds the signed text in exactly the form storage_url() uses; a change to one must be made in
// the other. This compares signatures and does not check whether the expiry has passed.
bool StandinServer::Impl::storage_signature_ok(const std::string& method, const std::string& key,
                                               const std::string& expires,
                                               const std::string& signature) const {
    return support::equal_secret(
        signature, support::hmac_sha256_hex(url_key, method + "\n" + key + "\n" + expires));
}

namespace {

// The JSON object body of a request, as the route asks for it.
Json parse_body(const Route& route, const httplib::Request& req) {
    // A route that takes no body ignores whatever was sent, even malformed JSON.
    if (route.body == BodyRule::None) {
        return Json::object();
    }
    if (req.body.empty()) {
        if (route.body == BodyRule::Required) {
            throw HttpError{400, "BadRequest", "Missing JSON body"};
        }
        return Json::object();
    }
    // Only the start is compared, so "application/json; charset=utf-8" is accepted too.
    if (!starts_with_icase(req.get_header_value("Content-Type"), "application/json")) {
        throw HttpError{400, "BadRequest", "Content-Type must be application/json"};
    }
    // With exceptions switched off, bad input comes back as a discarded value and is answered with
    // 400; a thrown parse error would end as a 500 in route().
    auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        throw HttpError{400, "BadRequest", "Malformed JSON body"};
    }
    if (!body.is_object()) {
        throw HttpError{400, "BadRequest", "JSON body must be an object"};
    }
    return body;
}

} // namespace

// The order of the checks decides which error the client sees: a token that is both expired and of
// a revoked session reports AccessRevoked. The pointers left in ctx lead into the state, so they
// hold only while the caller keeps mu locked.
void StandinServer::Impl::authenticate(Ctx& ctx) const {
    const auto header = ctx.req.get_header_value("Authorization");
    // "Bearer " is 7 characters long, so a header of just that length carries no token.
    if (!starts_with_icase(header, "Bearer ") || header.size() <= 7) {
        throw HttpError{401, "Unauthorized", "Missing bearer token"};
    }
    const auto it = ctx.st.access_tokens.find(header.substr(7));
    if (it == ctx.st.access_tokens.end()) {
        throw HttpError{401, "InvalidToken", "Invalid access token"};
    }
    const auto session = ctx.st.sessions.find(it->second.session_id);
    const User* user =
        session == ctx.st.sessions.end() ? nullptr : ctx.st.user(session->second.user_id);
    if (user == nullptr || session->second.revoked) {
        throw HttpError{401, "AccessRevoked", "Desktop access was revoked"};
    }
    if (now() >= it->second.expires_at) {
        throw HttpError{401, "TokenExpired", "Access token expired"};
    }
    ctx.session = &session->second;
    ctx.user = user;
}

// Turns a request into a reply and lets no exception out: an HttpError keeps its own status and
// type, and anything else becomes a 500. The first route that fits both path and method wins.
Reply StandinServer::Impl::route(const Listener& listener, const httplib::Request& req) {
    try {
        const Route* route = nullptr;
        std::vector<std::string> allowed;
        std::vector<std::string> captures;
        for (const auto& r : listener.routes) {
            std::smatch m;
            if (!std::regex_match(req.path, m, r.pattern)) {
                continue;
            }
            // HEAD is served by the GET route of the same path.
            if (r.method == req.method || (req.method == "HEAD" && r.method == "GET")) {
                route = &r;
                for (std::size_t i = 1; i < m.size(); ++i) {
                    captures.push_back(m[i].str());
                }
                break;
            }
            // The path fits but the method does not. Such methods are collected, so that a known
            // path is answered with 405 and an Allow header, and an unknown one with 404.
            allowed.push_back(r.method);
        }
        if (route == nullptr) {
            if (allowed.empty()) {
                return error_reply(404, "NotFound", fmt::format("No such path: {}", req.path));
            }
            Reply r = error_reply(405, "MethodNotAllowed",
                                  fmt::format("{} is not allowed here", req.method));
            r.headers.emplace_back("Allow", join_methods(allowed));
            return r;
        }
        // Checked before the body is parsed, so a request with a wrong secret gets 401 even if its
        // JSON is malformed too.
        if (route->secret &&
            !support::equal_secret(req.get_header_value("x-desktop-secret"), secret)) {
            throw HttpError{401, "InvalidDesktopSecret", "Missing or invalid desktop secret"};
        }
        auto body = parse_body(*route, req);
        // Taken after parsing, to keep the locked part short. The handler runs wholly under this
        // lock, so it sees a consistent state but must not lock mu again, as the mutex is not
        // recursive.
        std::lock_guard lock(mu);
        Ctx ctx{*this, st, req, std::move(captures), std::move(body)};
        if (route->auth) {
            authenticate(ctx);
        }
        return route->handler(ctx);
    } catch (const HttpError& e) {
        return error_reply(e.status, e.type, e.message);
    } catch (const std::exception& e) {
        return error_reply(500, "InternalError", e.what());
    } catch (...) {
        return error_reply(500, "InternalError", "Unexpected failure");
    }
}

// Runs on a worker thread for each request. The entry is logged before any waiting, so a test can
// see a request that is still being held, and its status is filled in once the answer is known.
void StandinServer::Impl::handle(Listener& listener, const httplib::Request& req,
                                 httplib::Response& res) {
    // The web application and the update feed are other services: only the API (with its
    // storage URLs) is slowed and counted.
    const bool counted = listener.service == Service::Api;
    // Lowers the count however handle() is left, also by an exception. The pointer stays null for
    // services that are not counted.
    struct InFlight {
        std::atomic<std::size_t>* count = nullptr;
        ~InFlight() {
            if (count != nullptr) {
                count->fetch_sub(1);
            }
        }
    } in_flight_guard;
    if (counted) {
        const auto now_in_flight = in_flight.fetch_add(1) + 1;
        in_flight_guard.count = &in_flight;
        auto peak = peak_in_flight.load();
        // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once
        // this thread has stored its value or another has stored one at least as high.
        while (now_in_flight > peak && !peak_in_flight.compare_exchange_weak(peak, now_in_flight)) {
        }
    }

    LoggedRequest entry;
    entry.service = listener.service;
    entry.method = req.method;
    entry.path = req.path;
    entry.target = req.target;
    entry.body = req.body.substr(0, opts.logged_body_limit);
    entry.at = now();
    for (const auto& [key, value] : req.headers) {
        // cpp-httplib adds these four entries to the headers itself; the client did not send them.
        if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" &&
            key != "LOCAL_PORT") {
            entry.headers.emplace_back(key, value);
        }
    }

    std::optional<Fault> fault;
    FaultId fault_id = 0;
    {
        std::lock_guard lock(mu);
        // Numbered under the same lock that appends to the log, so log order and sequence order
        // agree.
        entry.seq = next_request++;
        for (auto& f : faults) {
            if (!method_matches(f.fault.method, req.method) ||
                !std::regex_search(req.path, f.pattern)) {
                continue;
            }
            // Counts matching requests, skipped ones included. With skip 1 and times 2, the first
            // match passes, the second and third are hit, and the fourth passes again; times 0
            // sets no limit. A request this fault lets through is still offered to later ones, but
            // the first fault that applies ends the search, so those after it do not count the
            // request.
            ++f.seen;
            if (f.seen <= f.fault.skip || (f.fault.times > 0 && f.applied >= f.fault.times)) {
                continue;
            }
            ++f.applied;
            // Copied, so the fault can be removed from the list while this request is still using
            // it.
            fault = f.fault;
            fault_id = f.id;
            break;
        }
        entry.fault = fault.has_value();
        log.push_back(entry);
        while (log.size() > opts.request_log_limit) {
            log.pop_front();
        }
    }
    // Wakes waiting tests on arrival, before the answer exists.
    log_cv.notify_all();

    if (const auto latency = std::chrono::milliseconds(latency_ms.load());
        counted && latency.count() > 0) {
        // Waits without holding the state: requests in flight wait side by side.
        std::unique_lock lock(stop_mu);
        // Waits on the stop signal instead of sleeping, so that stop() cuts the latency short.
        stop_cv.wait_for(lock, latency, [this] { return stopping; });
    }

    if (fault && fault->delay.count() > 0) {
        // Removing the fault ends its delay too: a test holds a request for as long as it needs.
        std::unique_lock lock(stop_mu);
        // The condition takes mu while stop_mu is held, which sets the lock order. Code that holds
        // mu must not go on to take stop_mu, or the two could block each other.
        stop_cv.wait_for(lock, fault->delay,
                         [this, fault_id] { return stopping || !fault_armed(fault_id); });
    }

    const auto record_status = [&] {
        {
            std::lock_guard lock(mu);
            // Searches from the newest entry. The entry may be gone by now, pushed out by the log
            // limit or removed by clear_requests(), and then the status is dropped.
            const auto logged = std::find_if(log.rbegin(), log.rend(),
                                             [&](const auto& r) { return r.seq == entry.seq; });
            if (logged != log.rend()) {
                logged->status = entry.status;
            }
        }
        log_cv.notify_all();
    };

    Reply reply;
    // Runs the real handler and discards its reply: the change is made on the server while the
    // client sees a failure, as when an answer is lost on the way.
    if (fault && fault->after_handler && (fault->drop_connection || fault->status != 0)) {
        (void)route(listener, req);
    }
    if (fault && fault->drop_connection) {
        // Recorded before the socket closes: the client may look at the log as soon as it
        // sees the drop.
        entry.status = 0;
        record_status();
        drop_connection(req);
        // The connection is already shut down, so this reply does not reach the client. The log
        // keeps status 0, not 500.
        reply = Reply{500, "", "text/plain", {{"Connection", "close"}}};
    } else {
        if (fault && fault->status != 0) {
            reply = fault->body.empty() ? error_reply(fault->status, error_type_for(fault->status),
                                                      "Injected fault")
                                        : Reply{fault->status, fault->body, "application/json", {}};
            if (!fault->location.empty()) {
                reply.headers.emplace_back("Location", fault->location);
            }
        } else {
            reply = route(listener, req);
        }
        if (fault) {
            // The search resumes behind the inserted text, so replacing "a" with "aa" does not
            // match its own result again.
            for (const auto& [from, to] : fault->body_replacements) {
                for (auto at = reply.body.find(from); at != std::string::npos;
                     at = reply.body.find(from, at + to.size())) {
                    reply.body.replace(at, from.size(), to);
                }
            }
        }
        if (fault && fault->malformed_body) {
            // Half of a JSON object is never complete: "{}" becomes "{". A body of one byte or
            // none is replaced by "{" as well.
            reply.body = reply.body.size() > 1 ? reply.body.substr(0, reply.body.size() / 2) : "{";
            reply.content_type = "application/json";
        }
        entry.status = reply.status;
    }

    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) {
        res.set_header(key, value);
    }
    // 204 and 304 answers carry no body.
    if (reply.status != 204 && reply.status != 304) {
        res.set_content(reply.body, reply.content_type);
    }

    // Called without a lock held and from worker threads, so calls may overlap.
    if (opts.access_log) {
        opts.access_log(
            fmt::format("{} {} -> {}", req.method, req.path,
                        entry.status == 0 ? std::string("dropped") : std::to_string(entry.status)));
    }
    record_status();
}

// ---------------------------------------------------------------------------------------------

StandinServer::StandinServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // A client that goes away mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
}

StandinServer::~StandinServer() {
    stop();
}

// Works once per object: the flag stays set after a failure or a stop(). All three ports are bound
// before the first thread starts, so a port that cannot be had is reported before any request is
// answered.
std::expected<void, std::string> StandinServer::start() {
    auto& im = *impl_;
    {
        std::lock_guard lock(im.stop_mu);
        if (im.started) {
            return std::unexpected("The stand-in was already started");
        }
        im.started = true;
    }
    for (auto& l : im.listeners) {
        l.server = std::make_unique<HttpServer>();
        auto& server = *l.server;
        // One request per connection and a short idle wait keep stop() prompt.
        server.set_keep_alive_max_count(1);
        server.set_keep_alive_timeout(1);
        server.set_tcp_nodelay(true);
        // Delayed answers hold a worker each; keep enough for several at once.
        server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        server.set_read_timeout(5);
        server.set_write_timeout(5);
        server.set_payload_max_length(512u * 1024u * 1024u);
        // Capturing l by reference is sound because the listeners sit in a fixed array, and stop()
        // joins their threads before the array goes away.
        auto handler = [this, &l](const httplib::Request& req, httplib::Response& res) {
            impl_->handle(l, req, res);
        };
        // Every path goes to the same handler, so that unknown paths and methods get the error
        // envelope from route() and also appear in the log.
        server.Get(".*", handler);
        server.Post(".*", handler);
        server.Put(".*", handler);
        server.Patch(".*", handler);
        server.Delete(".*", handler);
        server.Options(".*", handler);
        const auto port = bind_exclusively(server, im.opts.host, l.port);
        if (!port) {
            stop();
            return std::unexpected(port.error());
        }
        server.widen_backlog(SOMAXCONN);
        // Replaces the requested port with the one actually bound, which the port and URL methods
        // report from then on.
        l.port = *port;
    }
    for (auto& l : im.listeners) {
        l.thread = std::thread([&l] { l.server->listen_after_bind(); });
        // stop() only reaches a server whose accept loop has begun.
        for (int i = 0; i < 5000 && !l.server->is_running(); ++i) {
            // Waits in steps of 1 ms, at most 5000 of them, or about five seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return {};
}

// The flag is set under stop_mu so that a request about to wait cannot miss it. Delayed requests
// are released before the joins, which would otherwise last as long as their delays. Calling it
// again does no harm, as threads already joined are passed over; the destructor relies on this.
void StandinServer::stop() {
    auto& im = *impl_;
    {
        std::lock_guard lock(im.stop_mu);
        im.stopping = true;
    }
    im.stop_cv.notify_all();
    for (auto& l : im.listeners) {
        if (l.server) {
            l.server->stop();
        }
    }
    for (auto& l : im.listeners) {
        if (l.thread.joinable()) {
            l.thread.join();
        }
    }
}

bool StandinServer::running() const {
    return std::all_of(impl_->listeners.begin(), impl_->listeners.end(),
                       [](const auto& l) { return l.server && l.server->is_running(); });
}

std::uint16_t StandinServer::api_port() const {
    return impl_->listeners[0].port;
}
std::uint16_t StandinServer::web_port() const {
    return impl_->listeners[1].port;
}
std::uint16_t StandinServer::update_port() const {
    return impl_->listeners[2].port;
}
std::string StandinServer::api_origin() const {
    return impl_->origin(api_port());
}
std::string StandinServer::api_base_url() const {
    return api_origin() + "/v2";
}
std::string StandinServer::web_app_url() const {
    return impl_->origin(web_port());
}
std::string StandinServer::update_url() const {
    return impl_->origin(update_port());
}
std::string StandinServer::latest_json_url() const {
    return update_url() + "/latest.json";
}
const std::string& StandinServer::desktop_secret() const {
    return impl_->secret;
}

// Both values are URL-encoded, so an "&" in the state does not start a new parameter.
std::string StandinServer::sign_in_url(std::string_view code_challenge,
                                       std::string_view state) const {
    return fmt::format("{}/desktop-auth?code_challenge={}&state={}", web_app_url(),
                       support::url_encode(code_challenge), support::url_encode(state));
}

std::string StandinServer::package_url(std::string_view package_name) const {
    return fmt::format("{}/packages/{}", update_url(), support::url_encode(package_name));
}

// ---- faults and request log

FaultId StandinServer::add_fault(Fault fault) {
    std::lock_guard lock(impl_->mu);
    const FaultId id = impl_->next_fault++;
    // Compiled before the fault is moved away and before the list changes: a bad pattern throws
    // here and adds nothing. Ids are not reused, so a delayed request cannot take a new fault for
    // its own.
    std::regex pattern(fault.path_pattern);
    impl_->faults.push_back(Impl::FaultEntry{id, std::move(fault), std::move(pattern)});
    return id;
}

// Releases mu before waking the delayed requests: the wake-up takes stop_mu, and a waiting request
// holds stop_mu while it asks for mu.
void StandinServer::remove_fault(FaultId id) {
    {
        std::lock_guard lock(impl_->mu);
        std::erase_if(impl_->faults, [id](const auto& f) { return f.id == id; });
    }
    impl_->wake_delayed_requests();
}

void StandinServer::clear_faults() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->faults.clear();
    }
    impl_->wake_delayed_requests();
}

void StandinServer::set_latency(std::chrono::milliseconds latency) {
    // A negative latency counts as none. Requests already waiting keep the value they started
    // with.
    impl_->latency_ms.store(std::max<std::int64_t>(0, latency.count()));
}

std::chrono::milliseconds StandinServer::latency() const {
    return std::chrono::milliseconds(impl_->latency_ms.load());
}

std::size_t StandinServer::peak_requests_in_flight() const {
    return impl_->peak_in_flight.load();
}

void StandinServer::reset_peak_requests_in_flight() {
    // What is being answered right now still counts.
    impl_->peak_in_flight.store(impl_->in_flight.load());
}

std::vector<LoggedRequest> StandinServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return {impl_->log.begin(), impl_->log.end()};
}

std::vector<LoggedRequest> StandinServer::requests(std::string_view method,
                                                   std::string_view path_pattern) const {
    // Compiled before locking, so a bad pattern throws without holding up requests.
    const std::regex pattern{std::string(path_pattern)};
    std::lock_guard lock(impl_->mu);
    std::vector<LoggedRequest> out;
    for (const auto& r : impl_->log) {
        if (request_matches(r, method, pattern)) {
            out.push_back(r);
        }
    }
    return out;
}

// A request still being answered loses its entry here, so its status will not show up later.
void StandinServer::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
    impl_->reported_files.clear();
}

std::vector<ReportedFile> StandinServer::reported_files() const {
    std::lock_guard lock(impl_->mu);
    return impl_->reported_files;
}

// Counts all matching entries in the log, including those from before the call; clear the log
// first to wait for new ones. A counted request may not have been answered yet. Returns false if
// the count is not reached in time, measured in real time.
bool StandinServer::wait_for_requests(std::string_view method, std::string_view path_pattern,
                                      std::size_t count, std::chrono::milliseconds timeout) const {
    const std::regex pattern{std::string(path_pattern)};
    std::unique_lock lock(impl_->mu);
    return impl_->log_cv.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(impl_->log.begin(), impl_->log.end(), [&](const auto& r) {
                       return request_matches(r, method, pattern);
                   })) >= count;
    });
}

// Shifts add up: 60 s and then 30 s give 90 s. They move now(), and with it token and URL expiry,
// but not latency or fault delays.
void StandinServer::advance_clock(std::chrono::seconds by) {
    impl_->clock_offset_ns.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
}

TimePoint StandinServer::now() const {
    return impl_->now();
}

} // namespace vantel::standin
