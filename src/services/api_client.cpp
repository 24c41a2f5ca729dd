/*
 * Sends requests to the desktop API and turns replies into values or an ApiError. Calls such as
 * raw go through run, which builds the request with the current token, sends it and checks the
 * reply; after a 401 it joins or starts a shared token refresh and resends once. Tokens are held
 * in memory and in the keychain store, and the session flag decides whether a stored or refreshed
 * token may still be taken up. A refresh that ends in revoked access or an expired session sends
 * the front-end one event until the flags are reset.
 */
#include "services/api_client.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "utils/log.hpp"
#include "utils/lossy_utf8.hpp"

namespace vantel::services {

using nlohmann::json;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::services::api_client");
}

// Redirects such as 302 lie outside the range and are handled as failures.
bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

// Empty text counts as blank too, because the search finds no character in it.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The token a request carries in its Authorization header, if any.
std::optional<std::string> bearer_token(const Request& request) {
    constexpr std::string_view scheme = "Bearer ";
    for (const auto& header : request.headers()) {
        // The name is matched in the spelling add_auth_headers uses, and the scheme with its space
        // is cut off: "Bearer abc" gives "abc".
        if (header.name == "Authorization" && header.value.starts_with(scheme)) {
            return header.value.substr(scheme.size());
        }
    }
    return std::nullopt;
}

// The one refresh that the requests in flight share after their 401s. A 401 that meets a
// refresh under way waits for it and takes its outcome; one whose token a refresh has replaced
// since it was sent is resent with the new token without another refresh; any other starts one.
// A request that waits stops waiting at its own deadline or stop (as a failed refresh).
class SharedRefresh {
public:
    // Must be given the token the failed request really carried, not the current one: the
    // difference between the two shows that a refresh finished in the meantime. The callbacks run
    // on the calling thread, current_token with the mutex held and refresh without it.
    template <class CurrentToken, class Refresh>
    RefreshOutcome after_401(const std::optional<std::string>& sent_token, const CallLimits& limits,
                             const CurrentToken& current_token, const Refresh& refresh) {
        std::unique_lock lock(mutex_);
        if (refreshing_) {
            const auto round = round_;
            // Waits for the round number to change rather than for refreshing_ to turn false. A
            // waiter that saved round 4 sees 5 when that refresh ends, even if another refresh has
            // started before it gets the lock back.
            const auto ended = [&] { return round_ != round; };
            const bool got = limits.deadline
                                 ? ended_.wait_until(lock, limits.stop, *limits.deadline, ended)
                                 : ended_.wait(lock, limits.stop, ended);
            // The wait gives false when the deadline or the stop came first; outcome_ would then
            // still belong to an earlier round.
            return got ? outcome_ : RefreshOutcome::Failed;
        }
        // Example: the request went out with token A and the current one is B, so B only needs to
        // be tried. A request sent without a token also lands here once a token is present.
        if (const auto current = current_token(); current && current != sent_token) {
            return RefreshOutcome::Refreshed;
        }
        // Set before the mutex is released, so that a 401 arriving during the network call waits
        // above instead of starting a second refresh.
        refreshing_ = true;
        lock.unlock();
        RefreshOutcome outcome = RefreshOutcome::Failed;
        try {
            outcome = refresh();
        } catch (...) {
            publish(outcome); // the waiters must not wait for ever
            throw;
        }
        publish(outcome);
        return outcome;
    }

private:
    // Flag, round and outcome change under one lock, so a waiter that sees the new round also sees
    // the outcome that goes with it.
    void publish(RefreshOutcome outcome) {
        {
            std::lock_guard lock(mutex_);
            refreshing_ = false;
            ++round_;
            outcome_ = outcome;
        }
        ended_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable_any ended_;
    bool refreshing_ = false;
    std::uint64_t round_ = 0; // refreshes ended
    RefreshOutcome outcome_ = RefreshOutcome::Failed;
};

} // namespace

