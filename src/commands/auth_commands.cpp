/*
 * Takes a browser sign-in from its first random values to a running session, and later reports or
 * renews that session. The page gets its PKCE values from `start_auth`, picks up the callback
 * through `check_pending_auth` and hands the code and verifier to `exchange_code`, which claims
 * the store, sets the tokens, starts the background services and saves the user as a setting.
 * `get_auth_state` answers from the held token and that setting, and starts the same services. The
 * bodies share the AppState, whose API client receives the tokens and whose database keeps the
 * user.
 */
#include "commands/auth_commands.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <optional>
#include <string>
#include <system_error>

#include "commands/session_end.hpp"
#include "commands/session_services.hpp"
#include "commands/store_account.hpp"
#include "database/connection.hpp"
#include "lib/app_state.hpp"
#include "lib/pending_auth.hpp"
#include "lib/spawner.hpp"
#include "lib/tray.hpp"
#include "services/api_client.hpp"
#include "services/auth_service.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "utils/base64.hpp"
#include "utils/log.hpp"

namespace vantel::commands {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::commands::auth_commands");
}

spdlog::logger& auth_service_logger() {
    return log::get("vantel_desktop_lib::services::auth_service");
}

constexpr const char* kUserInfoKey = "user_info";

// The text is longer than `bytes`, since Base64 turns 3 bytes into 4 characters: 32 bytes are ten
// full groups plus 2 bytes, so 10 * 4 + 3 = 43 characters without padding. A failure throws, and
// the command table answers the call with an error text.
std::string random_url_safe(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // OpenSSL reports success only as 1; failure can be 0 or -1, so a plain truth test would let
    // -1 through with the buffer still zeroed.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        // Without secure randomness no sign-in value may be made.
        throw std::runtime_error("Secure random generator unavailable");
    }
    return utils::encode_base64url(raw);
}

// A context without an application handle leaves the tray as it is, so callers need no check of
// their own.
void set_tray(const CommandContext& call, bool signed_in) {
    if (call.app) {
        lib::update_tray_menu(*call.app, signed_in);
    }
}

// ---- start_auth ----

CommandResult start_auth(const CommandContext&) {
    logger().info("Generating PKCE challenge for browser auth");
    const PkceStart pkce = generate_pkce();
    // Nothing is kept on this side: the page has to hold the verifier and send it back with the
    // code, or the exchange cannot be completed.
    return ordered_json{{"code_verifier", pkce.code_verifier},
                        {"code_challenge", pkce.code_challenge},
                        {"state", pkce.state}};
}

// ---- check_pending_auth ----

ordered_json callback_json(const lib::PendingAuthCallback& pair) {
    return ordered_json{{"code", pair.code}, {"state", pair.state}};
}

