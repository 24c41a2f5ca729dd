#pragma once

// The client of the service's HTTPS JSON API. Every request goes one way: the API base URL
// followed by the path, a JSON body when there is one, "x-desktop-secret" always and
// "Authorization: Bearer <token>" when a token is held, then the reply is mapped to the decoded
// value or an ApiError; after a 401 the access token is refreshed once and the request resent
// once (requests in flight together that meet a 401 share one refresh). Copies of an ApiClient
// share one state (tokens, locks, flags, HTTP client).

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/installation_settings.hpp"
#include "runtime/event_sink.hpp"
#include "services/api_client_http.hpp"
#include "services/api_records.hpp"
#include "utils/keyring.hpp"

namespace vantel::services {

struct ApiError {
    enum class Kind {
        Network,
        Unauthorized,
        Forbidden,
        NotFound,
        Rejected,
        Server,
        InvalidResponse
    };
    Kind kind;
    std::uint16_t status = 0; // Rejected only
    std::string message;      // Network, Rejected, Server, InvalidResponse

    static ApiError network(std::string text) { return {Kind::Network, 0, std::move(text)}; }
    static ApiError unauthorized() { return {Kind::Unauthorized, 0, {}}; }
    static ApiError forbidden() { return {Kind::Forbidden, 0, {}}; }
    static ApiError not_found() { return {Kind::NotFound, 0, {}}; }
    static ApiError rejected(std::uint16_t status, std::string message) {
        return {Kind::Rejected, status, std::move(message)};
    }
    static ApiError server(std::string body) { return {Kind::Server, 0, std::move(body)}; }
    static ApiError invalid_response(std::string text) {
        return {Kind::InvalidResponse, 0, std::move(text)};
    }

    [[nodiscard]] std::string to_string() const;
    bool operator==(const ApiError&) const = default;
};

// The text of a 2xx body that does not decode.
inline constexpr const char* kDecodeErrorText = "error decoding response body";

enum class RefreshOutcome { Refreshed, Revoked, Expired, Failed };

template <class T> using ApiResult = std::expected<T, ApiError>;

// Paths of the API with every id, time text and cursor percent-encoded.
namespace paths {
std::string file(std::string_view file_id);                // /desktop/files/{}
std::string file_lock(std::string_view file_id);           // /desktop/files/{}/lock
std::string file_download(std::string_view file_id);       // /desktop/files/{}/download
std::string file_move(std::string_view file_id);           // /desktop/files/{}/move
std::string file_upload_url(std::string_view file_id);     // /desktop/files/{}/upload-url
std::string file_confirm_upload(std::string_view file_id); // /desktop/files/{}/confirm-upload
std::string folder(std::string_view folder_id);            // /desktop/folders/{}
std::string folder_move(std::string_view folder_id);       // /desktop/folders/{}/move
std::string changes_since(std::string_view since);         // /desktop/sync/changes?since={}
// /desktop/sync/snapshot?limit={} or ?cursor={}&limit={}
std::string snapshot(const std::optional<std::string>& cursor, std::uint32_t limit);
std::string contacts(std::uint32_t page, std::uint32_t limit); // /desktop/contacts?page={}&limit={}
inline constexpr const char* kHeartbeat = "/desktop/sync/heartbeat";
inline constexpr const char* kUploadUrl = "/desktop/files/upload-url";
inline constexpr const char* kConfirmUpload = "/desktop/files/confirm-upload";
inline constexpr const char* kFolders = "/desktop/folders";
inline constexpr const char* kLocks = "/desktop/locks";
inline constexpr const char* kAuthToken = "/desktop/auth/token";
inline constexpr const char* kAuthRefresh = "/desktop/auth/refresh";
inline constexpr const char* kAuthSignout = "/desktop/auth/signout";
} // namespace paths

// Maps a non-2xx reply: logs "API {} returned {} — body: {}" (unless `log_401` is false and the
// status is 401) and gives Unauthorized/Forbidden/NotFound/Rejected/Server.
ApiError map_error_status(const Response& response, const std::string& url_for_log,
                          bool log_401 = true);

// The reply mapping of one send: a send failure is Network; a non-2xx status is mapped (and
// logged); a 2xx body is decoded as T (a JSON value for `nlohmann::json`).
template <class T> ApiResult<T> handle_response(const std::expected<Response, HttpError>& sent);
// The typed form: the 2xx body is the envelope {"data": T, ...} and `data` is returned.
template <class T>
ApiResult<T> handle_data_response(const std::expected<Response, HttpError>& sent);
// The contacts page reply; a body that does not decode is also logged.
ApiResult<ContactsPage>
handle_contacts_page_response(const std::expected<Response, HttpError>& sent);

class ApiClient {
public:
    // new_api_client: a 30-second API HTTP client, empty token slots, no application handle,
    // both once-only flags false, and a token store on `backend`.
    explicit ApiClient(
        platform::InstallationSettings settings,
        std::shared_ptr<utils::SecretBackend> backend = utils::default_secret_backend());
    ApiClient(platform::InstallationSettings settings, utils::TokenStore tokens);