// Unauthorized, Forbidden and NotFound give fixed texts and leave out the message. Rejected adds
// the status, so a 409 reads "Rejected (409): " followed by the message.
std::string ApiError::to_string() const {
    switch (kind) {
    case Kind::Network:
        return "Network error: " + message;
    case Kind::Unauthorized:
        return "Authentication required";
    case Kind::Forbidden:
        return "Forbidden";
    case Kind::NotFound:
        return "Not found";
    case Kind::Rejected:
        return "Rejected (" + std::to_string(status) + "): " + message;
    case Kind::Server:
        return "Server error: " + message;
    case Kind::InvalidResponse:
        return "Invalid response: " + message;
    }
    // Reached only by a kind that has no case above.
    return message;
}

// ---- paths ----

namespace paths {

namespace {
// The id is percent-encoded so that its characters cannot change the shape of the URL: "a/b" with
// the suffix "/lock" ends in "a%2Fb/lock". The prefix and suffix are taken as they are, so they
// must already be valid URL text.
std::string under(std::string_view prefix, std::string_view id, std::string_view suffix = {}) {
    return std::string(prefix) + encode_uri_component(id) + std::string(suffix);
}
} // namespace

std::string file(std::string_view id) {
    return under("/desktop/files/", id);
}
std::string file_lock(std::string_view id) {
    return under("/desktop/files/", id, "/lock");
}
std::string file_download(std::string_view id) {
    return under("/desktop/files/", id, "/download");
}
std::string file_move(std::string_view id) {
    return under("/desktop/files/", id, "/move");
}
std::string file_upload_url(std::string_view id) {
    return under("/desktop/files/", id, "/upload-url");
}
std::string file_confirm_upload(std::string_view id) {
    return under("/desktop/files/", id, "/confirm-upload");
}
std::string folder(std::string_view id) {
    return under("/desktop/folders/", id);
}
std::string folder_move(std::string_view id) {
    return under("/desktop/folders/", id, "/move");
}
std::string changes_since(std::string_view since) {
    return under("/desktop/sync/changes?since=", since);
}
// Without a cursor the parameter is left out, which asks for the first page. With cursor "c1" and
// limit 500 the query is "?cursor=c1&limit=500".
std::string snapshot(const std::optional<std::string>& cursor, std::uint32_t limit) {
    if (cursor) {
        return under("/desktop/sync/snapshot?cursor=", *cursor, "&limit=" + std::to_string(limit));
    }
    return "/desktop/sync/snapshot?limit=" + std::to_string(limit);
}
std::string contacts(std::uint32_t page, std::uint32_t limit) {
    return "/desktop/contacts?page=" + std::to_string(page) + "&limit=" + std::to_string(limit);
}

} // namespace paths

// ---- reply mapping ----

namespace {

// What a failed answer says for the user: the service's own message from its error envelope
// ({"error": {"message": ...}} or {"message": ...}); for a body without one (a proxy's page, a
// cut answer, JSON of another shape) the status line. Never the raw body.
std::string service_message(const Response& response) {
    if (!response.body_error) {
        if (auto parsed = utils::json_decode::parse(response.body); parsed && parsed->is_object()) {
            const auto message_of = [](const json& object) -> std::optional<std::string> {
                const auto it = object.find("message");
                // A message that is missing, not a string or blank counts as none, so the search
                // goes on to the next place instead of showing the user an empty text.
                if (it != object.end() && it->is_string() && !is_blank(it->get<std::string>())) {
                    return it->get<std::string>();
                }
                return std::nullopt;
            };
            // The nested message is preferred; the one at the top level is used only when "error"
            // is not an object or has no usable message.
            if (const auto error = parsed->find("error");
                error != parsed->end() && error->is_object()) {
                if (auto text = message_of(*error)) {
                    return *text;
                }
            }
            if (auto text = message_of(*parsed)) {
                return *text;
            }
        }
    }
    return status_text(response.status);
}

} // namespace

// Statuses 401, 403 and 404 have kinds of their own. Any other 4xx becomes Rejected and keeps its
// status and body, so a caller can examine a 409. The rest, 5xx as well as an unfollowed 3xx,
// becomes Server with the text from service_message. With log_401 false a 401 is mapped without a
// log entry.
ApiError map_error_status(const Response& response, const std::string& url_for_log, bool log_401) {
    // A body that could not be read in full is replaced by a fixed text, both in the log and in a
    // Rejected error.
    const std::string body = response.body_error ? std::string("Unknown error") : response.body;
    const auto status = response.status;
    if (status != 401 || log_401) {
        logger().error("API {} returned {} — body: {}", url_for_log, status_text(status), body);
    }
    switch (status) {
    case 401:
        return ApiError::unauthorized();
    case 403:
        return ApiError::forbidden();
    case 404:
        return ApiError::not_found();
    default:
        if (status >= 400 && status <= 499) {
            return ApiError::rejected(status, body);
        }
        return ApiError::server(service_message(response));
    }
}

