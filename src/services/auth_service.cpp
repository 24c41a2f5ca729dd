/*
 * Carries out the session requests: exchanging a sign-in code, refreshing the access token and
 * signing out. The exchange and the refresh go out through `post_without_token`, while sign-out
 * first puts a bearer token on the service's own client. Only the exchange turns failures into
 * `AuthError`; the other two hand back the `ApiError` result.
 */
#include "services/auth_service.hpp"

namespace vantel::services {

using nlohmann::json;

std::string AuthError::to_string() const {
    // `text` is ignored for the first two kinds, whose messages are fixed.
    switch (kind) {
    case Kind::InvalidCode:
        return "Invalid or expired authorization code";
    case Kind::StateMismatch:
        return "State mismatch - possible CSRF attack";
    case Kind::Network:
        return "Network error: " + text;
    case Kind::Storage:
        return "Storage error: " + text;
    case Kind::AuthFailed:
        return "Authentication failed: " + text;
    }
    return text;
}

// `backend` is copied into both members, not moved: moving it into the client would leave the
// token store with a null pointer.
AuthService::AuthService(const platform::InstallationSettings& settings,
                         std::shared_ptr<utils::SecretBackend> backend)
    : api_client_(settings, backend), tokens_(utils::TokenStore::new_token_store(backend)) {}

std::expected<TokenData, AuthError> AuthService::exchange_code(const std::string& code,
                                                               const std::string& verifier) const {
    // Key order as sent: "code", then "codeVerifier".
    auto reply = post_without_token<ApiResponse<TokenData>>(
        paths::kAuthToken, json{{"code", code}, {"codeVerifier", verifier}});
    if (!reply) {
        return std::unexpected(AuthError::network(reply.error().to_string()));
    }
    // Checked before the data, so {"status": "error", "message": "x"} reports "x" and not the
    // missing data.
    if (reply->status != "success") {
        return std::unexpected(
            AuthError::auth_failed(reply->message.value_or("Token exchange failed")));
    }
    if (!reply->data) {
        return std::unexpected(AuthError::auth_failed("No data in response"));
    }
    return std::move(*reply->data);
}

ApiResult<ApiResponse<RefreshData>>
AuthService::request_refresh(const std::string& refresh_token) const {
    return post_without_token<ApiResponse<RefreshData>>(paths::kAuthRefresh,
                                                        json{{"refreshToken", refresh_token}});
}

ApiResult<json> AuthService::signout_request(std::optional<std::string> access_token) const {
    // An empty string still counts as a given token; only nullopt leads to the keychain.
    if (access_token) {
        api_client_.set_access_token(std::move(access_token));
    } else {
        api_client_.load_token_from_keyring();
    }
    // `json::object()` sends {}; a default-constructed json would be sent as null.
    return api_client_.post_json_once(paths::kAuthSignout, json::object());
}

// Does not look at the envelope's status: {"status": "error"} decodes without error and without
// data, so the caller must check both.
ApiResult<ApiResponse<RefreshData>> deserialize_refresh_response(const std::string& body) {
    auto decoded = utils::json_decode::decode_text<ApiResponse<RefreshData>>(body);
    if (!decoded) {
        return std::unexpected(ApiError::invalid_response(kDecodeErrorText));
    }
    return std::move(*decoded);
}

} // namespace vantel::services