// Looks in memory first, then in the file, and answers null when neither holds a callback. A
// callback is handed out once: taking it empties the memory slot, and the file is removed after
// reading.
CommandResult check_pending_auth(const CommandContext& call) {
    if (auto pair = call.state->take_pending_auth()) {
        return callback_json(*pair);
    }
    const fs::path path = lib::pending_auth_path_in(call.state->app_data_dir);
    std::error_code ec;
    (void)fs::status(path, ec);
    // No file simply means that no callback has arrived, so this answers null without logging.
    if (ec || !fs::exists(path, ec)) {
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A file that cannot be opened is left in place, so a later call can try it again. An empty
    // file passes this test and is judged by the parser.
    if (!in.is_open() || in.bad()) {
        logger().error("Failed to read pending_auth file: {}",
                       std::error_code(errno, std::generic_category()).message());
        return nullptr;
    }
    // Closed first because Windows can refuse to remove an open file. Removal comes before
    // parsing, so a malformed file is used up as well and does not fail again on the next call.
    in.close();
    fs::remove(path, ec);
    auto pair = lib::parse_pending_auth(text);
    if (!pair) {
        logger().error("Failed to parse pending_auth file: {}", pair.error());
        return nullptr;
    }
    return callback_json(*pair);
}

// ---- exchange_code ----

ordered_json exchange_answer(const std::optional<AuthUserInfo>& user,
                             const std::optional<std::string>& error) {
    // A refused sign-in is an ordinary answer with `success` false and the reason in `error`, not
    // a failed command, so the page finds the same three keys either way.
    return ordered_json{{"success", user.has_value()},
                        {"user", user ? to_json(*user) : ordered_json(nullptr)},
                        {"error", error ? ordered_json(*error) : ordered_json(nullptr)}};
}

// The first sync of a new session, outside the scheduler's loop.
void initial_sync_task(std::shared_ptr<sync::SyncScheduler> scheduler) {
    if (auto result = sync::trigger_now(*scheduler); !result) {
        logger().warn("Initial sync after sign-in failed: {}", result.error().to_string());
    }
}

// A completed sign-in leaves no callback behind: a stale pair would fail the next sign-in.
void clear_pending_callbacks(lib::AppState& state) {
    (void)state.take_pending_auth();
    std::error_code ec;
    fs::remove(lib::pending_auth_path_in(state.app_data_dir), ec);
}

// The steps that can refuse the sign-in come first: the exchange, the check for user and account,
// and the claim on the store. Once the session has begun, failures to store the tokens or the user
// no longer turn the answer into an error.
CommandResult exchange_code(const CommandContext& call, const ExchangeCodeRequest& request) {
    lib::AppState& state = *call.state;
    const services::ApiClient& shared = *state.api_client;
    auth_service_logger().info("Exchanging authorization code for tokens");
    const services::AuthService auth(shared.settings());
    auto tokens = auth.exchange_code(request.code, request.code_verifier);
    if (tokens && (!tokens->user || !tokens->account)) {
        // Checked before anything is stored, so a refused reply leaves no session behind.
        tokens = std::unexpected(services::AuthError::auth_failed("Missing user or account data"));
    }
    if (!tokens) {
        const std::string text = tokens.error().to_string();
        logger().error("Code exchange failed: {}", text);
        return exchange_answer(std::nullopt, text);
    }
    const AuthUserInfo user{tokens->user->id, tokens->user->email, tokens->user->name.value_or(""),
                            tokens->account->id, tokens->account->name};
    // Claimed before either token is stored or set, so a refusal returns with the new tokens
    // unused.
    if (auto claimed = claim_store_for(state, user); !claimed) {
        logger().error("Code exchange failed: {}", claimed.error());
        return exchange_answer(std::nullopt, claimed.error());
    }
    shared.begin_session();
    // A keyring failure is only logged, because the client gets both tokens in memory below and
    // this run can go on. What is lost is finding the token in the keyring after a restart.
    if (auto stored = auth.tokens().store_access_token(tokens->access_token); !stored) {
        auth_service_logger().warn("Failed to store access token in keyring: {}",
                                   stored.error().to_string());
    }
    if (auto stored = auth.tokens().store_refresh_token(tokens->refresh_token); !stored) {
        auth_service_logger().warn("Failed to store refresh token in keyring: {}",
                                   stored.error().to_string());
    }

    shared.set_access_token(tokens->access_token);
    shared.set_refresh_token(tokens->refresh_token);
    shared.reset_notification_flags();
    // Started after the client has its tokens, so the requests of these services can carry them.
    start_scheduler_if_stopped(state);
    ensure_drive(state);
    start_local_watcher(state);
    // The task holds its own reference to the scheduler, which therefore outlives this call and
    // stays valid until the first sync ends.
    lib::executor_spawner()([scheduler = state.scheduler] { initial_sync_task(scheduler); });
    set_tray(call, true);
    (void)state.db->set_setting(kUserInfoKey, to_json(user).dump());
    clear_pending_callbacks(state);
    return exchange_answer(user, std::nullopt);
}

// ---- get_auth_state ----

std::optional<AuthUserInfo> stored_user(database::Database& db) {
    // A failed read, a missing setting, an empty text and a record that does not decode all count
    // as no stored user. None of them ends the session: `get_auth_state` then answers
    // `is_authenticated` true with a null user.
    auto text = db.get_setting(kUserInfoKey);
    if (!text || !*text || (*text)->empty()) {
        return std::nullopt;
    }
    auto user = utils::json_decode::decode_text<AuthUserInfo>(**text);
    if (!user) {
        return std::nullopt;
    }
    return *user;
}

CommandResult get_auth_state(const CommandContext& call) {
    lib::AppState& state = *call.state;
    // The keyring is consulted only when the client holds no token in memory, as after a restart.
    const bool held =
        state.api_client->access_token().has_value() || state.api_client->load_token_from_keyring();
    set_tray(call, held);
    if (!held) {
        return ordered_json{{"is_authenticated", false}, {"user", nullptr}};
    }
    // More than a report: a signed-in answer also brings up the Drive, the scheduler and the
    // watcher, so a restarted application resumes its work without a new sign-in.
    ensure_drive(state);
    start_scheduler_if_stopped(state);
    start_local_watcher(state);
    const auto user = stored_user(*state.db);
    return ordered_json{{"is_authenticated", true},
                        {"user", user ? to_json(*user) : ordered_json(nullptr)}};
}

// ---- refresh_token ----

CommandResult refresh_token(const CommandContext& call) {
    // Answers true when a new access token is in use, false when there is no refresh token or the
    // service declines, and an error text when the keyring or the request fails. The stored
    // refresh token is not replaced.
    const services::ApiClient& shared = *call.state->api_client;
    const services::AuthService auth(shared.settings());
    auto stored = auth.tokens().read_refresh_token();
    if (!stored) {
        return std::unexpected(
            services::AuthError::storage(stored.error().to_string()).to_string());
    }
    if (!*stored) {
        return false;
    }
    auto reply = auth.request_refresh(**stored);
    if (!reply) {
        return std::unexpected(services::AuthError::network(reply.error().to_string()).to_string());
    }
    // A reply that arrived but grants nothing is a plain false; the access token in use stays as
    // it was.
    if (reply->status != "success" || !reply->data) {
        return false;
    }
    // As at sign-in, a keyring failure does not keep the new token from being used in memory.
    if (auto kept = auth.tokens().store_access_token(reply->data->access_token); !kept) {
        auth_service_logger().warn("Failed to store refreshed token in keyring: {}",
                                   kept.error().to_string());
    }
    shared.set_access_token(reply->data->access_token);
    return true;
}

} // namespace