namespace detail {

// The status is judged before the body error. A 401 whose body was cut off is therefore still
// Unauthorized and can lead to a refresh; only a successful status with a broken body becomes
// InvalidResponse.
ApiResult<Response> check_sent(const std::expected<Response, HttpError>& sent) {
    if (!sent) {
        return std::unexpected(ApiError::network(display_http_error(sent.error())));
    }
    if (!is_success(sent->status)) {
        return std::unexpected(map_error_status(*sent, sent->url));
    }
    if (sent->body_error) {
        return std::unexpected(ApiError::invalid_response(display_http_error(*sent->body_error)));
    }
    return *sent;
}

ApiResult<json> parse_body(const Response& response) {
    auto value = utils::json_decode::parse(response.body);
    if (!value) {
        return std::unexpected(ApiError::invalid_response(kDecodeErrorText));
    }
    return std::move(*value);
}

} // namespace detail

ApiResult<ContactsPage>
handle_contacts_page_response(const std::expected<Response, HttpError>& sent) {
    auto page = handle_data_response<ContactsPage>(sent);
    // Logs the body of a reply that arrived but was not usable as a contacts page. Testing sent as
    // well keeps the log line from reading a response that does not exist.
    if (!page && page.error().kind == ApiError::Kind::InvalidResponse && sent) {
        logger().error("API {} returned {} — body: {}", sent->url, status_text(sent->status),
                       sent->body_error ? std::string("Unknown error") : sent->body);
    }
    return page;
}

// ---- ApiClient ----

struct ApiClient::State {
    State(platform::InstallationSettings s, utils::TokenStore t)
        : settings(std::move(s)), client(build_api_http_client()), tokens(std::move(t)) {}

    platform::InstallationSettings settings;
    HttpClient client;
    // Each token has its own reader-writer lock, held only for a copy or an assignment. Where
    // session_mutex is needed too, it is taken first; the opposite order could deadlock.
    mutable std::shared_mutex access_mutex;
    std::optional<std::string> access_token;
    mutable std::shared_mutex refresh_mutex;
    std::optional<std::string> refresh_token;
    // Held for the whole of refresh_access_token, network call included, so that direct calls are
    // serialised as well as those that come through shared_refresh.
    std::mutex refresh_lock;
    SharedRefresh shared_refresh;
    mutable std::shared_mutex handle_mutex;
    std::shared_ptr<runtime::EventSink> app_handle;
    mutable std::mutex revoked_mutex;
    bool revoked_notified = false;
    mutable std::mutex expired_mutex;
    bool expired_notified = false;
    utils::TokenStore tokens;
    // Held while the session flag is read and a keychain token is loaded or stored on its
    // strength, so that end_session never lands between the two.
    mutable std::mutex session_mutex;
    // Code that already holds session_mutex must read this field directly: session_ended() locks
    // the same non-recursive mutex.
    bool session_ended = false;
    std::stop_source session_stop;
};

ApiClient::ApiClient(platform::InstallationSettings settings,
                     std::shared_ptr<utils::SecretBackend> backend)
    : ApiClient(std::move(settings), utils::TokenStore::new_token_store(std::move(backend))) {}

ApiClient::ApiClient(platform::InstallationSettings settings, utils::TokenStore tokens)
    : state_(std::make_shared<State>(std::move(settings), std::move(tokens))) {}

const platform::InstallationSettings& ApiClient::settings() const {
    return state_->settings;
}
const HttpClient& ApiClient::client() const {
    return state_->client;
}
const utils::TokenStore& ApiClient::tokens() const {
    return state_->tokens;
}

// Joins the two without a separator, so the path has to bring its own leading slash.
std::string ApiClient::url_for(std::string_view path) const {
    return state_->settings.api_base_url + std::string(path);
}

