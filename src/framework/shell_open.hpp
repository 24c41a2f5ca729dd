#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framework/permissions.hpp"

namespace vantel::framework {

// A glob over addresses: "**" any run of characters, "/" included; "*" any run without "/".
bool url_glob_match(std::string_view pattern, std::string_view text);

// Longer targets are refused before the open rule runs.
inline constexpr std::size_t kMaxOpenTarget = 8192;

// The checks of the shell plug-in's open operation: the configured open rule on the target as
// given, then the grant's scope on the parsed address (user info refused). Answers the address to
// hand to the default handler, or the refusal text.
std::expected<std::string, std::string> check_shell_open(std::string_view target,
                                                         const std::string& open_pattern,
                                                         const std::vector<GrantScope>& scopes);

} // namespace vantel::framework
