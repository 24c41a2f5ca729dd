/*
 * Turns the JSON permission list into lookup maps and decides whether a call from a given origin
 * may run. Parsing stores each grant under its full command name, in one map for allowed and one
 * for denied commands, while the scopes of both go into a single numbered map. A check consults
 * the denied map before the allowed one and compares the origin with each grant found. It answers
 * with pointers into the list itself, so the list must outlive them and stay unmodified; the
 * scopes are then looked up from those pointers.
 */
#include "framework/permissions.hpp"

#include <fmt/format.h>

namespace vantel::framework {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The kind of content must fit first: a local grant never admits a remote page, nor a remote grant
// a local one. After that a single matching label is enough, of either the web view or the window.
// A grant that lists neither matches nothing.
bool matches(const CommandGrant& grant, const CallOrigin& origin) {
    const bool context = grant.local
                             ? origin.local
                             : (!origin.local && wildcard_match(grant.remote_pattern, origin.url));
    if (!context) {
        return false;
    }
    for (const auto& pattern : grant.webviews) {
        if (wildcard_match(pattern, origin.webview)) {
            return true;
        }
    }
    for (const auto& pattern : grant.windows) {
        if (wildcard_match(pattern, origin.window)) {
            return true;
        }
    }
    return false;
}

std::vector<const CommandGrant*>
matching(const std::map<std::string, std::vector<CommandGrant>>& map, const std::string& command,
         const CallOrigin& origin) {
    std::vector<const CommandGrant*> out;
    if (auto it = map.find(command); it != map.end()) {
        for (const auto& grant : it->second) {
            if (matches(grant, origin)) {
                out.push_back(&grant);
            }
        }
    }
    return out;
}

// Adds the entries of one list to `into`. Every name gets the "plugin:" prefix, so {"updater":
// ["check"]} is stored as "plugin:updater|check" and a command without the prefix can be neither
// granted nor denied here. A bad entry stops the reading with earlier entries already stored; the
// caller then discards the whole list.
std::expected<void, std::string> read_grants(const nlohmann::json& entries,
                                             std::map<std::string, std::vector<CommandGrant>>& into,
                                             std::map<std::uint64_t, GrantScope>& scopes) {
    if (!entries.is_array()) {
        return std::unexpected(std::string("grant lists must be arrays"));
    }
    for (const auto& entry : entries) {
        CommandGrant grant;
        try {
            grant.windows = entry.value("windows", std::vector<std::string>{});
            grant.webviews = entry.value("webviews", std::vector<std::string>{});
            const auto context = entry.value("context", std::string("local"));
            // Every context other than "local" counts as remote and must have a "remoteUrl": at()
            // throws when it is missing, and the handler below turns that into an error.
            grant.local = context == "local";
            if (!grant.local) {
                grant.remote_pattern = entry.at("remoteUrl").get<std::string>();
            }
            if (entry.contains("scope")) {
                GrantScope scope;
                scope.allow = entry.at("scope").value("allow", std::vector<nlohmann::json>{});
                scope.deny = entry.at("scope").value("deny", std::vector<nlohmann::json>{});
                // Numbers follow the size of the map shared by both lists, and nothing is erased
                // from it, so they stay unique. After two scopes in the allow list, the first one
                // in the deny list gets 3.
                const auto number = static_cast<std::uint64_t>(scopes.size() + 1);
                scopes.emplace(number, std::move(scope));
                grant.scope = number;
            }
            for (const auto& [plugin, commands] : entry.at("commands").items()) {
                for (const auto& command : commands) {
                    const auto name =
                        fmt::format("{}{}|{}", kPluginPrefix, plugin, command.get<std::string>());
                    // Each command receives its own copy of the grant; the copies of one entry
                    // refer to the same scope number.
                    into[name].push_back(grant);
                }
            }
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(fmt::format("bad grant: {}", e.what()));
        }
    }
    return {};
}

} // namespace

// Works without recursion by remembering the last star and where its run ends. On a mismatch the
// star takes one more character and matching resumes behind it. For "a*c" and "abcc", the star
// first takes nothing, then "b"; the "c" then matches too early with text left over, so the star
// grows to "bc" and the last "c" completes the match.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so what remains of the pattern may only be stars, each standing for an
    // empty run.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::expected<PermissionList, std::string> PermissionList::parse(std::string_view json_text) {
    // With exceptions turned off, malformed text comes back as a discarded value and is refused
    // together with documents that are not objects.
    const auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::unexpected(std::string("the permission list is not a JSON object"));
    }
    PermissionList list;
    // A missing "allow" or "deny" key reads as an empty list, so it is not an error.
    if (auto ok =
            read_grants(doc.value("allow", nlohmann::json::array()), list.allowed_, list.scopes_);
        !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok =
            read_grants(doc.value("deny", nlohmann::json::array()), list.denied_, list.scopes_);
        !ok) {
        return std::unexpected(ok.error());
    }
    return list;
}

std::expected<std::vector<const CommandGrant*>, std::string>
PermissionList::check(const std::string& command, const CallOrigin& origin) const {
    std::vector<const CommandGrant*> grants;
    // One matching deny grant is enough: the allowed map is then not consulted, and the empty
    // result leads to the refusal below.
    if (matching(denied_, command, origin).empty()) {
        grants = matching(allowed_, command, origin);
    }
    if (grants.empty()) {
        const bool app_command = !command.starts_with(kPluginPrefix);
        if (!(app_command && origin.local)) {
            return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
        }
    }
    return grants;
}

std::vector<GrantScope>
PermissionList::scopes_of(const std::vector<const CommandGrant*>& grants) const {
    std::vector<GrantScope> out;
    // Grants without a scope add nothing, so the result can be shorter than the input, or empty.
    // Two grants that share a number yield the scope twice.
    for (const auto* grant : grants) {
        if (grant->scope) {
            if (auto it = scopes_.find(*grant->scope); it != scopes_.end()) {
                out.push_back(it->second);
            }
        }
    }
    return out;
}

} // namespace vantel::framework