Request ApiClient::new_api_request(std::string method, std::string_view path) const {
    return new_request(state_->client, std::move(method), url_for(path));
}

std::optional<std::string> ApiClient::access_token() const {
    std::shared_lock lock(state_->access_mutex);
    return state_->access_token;
}

// Can be const because the token lives behind state_; the constness of the client does not extend
// to the shared State.
void ApiClient::set_access_token(std::optional<std::string> token) const {
    std::unique_lock lock(state_->access_mutex);
    state_->access_token = std::move(token);
}

std::optional<std::string> ApiClient::refresh_token() const {
    std::shared_lock lock(state_->refresh_mutex);
    return state_->refresh_token;
}

// Allows each of the two events to be sent once more. The flags have separate mutexes, taken one
// after the other, so a notification may land between the two resets.
void ApiClient::reset_notification_flags() const {
    {
        std::lock_guard lock(state_->revoked_mutex);
        state_->revoked_notified = false;
    }
    std::lock_guard lock(state_->expired_mutex);
    state_->expired_notified = false;
}

bool ApiClient::revoked_notified() const {
    std::lock_guard lock(state_->revoked_mutex);
    return state_->revoked_notified;
}

bool ApiClient::expired_notified() const {
    std::lock_guard lock(state_->expired_mutex);
    return state_->expired_notified;
}

void ApiClient::set_app_handle(std::shared_ptr<runtime::EventSink> handle) const {
    std::unique_lock lock(state_->handle_mutex);
    state_->app_handle = std::move(handle);
}

// Returns true only when a token was put in memory. An ended session, a failed read and an empty
// entry all give false and leave the token in memory as it was.
bool ApiClient::load_token_from_keyring() const {
    // Kept until the token is set, so end_session either comes first and prevents the load or
    // waits until it is complete.
    std::lock_guard session(state_->session_mutex);
    if (state_->session_ended) {
        return false;
    }
    auto token = state_->tokens.get_access_token();
    if (!token) {
        logger().warn("Failed to load token from keyring: {}", token.error().to_string());
        return false;
    }
    if (!*token || (*token)->empty()) {
        // Signed out: the normal state at a start before the first sign-in.
        logger().info("No access token found in keyring");
        return false;
    }
    set_access_token(std::move(**token));
    return true;
}

// Passing no token clears only the copy in memory. The stored entry is left alone, and the next
// refresh in an open session looks there again. A failed store is ignored, so the token then lasts
// only as long as this State.
void ApiClient::set_refresh_token(const std::optional<std::string>& token) const {
    if (token) {
        (void)state_->tokens.store_refresh_token(*token);
    }
    std::unique_lock lock(state_->refresh_mutex);
    state_->refresh_token = token;
}

// Sets the flag and signals the stop under one lock. The tokens in memory are not cleared here;
// what the flag prevents is loading from the keychain and taking up the result of a refresh that
// is still under way.
void ApiClient::end_session() const {
    std::lock_guard session(state_->session_mutex);
    state_->session_ended = true;
    state_->session_stop.request_stop();
}

void ApiClient::begin_session() const {
    std::lock_guard session(state_->session_mutex);
    state_->session_ended = false;
    // A stop source cannot be reset once it has been stopped, so a new one takes its place. Tokens
    // handed out for the ended session stay stopped. A source that was never stopped is kept, so
    // tokens already taken from it still react to the next end_session.
    if (state_->session_stop.stop_requested()) {
        state_->session_stop = std::stop_source();
    }
}

bool ApiClient::session_ended() const {
    std::lock_guard session(state_->session_mutex);
    return state_->session_ended;
}

// The token belongs to the current session only; after end_session and begin_session it has to be
// fetched again.
std::stop_token ApiClient::session_stop() const {
    std::lock_guard session(state_->session_mutex);
    return state_->session_stop.get_token();
}

