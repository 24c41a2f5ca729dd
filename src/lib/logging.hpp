#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <spdlog/sinks/sink.h>
#include <string>

#include "lib/daily_file_sink.hpp"
#include "lib/log_filter.hpp"

namespace vantel::log {

// The environment as start-up reads it: the console filter variable and NO_COLOR.
struct LoggingEnvironment {
    std::optional<std::string> filter; // SPDLOG_LEVEL
    std::optional<std::string> no_color;
    static LoggingEnvironment from_process();
};

// What the two outputs are built from.
struct LoggingPlan {
    LogFilter console_filter;
    bool console_colour = true;
    LogFilter file_filter;
};

LoggingPlan plan_logging(const LoggingEnvironment& env);

// Wraps an output so that it only receives the records its filter passes.
std::shared_ptr<spdlog::sinks::sink> filtered(std::shared_ptr<spdlog::sinks::sink> inner,
                                              LogFilter filter);

// Installs the console output and the daily file "vantel-desktop.log.YYYY-MM-DD" in
// `logs_dir` as the process-wide outputs. Fails with "initializing rolling file appender
// failed: ..." when the folder or today's file cannot be opened; nothing is installed then.
std::expected<void, std::string> init_logging(const std::filesystem::path& logs_dir,
                                              const LoggingEnvironment& env, WallClock clock = {});

// The line format shared by both outputs: UTC timestamp, level, target, message.
inline constexpr const char* kLinePattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v";

} // namespace vantel::log
