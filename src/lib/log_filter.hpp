#pragma once

#include <optional>
#include <spdlog/common.h>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::log {

// One "target=level" directive. An empty target matches every record.
struct FilterDirective {
    std::string target;
    spdlog::level::level_enum level;
};

// A list of directives in the usual "target=level,target=level" syntax. A directive matches
// every record whose target begins with its text; the longest matching directive decides.
// A record no directive matches is not shown, so an empty filter shows nothing.
class LogFilter {
public:
    LogFilter() = default;
    explicit LogFilter(std::vector<FilterDirective> directives);

    // Parses a directive list. Empty when any directive does not parse; an empty text gives
    // a filter with no directives.
    static std::optional<LogFilter> parse(std::string_view text);

    [[nodiscard]] bool enabled(std::string_view target, spdlog::level::level_enum level) const;
    [[nodiscard]] const std::vector<FilterDirective>& directives() const { return directives_; }

private:
    std::vector<FilterDirective> directives_;
};

std::optional<spdlog::level::level_enum> parse_level(std::string_view text);

} // namespace vantel::log