// Uses the token in memory and turns to the keychain only when there is none. If both are empty
// the request still goes out, with the desktop secret but without an Authorization header, and the
// service decides how to answer.
void ApiClient::add_auth_headers(Request& request) const {
    auto token = access_token();
    if (!token) {
        if (load_token_from_keyring()) {
            token = access_token();
        } else {
            logger().warn("No token in keyring either");
        }
    }
    request.with_header("x-desktop-secret", state_->settings.desktop_secret, /*sensitive=*/true);
    if (token) {
        request.with_header("Authorization", "Bearer " + *token, /*sensitive=*/true);
    } else {
        logger().warn("No access token available — request will be unauthenticated");
    }
}

std::expected<Response, HttpError> ApiClient::send(const Request& request,
                                                   const CallLimits& limits) const {
    return state_->client.send(request,
                               SendOptions{limits, std::nullopt, std::nullopt, std::nullopt});
}

// Reads the access token anew on each call, which is why run builds a second request for the
// resend instead of reusing the first.
Request ApiClient::build(const std::string& method, const std::string& url,
                         const std::optional<json>& body) const {
    Request request = new_request(state_->client, method, url);
    if (body) {
        request.with_json_body(*body);
    }
    add_auth_headers(request);
    return request;
}

ApiResult<Response> ApiClient::run(const std::string& method, std::string_view path,
                                   const std::optional<json>& body,
                                   const CallLimits& limits) const {
    const std::string url = url_for(path);
    const Request request = build(method, url, body);
    auto first = detail::check_sent(send(request, limits));
    // Only a 401 goes on to the refresh; successes and all other errors go straight back to the
    // caller.
    if (first || first.error().kind != ApiError::Kind::Unauthorized) {
        return first;
    }
    // The token is taken from the request itself, since another thread may have replaced the one
    // in memory while this request was under way.
    const auto refreshed = state_->shared_refresh.after_401(
        bearer_token(request), limits, [this] { return access_token(); },
        [this, &limits] { return refresh_access_token(limits); });
    switch (refreshed) {
    case RefreshOutcome::Refreshed:
        // The resend is checked but not followed by another refresh, so a second 401 reaches the
        // caller as Unauthorized and the call cannot loop.
        return detail::check_sent(send(build(method, url, body), limits));
    case RefreshOutcome::Revoked:
        // Each request that shared the refresh gets here with the same outcome; the flag in
        // notify_once reduces them to one event.
        notify_auth_revoked();
        break;
    case RefreshOutcome::Expired:
        notify_session_expired();
        break;
    // A refresh that failed, for example through a network error, sends no event, because it does
    // not show that the session is over. The caller still gets Unauthorized.
    case RefreshOutcome::Failed:
        break;
    }
    return std::unexpected(ApiError::unauthorized());
}

// For other methods a blank body is not accepted as null but goes to parse_body like any other
// text.
ApiResult<json> ApiClient::raw(const std::string& method, std::string_view path,
                               const std::optional<json>& body, const CallLimits& limits) const {
    auto response = run(method, path, body, limits);
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    // A DELETE or PATCH the service carried out may answer with no body at all (204).
    if ((method == "DELETE" || method == "PATCH") && is_blank(response->body)) {
        return json(nullptr);
    }
    return detail::parse_body(*response);
}

ApiResult<json> ApiClient::post_json(std::string_view path, const json& body,
                                     const CallLimits& limits) const {
    return raw("POST", path, body, limits);
}

ApiResult<json> ApiClient::patch_json(std::string_view path, const json& body,
                                      const CallLimits& limits) const {
    return raw("PATCH", path, body, limits);
}

ApiResult<json> ApiClient::delete_json(std::string_view path, const CallLimits& limits) const {
    return raw("DELETE", path, std::nullopt, limits);
}

// Sends exactly once: a 401 is returned without a log entry, a token refresh or a resend, and no
// session event follows from it.
ApiResult<json> ApiClient::post_json_once(std::string_view path, const json& body) const {
    const std::string url = url_for(path);
    auto sent = send(build("POST", url, body));
    if (!sent) {
        return std::unexpected(ApiError::network(display_http_error(sent.error())));
    }
    if (!is_success(sent->status)) {
        return std::unexpected(map_error_status(*sent, url, /*log_401=*/false));
    }
    return handle_response<json>(sent);
}

ApiResult<ReleaseLockData> ApiClient::release_lock_request(std::string_view path) const {
    return delete_data<ReleaseLockData>(path);
}

