#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::framework {

// Where a command call comes from.
struct CallOrigin {
    std::string window;  // label of the calling window
    std::string webview; // label of the calling web view
    bool local = false;  // the embedded front-end (our own app-scheme page)
    std::string url;     // the calling page's address
};

// Allowed and denied configuration values of one scope.
struct GrantScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// One grant of one command.
struct CommandGrant {
    std::optional<std::uint64_t> scope;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = true;          // local content; otherwise remote content matching the pattern
    std::string remote_pattern; // address pattern for a remote grant
};

// A whole-text wildcard match: "*" any run of characters, "?" one character.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The fixed list of what the web view may call (config/permissions.json). Read-only after it is
// built; every check only reads it.
class PermissionList {
public:
    static std::expected<PermissionList, std::string> parse(std::string_view json_text);

    // The gate's check: the matching grants, or the refusal text "Command {} not allowed by
    // ACL". An application command (no "plugin:" prefix) from local content passes with no
    // grants.
    [[nodiscard]] std::expected<std::vector<const CommandGrant*>, std::string>
    check(const std::string& command, const CallOrigin& origin) const;

    // The scopes the grants refer to.
    [[nodiscard]] std::vector<GrantScope>
    scopes_of(const std::vector<const CommandGrant*>& grants) const;

    [[nodiscard]] const std::map<std::string, std::vector<CommandGrant>>& allowed() const {
        return allowed_;
    }

private:
    std::map<std::string, std::vector<CommandGrant>> allowed_;
    std::map<std::string, std::vector<CommandGrant>> denied_;
    std::map<std::uint64_t, GrantScope> scopes_;
};

} // namespace vantel::framework