// Serves both the answers to the page and the stored setting. `read_fields` requires these same
// five keys, so renaming one here alone would make `stored_user` find no user.
nlohmann::ordered_json to_json(const AuthUserInfo& user) {
    return ordered_json{{"id", user.id},
                        {"email", user.email},
                        {"name", user.name},
                        {"account_id", user.account_id},
                        {"account_name", user.account_name}};
}

// Hashes the verifier's characters, not the random bytes behind them: under PKCE the server
// repeats this on the text it receives, and a hash of the raw bytes would not match.
std::string pkce_s256_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return utils::encode_base64url(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The challenge is derived from the verifier and must follow it; the state is drawn separately and
// reveals nothing about either.
PkceStart generate_pkce() {
    PkceStart pkce;
    pkce.code_verifier = random_url_safe(32);
    pkce.code_challenge = pkce_s256_challenge(pkce.code_verifier);
    pkce.state = random_url_safe(16);
    return pkce;
}

// A body may use only what its row asks for. `check_pending_auth` and `refresh_token` take the
// state alone, so their `call.app` is null, and `start_auth` gets neither.
std::vector<CommandRow> auth_commands() {
    return {
        command("exchange_code", kAppAndState)
            .arg<ExchangeCodeRequest>("request")
            .body(exchange_code),
        command("signout", kAppAndState).body([](const CommandContext& call) -> CommandResult {
            signout(call.app, *call.state);
            return nullptr;
        }),
        command("clear_session", kAppAndState)
            .body([](const CommandContext& call) -> CommandResult {
                clear_session(call.app, *call.state);
                return nullptr;
            }),
        command("refresh_token", kState).body(refresh_token),
        command("get_auth_state", kAppAndState).body(get_auth_state),
        command("check_pending_auth", kState).body(check_pending_auth),
        command("start_auth").body(start_auth),
    };
}

} // namespace vantel::commands
