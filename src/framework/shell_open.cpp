/*
 * Decides whether an address may be handed to the default handler. The target must pass a length
 * limit, then the configured regular expression on the raw text, and then the scopes' globs on the
 * address as curl normalises it. The normalised address is also what the caller gets back, so the
 * text that was matched against the scopes is the text that is opened.
 */
#include "framework/shell_open.hpp"

#include <fmt/format.h>
#include <memory>
#include <regex>

#include "utils/parsed_url.hpp"

namespace vantel::framework {

namespace {

// The address as curl normalises it; nothing for one that does not parse or carries user info.
std::optional<std::string> normalised_url(std::string_view target) {
    const auto url = utils::ParsedUrl::parse(std::string(target));
    if (!url) {
        return std::nullopt;
    }
    // A single one of these parts is enough to refuse the address, even a user name without a
    // password.
    for (auto part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
        if (url->part(part)) {
            return std::nullopt;
        }
    }
    return url->part(CURLUPART_URL);
}

} // namespace

bool url_glob_match(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    if (pattern.starts_with("**")) {
        // The bound includes text.size(), so the wildcard may take everything, or nothing from an
        // empty text.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (url_glob_match(pattern.substr(2), text.substr(i))) {
                return true;
            }
        }
        return false;
    }
    if (pattern.front() == '*') {
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (url_glob_match(pattern.substr(1), text.substr(i))) {
                return true;
            }
            // The check comes after the attempt, so the rest of the pattern may itself begin at
            // the slash.
            if (i < text.size() && text[i] == '/') {
                break;
            }
        }
        return false;
    }
    // "?" needs exactly one character and, like a single star, does not accept a slash.
    if (text.empty() || (pattern.front() != '?' && pattern.front() != text.front()) ||
        (pattern.front() == '?' && text.front() == '/')) {
        return false;
    }
    return url_glob_match(pattern.substr(1), text.substr(1));
}

std::expected<std::string, std::string> check_shell_open(std::string_view target,
                                                         const std::string& open_pattern,
                                                         const std::vector<GrantScope>& scopes) {
    // Refused before any pattern runs: a pattern's cost grows with the text.
    if (target.size() > kMaxOpenTarget) {
        return std::unexpected(
            fmt::format("Not allowed to open an address longer than {} bytes", kMaxOpenTarget));
    }
    const std::string text(target);
    bool rule_ok = false;
    try {
        // A search accepts a hit anywhere in the text, so a rule meant for the whole target needs
        // its own anchors.
        rule_ok = std::regex_search(text, std::regex(open_pattern, std::regex::ECMAScript));
    } catch (const std::regex_error&) {
        // A pattern that does not compile counts as a failed rule, so a configuration error
        // refuses every target.
        rule_ok = false;
    }
    if (!rule_ok) {
        return std::unexpected(fmt::format(
            "Scoped command argument at position 0 was found, but failed regex validation {}",
            open_pattern));
    }
    const auto refused = [&] {
        return std::unexpected(fmt::format(
            "Not allowed to open {}: the address is outside the permitted scope", text));
    };
    const auto url = normalised_url(target);
    if (!url) {
        return refused();
    }
    const auto admits = [&](const std::vector<nlohmann::json>& values) {
        for (const auto& value : values) {
            // Scope values that are not strings are skipped and so neither allow nor deny.
            if (value.is_string() && url_glob_match(value.get<std::string>(), *url)) {
                return true;
            }
        }
        return false;
    };
    // The loop goes on after an allow match because a deny in a later scope still refuses; the
    // order of the scopes therefore does not affect the outcome. With no scopes at all, nothing is
    // allowed.
    bool allowed = false;
    for (const auto& scope : scopes) {
        if (admits(scope.deny)) {
            return refused();
        }
        allowed = allowed || admits(scope.allow);
    }
    if (!allowed) {
        return refused();
    }
    return *url;
}

} // namespace vantel::framework