    [[nodiscard]] const platform::InstallationSettings& settings() const;
    [[nodiscard]] const HttpClient& client() const;
    [[nodiscard]] const utils::TokenStore& tokens() const;
    // The API base URL followed by the path (nothing inserted between them).
    [[nodiscard]] std::string url_for(std::string_view path) const;
    Request new_api_request(std::string method, std::string_view path) const;

    // ---- pipeline pieces ----
    // Adds "x-desktop-secret" and, with a token (reloaded from the keychain once when none is in
    // memory), "Authorization: Bearer <token>".
    void add_auth_headers(Request& request) const;
    std::expected<Response, HttpError> send(const Request& request,
                                            const CallLimits& limits = {}) const;

    // ---- raw JSON calls (the whole 2xx body as a JSON value) ----
    // `limits` bound every send of the call (first attempt, refresh, resend); a call past its
    // deadline ends as a Network error (the connectivity check uses a 5 s deadline).
    ApiResult<nlohmann::json> post_json(std::string_view path, const nlohmann::json& body,
                                        const CallLimits& limits = {}) const;
    ApiResult<nlohmann::json> patch_json(std::string_view path, const nlohmann::json& body,
                                         const CallLimits& limits = {}) const;
    ApiResult<nlohmann::json> delete_json(std::string_view path,
                                          const CallLimits& limits = {}) const;
    // POST without the refresh step (the sign-out request): a 401 is not logged.
    ApiResult<nlohmann::json> post_json_once(std::string_view path,
                                             const nlohmann::json& body) const;

    // ---- typed calls (the `data` member of the reply decoded as T) ----
    template <class T> ApiResult<T> get_data(std::string_view path) const {
        return typed<T>("GET", path, std::nullopt);
    }
    template <class T>
    ApiResult<T> post_data(std::string_view path, const nlohmann::json& body) const {
        return typed<T>("POST", path, body);
    }
    template <class T>
    ApiResult<T> patch_data(std::string_view path, const nlohmann::json& body) const {
        return typed<T>("PATCH", path, body);
    }
    template <class T> ApiResult<T> delete_data(std::string_view path) const {
        return typed<T>("DELETE", path, std::nullopt);
    }

    ApiResult<ReleaseLockData> release_lock_request(std::string_view path) const;
    ApiResult<ChangesResponse> get_changes_page(std::string_view path) const;
    // Named endpoints built on the typed calls.
    ApiResult<AcquireLockData> acquire_lock(std::string_view file_id) const;
    ApiResult<LockStatusData> get_lock_status(std::string_view file_id) const;
    ApiResult<RenewLockData> renew_lock(std::string_view file_id, const std::string& client_id,
                                        const CallLimits& limits = {}) const;
    ApiResult<ReleaseLockData> release_lock(std::string_view file_id) const;
    ApiResult<std::vector<AcquireLockData>> list_locks() const;
    ApiResult<DownloadUrlData> get_download_url(std::string_view file_id) const;
    ApiResult<ContactsPage> get_contacts_page(std::uint32_t page, std::uint32_t limit) const;
    ApiResult<CreatedFolder>
    create_remote_folder(const std::string& name, const std::optional<std::string>& contact_id,
                         const std::optional<std::string>& company_id,
                         const std::optional<std::string>& parent_id,
                         const std::optional<std::string>& visibility) const;