ApiResult<ChangesResponse> ApiClient::get_changes_page(std::string_view path) const {
    auto response = run("GET", path, std::nullopt);
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    // One name that is not valid text (a lone surrogate, a stray byte) must not refuse the whole
    // page, and with it every later pull: it is made valid for that item and the rest applies.
    response->body = utils::lossy_json_text(response->body);
    return handle_data_response<ChangesResponse>(std::move(*response));
}

// The lock calls for a file share one path, and the kind of request picks the action: a post
// acquires, a get reads the status, a PATCH renews and release_lock goes through delete_data.
ApiResult<AcquireLockData> ApiClient::acquire_lock(std::string_view file_id) const {
    return post_data<AcquireLockData>(paths::file_lock(file_id), json::object());
}

ApiResult<LockStatusData> ApiClient::get_lock_status(std::string_view file_id) const {
    return get_data<LockStatusData>(paths::file_lock(file_id));
}

ApiResult<RenewLockData> ApiClient::renew_lock(std::string_view file_id,
                                               const std::string& client_id,
                                               const CallLimits& limits) const {
    return typed<RenewLockData>("PATCH", paths::file_lock(file_id), json{{"clientId", client_id}},
                                limits);
}

ApiResult<ReleaseLockData> ApiClient::release_lock(std::string_view file_id) const {
    return release_lock_request(paths::file_lock(file_id));
}

ApiResult<std::vector<AcquireLockData>> ApiClient::list_locks() const {
    return get_data<std::vector<AcquireLockData>>(paths::kLocks);
}

ApiResult<DownloadUrlData> ApiClient::get_download_url(std::string_view file_id) const {
    return get_data<DownloadUrlData>(paths::file_download(file_id));
}

ApiResult<ContactsPage> ApiClient::get_contacts_page(std::uint32_t page,
                                                     std::uint32_t limit) const {
    return get_data<ContactsPage>(paths::contacts(page, limit));
}

ApiResult<CreatedFolder> ApiClient::create_remote_folder(
    const std::string& name, const std::optional<std::string>& contact_id,
    const std::optional<std::string>& company_id, const std::optional<std::string>& parent_id,
    const std::optional<std::string>& visibility) const {
    json body{{"name", name}};
    // Holds pointers so that the optionals are not copied. A member without a value is left out of
    // the body rather than sent as null: with only a parent given, the body has just "name" and
    // "parentId".
    const std::pair<const char*, const std::optional<std::string>*> optional_members[] = {
        {"contactId", &contact_id},
        {"companyId", &company_id},
        {"parentId", &parent_id},
        {"visibility", &visibility}};
    for (const auto& [key, value] : optional_members) {
        if (*value) {
            body[key] = **value;
        }
    }
    return post_data<CreatedFolder>(paths::kFolders, body);
}

// ---- token refresh and session-end events ----

