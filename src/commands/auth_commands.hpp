#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_group.hpp"

namespace vantel::commands {

// The sign-in hand-off the page sends to `exchange_code`.
struct ExchangeCodeRequest {
    std::string code;
    std::string code_verifier;
    std::string state;
};
inline void read_fields(utils::json_decode::Fields& f, ExchangeCodeRequest& r) {
    f.required("code", r.code);
    f.required("code_verifier", r.code_verifier);
    f.required("state", r.state);
}

// The signed-in user as kept in the setting "user_info" (compact JSON, keys in this order).
struct AuthUserInfo {
    std::string id;
    std::string email;
    std::string name; // "" when the service sends none
    std::string account_id;
    std::string account_name;
    bool operator==(const AuthUserInfo&) const = default;
};
inline void read_fields(utils::json_decode::Fields& f, AuthUserInfo& u) {
    f.required("id", u.id);
    f.required("email", u.email);
    f.required("name", u.name);
    f.required("account_id", u.account_id);
    f.required("account_name", u.account_name);
}
nlohmann::ordered_json to_json(const AuthUserInfo& user);

// The PKCE values of one browser sign-in (S256): a 43-character verifier from 32 random bytes,
// its challenge (URL-safe unpadded Base64 of SHA-256 of the verifier's text) and a
// 22-character state from 16 random bytes.
struct PkceStart {
    std::string code_verifier;
    std::string code_challenge;
    std::string state;
};
PkceStart generate_pkce();
std::string pkce_s256_challenge(std::string_view verifier);

// The rows of the session group, in registration order.
std::vector<CommandRow> auth_commands();

} // namespace vantel::commands