    // ---- tokens and session events ----
    RefreshOutcome refresh_access_token(const CallLimits& limits = {}) const;
    void notify_auth_revoked() const;
    void notify_session_expired() const;
    bool load_token_from_keyring() const;
    void set_refresh_token(const std::optional<std::string>& token) const;

    // ---- the session boundary ----
    // Sign-out has begun: from now on no request loads a token from the keychain or stores a
    // refreshed one (so a request still running cannot bring the session back once its entries
    // are deleted), and the storage transfers of the session stop (their files stay unsent).
    // Tokens already in memory stay until they are cleared. Lasts until `begin_session`.
    void end_session() const;
    // A sign-in starts a session: keychain tokens may be loaded again, transfers run again.
    void begin_session() const;
    [[nodiscard]] bool session_ended() const;
    // Requested when the session ends; storage transfers pass it on so that they abort.
    [[nodiscard]] std::stop_token session_stop() const;

    [[nodiscard]] std::optional<std::string> access_token() const;
    void set_access_token(std::optional<std::string> token) const;
    [[nodiscard]] std::optional<std::string> refresh_token() const;
    // Sign-in re-arms the once-only events.
    void reset_notification_flags() const;
    [[nodiscard]] bool revoked_notified() const;
    [[nodiscard]] bool expired_notified() const;
    void set_app_handle(std::shared_ptr<runtime::EventSink> handle) const;
    [[nodiscard]] std::shared_ptr<runtime::EventSink> app_handle() const;

private:
    struct State;

    // Sends `method path [body]` with the common headers; on 401 one refresh and one resend.
    // Gives the 2xx response or the mapped error.
    ApiResult<Response> run(const std::string& method, std::string_view path,
                            const std::optional<nlohmann::json>& body,
                            const CallLimits& limits = {}) const;
    Request build(const std::string& method, const std::string& url,
                  const std::optional<nlohmann::json>& body) const;
    ApiResult<nlohmann::json> raw(const std::string& method, std::string_view path,
                                  const std::optional<nlohmann::json>& body,
                                  const CallLimits& limits) const;

    template <class T>
    ApiResult<T> typed(const std::string& method, std::string_view path,
                       const std::optional<nlohmann::json>& body,
                       const CallLimits& limits = {}) const {
        auto response = run(method, path, body, limits);
        if (!response) {
            return std::unexpected(std::move(response.error()));
        }
        return handle_data_response<T>(std::move(*response));
    }

    std::shared_ptr<State> state_;
};

// A new client for the installation, with its own token store on the default keychain.
inline ApiClient new_api_client(const platform::InstallationSettings& settings) {
    return ApiClient(settings);
}

// ---- template definitions ----

namespace detail {
ApiResult<Response> check_sent(const std::expected<Response, HttpError>& sent);
ApiResult<nlohmann::json> parse_body(const Response& response);
} // namespace detail

template <class T> ApiResult<T> handle_response(const std::expected<Response, HttpError>& sent) {
    auto ok = detail::check_sent(sent);
    if (!ok) {
        return std::unexpected(std::move(ok.error()));
    }
    auto value = detail::parse_body(*ok);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return std::move(*value);
    } else {
        auto decoded = utils::json_decode::decode<T>(*value);
        if (!decoded) {
            return std::unexpected(ApiError::invalid_response(kDecodeErrorText));
        }
        return std::move(*decoded);
    }
}

template <class T>
ApiResult<T> handle_data_response(const std::expected<Response, HttpError>& sent) {
    auto envelope = handle_response<DataEnvelope<T>>(sent);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    return std::move(envelope->data);
}

} // namespace vantel::services
