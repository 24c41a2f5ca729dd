/*
 * Turns a comma-separated directive text into a list and answers whether a record of a given
 * target and level passes it. Parsing reads each part as a bare level, a bare target or a
 * target=level pair, then hands the list to the constructor, which sorts it by target length. The
 * lookup depends on that order, because it stops at the first directive that matches.
 */
#include "lib/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace vantel::log {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool valid_target(std::string_view target) {
    return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
               c == '.';
    });
}

} // namespace

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    using spdlog::level::level_enum;
    if (lower == "trace")
        return level_enum::trace;
    if (lower == "debug")
        return level_enum::debug;
    if (lower == "info")
        return level_enum::info;
    if (lower == "warn")
        return level_enum::warn;
    if (lower == "error")
        return level_enum::err;
    if (lower == "off")
        return level_enum::off;
    return std::nullopt;
}

// The sort is stable, so of two directives for the same target the earlier one wins:
// "net=info,net=debug" stays at info.
LogFilter::LogFilter(std::vector<FilterDirective> directives) : directives_(std::move(directives)) {
    // Most specific first, so the first match is the one that decides.
    std::stable_sort(directives_.begin(), directives_.end(), [](const auto& a, const auto& b) {
        return a.target.size() > b.target.size();
    });
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    std::vector<FilterDirective> directives;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto part = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // Stray commas are harmless: ",info,," reads the same as "info".
        if (part.empty()) {
            continue;
        }
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is tried as a level before it is tried as a target, so "debug" sets the
            // level for all targets, while "net" shows everything from trace up for targets
            // beginning with it.
            if (auto level = parse_level(part)) {
                directives.push_back({"", *level});
            } else if (valid_target(part)) {
                directives.push_back({std::string(part), spdlog::level::trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        const auto target = trim(part.substr(0, eq));
        const auto level = parse_level(trim(part.substr(eq + 1)));
        if (!valid_target(target) || !level) {
            return std::nullopt;
        }
        directives.push_back({std::string(target), *level});
    }
    return LogFilter(std::move(directives));
}

bool LogFilter::enabled(std::string_view target, spdlog::level::level_enum level) const {
    for (const auto& directive : directives_) {
        if (target.starts_with(directive.target)) {
            // Off needs its own test: it is the highest level value, so the comparison alone would
            // still let a record of level off through.
            return directive.level != spdlog::level::off && level >= directive.level;
        }
    }
    return false;
}

} // namespace vantel::log
