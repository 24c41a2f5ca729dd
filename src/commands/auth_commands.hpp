#pragma once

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

// The rows of the session group, in registration order.
std::vector<CommandRow> auth_commands();

} // namespace vantel::commands
