#pragma once

// The session side of the service client: the error type of the session operations and
// `AuthService`, a short-lived pair of a fresh ApiClient and a fresh TokenStore through which
// the session commands exchange the sign-in code, refresh on request and sign out. Its stores
// reach the same keychain items as the application's client; its in-memory tokens are its own.
// The three session requests are sent once, without the refresh step.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "services/api_client.hpp"

namespace vantel::services {

struct AuthError {
    enum class Kind { InvalidCode, StateMismatch, Network, Storage, AuthFailed };
    Kind kind;
    std::string text; // Network, Storage, AuthFailed

    static AuthError invalid_code() { return {Kind::InvalidCode, {}}; }
    static AuthError state_mismatch() { return {Kind::StateMismatch, {}}; }
    static AuthError network(std::string t) { return {Kind::Network, std::move(t)}; }
    static AuthError storage(std::string t) { return {Kind::Storage, std::move(t)}; }
    static AuthError auth_failed(std::string t) { return {Kind::AuthFailed, std::move(t)}; }

    [[nodiscard]] std::string to_string() const;
    bool operator==(const AuthError&) const = default;
};

class AuthService {
public:
    // A fresh client (`new_api_client`) and a fresh store (`new_token_store`) on `backend`.
    explicit AuthService(
        const platform::InstallationSettings& settings,
        std::shared_ptr<utils::SecretBackend> backend = utils::default_secret_backend());

    [[nodiscard]] const ApiClient& api_client() const { return api_client_; }
    [[nodiscard]] const utils::TokenStore& tokens() const { return tokens_; }

    // POST /desktop/auth/token {"code","codeVerifier"} with "x-desktop-secret" only. Transport
    // and status failures are Network with the ApiError text; a status other than "success" is
    // AuthFailed with the message (or "Token exchange failed"); no data is AuthFailed
    // "No data in response". Stores nothing.
    std::expected<TokenData, AuthError> exchange_code(const std::string& code,
                                                      const std::string& code_verifier) const;

    // POST /desktop/auth/refresh {"refreshToken"} with "x-desktop-secret" only; the reply read
    // as the session envelope with RefreshData (`deserialize_refresh_response`). Every non-2xx
    // status is logged, 401 included.
    ApiResult<ApiResponse<RefreshData>> request_refresh(const std::string& refresh_token) const;

    // POST /desktop/auth/signout {} with both common headers, through `post_json_once`. The
    // bearer token is `access_token` when given (the session's token, copied before the
    // credentials were cleared), else the one the keychain holds.
    ApiResult<nlohmann::json>
    signout_request(std::optional<std::string> access_token = std::nullopt) const;

private:
    // One POST with "x-desktop-secret" only, mapped by `handle_response`.
    template <class T>
    ApiResult<T> post_without_token(const char* path, const nlohmann::json& body) const {
        Request request = api_client_.new_api_request("POST", path);
        request.with_header("x-desktop-secret", api_client_.settings().desktop_secret, true);
        request.with_json_body(body);
        return handle_response<T>(api_client_.send(request));
    }

    ApiClient api_client_;
    utils::TokenStore tokens_;
};

// Reads a 2xx refresh reply body as the session envelope with RefreshData.
ApiResult<ApiResponse<RefreshData>> deserialize_refresh_response(const std::string& body);

} // namespace vantel::services
