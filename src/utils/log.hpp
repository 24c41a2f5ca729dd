#pragma once

#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <string_view>

namespace vantel::log {

// Target prefixes: the application's modules log as "vantel_desktop_lib::<folder>::<module>",
// the window/web-view framework layer as "vantel_framework::<module>".
inline constexpr std::string_view kAppTargetPrefix = "vantel_desktop_lib";
inline constexpr std::string_view kFrameworkTarget = "vantel_framework";

// The logger of one target. Loggers are created on first use, live for the whole process and
// write to the process-wide outputs (see logging.hpp); records pass every level here and each
// output applies its own filter.
spdlog::logger& get(std::string_view target);

// The fan-out sink every logger writes to; start-up adds the console and file outputs.
std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs();

} // namespace vantel::log