RefreshOutcome ApiClient::refresh_access_token(const CallLimits& limits) const {
    // Taken before session_mutex, here and below. Code that holds session_mutex must therefore not
    // call this method.
    std::lock_guard serial(state_->refresh_lock);

    if (session_ended()) {
        return RefreshOutcome::Failed;
    }
    auto refresh = refresh_token();
    if (!refresh) {
        // The session flag is checked again under the lock, because the session may have ended
        // since the check above and a stored token must not return to memory after that.
        std::lock_guard session(state_->session_mutex);
        if (auto stored = state_->tokens.get_refresh_token();
            !state_->session_ended && stored && *stored) {
            std::unique_lock lock(state_->refresh_mutex);
            state_->refresh_token = **stored;
            refresh = **stored;
        }
    }
    if (!refresh) {
        logger().warn("No refresh token available for token refresh");
        return RefreshOutcome::Failed;
    }

    // Sent directly and not through run: a 401 here would make run wait for the very refresh it is
    // part of. The request carries the refresh token in its body and has no Authorization header.
    Request request = new_request(state_->client, "POST", url_for(paths::kAuthRefresh));
    request.with_header("x-desktop-secret", state_->settings.desktop_secret, true);
    request.with_json_body(json{{"refreshToken", *refresh}});
    auto sent = send(request, limits);
    if (!sent) {
        logger().error("Token refresh network error: {}", display_http_error(sent.error()));
        return RefreshOutcome::Failed;
    }
    if (!is_success(sent->status)) {
        const std::string body = sent->body_error ? std::string() : sent->body;
        logger().warn("Token refresh failed: status {}, body: {}", status_text(sent->status), body);
        // Only 401 and 403 are a verdict on the refresh token. A 500 or 429 says nothing about it,
        // so it counts as Failed and the session goes on.
        if (sent->status != 401 && sent->status != 403) {
            return RefreshOutcome::Failed;
        }
        auto envelope = utils::json_decode::decode_text<ApiErrorEnvelope>(body);
        // Revoked needs the exact error type "AccessRevoked"; a 401 or 403 with any other type, or
        // with no readable envelope, counts as Expired.
        const bool revoked = envelope && envelope->error && envelope->error->type &&
                             *envelope->error->type == "AccessRevoked";
        return revoked ? RefreshOutcome::Revoked : RefreshOutcome::Expired;
    }
    if (sent->body_error) {
        logger().error("Token refresh parse error: {}", display_http_error(*sent->body_error));
        return RefreshOutcome::Failed;
    }
    auto reply = utils::json_decode::decode_text<ApiResponse<RefreshData>>(sent->body);
    if (!reply) {
        logger().error("Token refresh parse error: {}", kDecodeErrorText);
        return RefreshOutcome::Failed;
    }
    // A successful HTTP status is not enough: the envelope must also say "success" and carry data.
    if (reply->status != "success") {
        logger().warn("Token refresh API returned status: {}", reply->status);
        return RefreshOutcome::Failed;
    }
    if (!reply->data) {
        logger().warn("Token refresh response missing data");
        return RefreshOutcome::Failed;
    }
    // The session lock was not held during the network call, so the session may have ended
    // meanwhile. It is now kept until the new token is both stored and set, which stops
    // end_session from landing in between.
    std::lock_guard session(state_->session_mutex);
    if (state_->session_ended) {
        logger().info("Session ended during the token refresh; the new token is dropped");
        return RefreshOutcome::Failed;
    }
    // A failed store is only logged: the new token still works from memory, though a later start
    // would not find it in the keychain.
    if (auto stored = state_->tokens.store_access_token(reply->data->access_token); !stored) {
        logger().warn("Failed to store refreshed token in keyring: {}", stored.error().to_string());
    }
    set_access_token(std::move(reply->data->access_token));
    logger().info("Access token refreshed successfully");
    return RefreshOutcome::Refreshed;
}

namespace {

using HandleReader = std::function<std::shared_ptr<runtime::EventSink>()>;

// The flag is used up before the handle is looked at, so a missing handle also spends the one
// notification.
void notify_once(std::mutex& mutex, bool& flag, const HandleReader& read_handle, const char* event,
                 const char* no_handle_text, const char* emitting_text) {
    {
        // Test and set happen under one lock, so of several threads arriving together just one
        // goes on. The lock is released before the emit, so the sink's code does not run under it.
        std::lock_guard lock(mutex);
        if (flag) {
            return;
        }
        flag = true;
    }
    const auto handle = read_handle();
    if (!handle) {
        logger().warn("{}", no_handle_text);
        return;
    }
    logger().warn("{}", emitting_text);
    try {
        handle->emit(event, nullptr);
    } catch (...) {
        // A failed emit is ignored.
    }
}

} // namespace

void ApiClient::notify_auth_revoked() const {
    notify_once(
        state_->revoked_mutex, state_->revoked_notified, [this] { return app_handle(); },
        "auth_revoked", "Auth revoked but no AppHandle available to notify frontend",
        "Auth revoked — emitting auth_revoked event");
}

void ApiClient::notify_session_expired() const {
    notify_once(
        state_->expired_mutex, state_->expired_notified, [this] { return app_handle(); },
        "session_expired", "Session expired but no AppHandle available to notify frontend",
        "Session expired — emitting session_expired event");
}

// Returns a shared pointer, which keeps the sink alive during an emit even if set_app_handle
// replaces it at that moment.
std::shared_ptr<runtime::EventSink> ApiClient::app_handle() const {
    std::shared_lock lock(state_->handle_mutex);
    return state_->app_handle;
}

} // namespace vantel::services
