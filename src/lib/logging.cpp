/*
 * Builds the console and file outputs and installs them as the process-wide sinks. The environment
 * is first turned into a plan, which holds a filter for each output and the colour choice. Each
 * real sink is then wrapped in a filter that drops unwanted records before they are formatted.
 */
#include "lib/logging.hpp"

#include <glib.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include "utils/log.hpp"

namespace vantel::log {

namespace {

bool valid_utf8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != 0;
}

// Loggers named "vantel_desktop_lib::..." fall under the first directive, since targets match by
// prefix. A target that matches neither directive is dropped.
LogFilter default_filter(spdlog::level::level_enum app_level) {
    return LogFilter(
        {{"vantel_desktop", app_level}, {std::string(kFrameworkTarget), spdlog::level::info}});
}

// The logger's name serves as the record's target. Pattern and formatter calls go on to the inner
// sink, because that is where a line is formatted.
class FilteredSink final : public spdlog::sinks::sink {
public:
    FilteredSink(std::shared_ptr<spdlog::sinks::sink> inner, LogFilter filter)
        : inner_(std::move(inner)), filter_(std::move(filter)) {}

    void log(const spdlog::details::log_msg& msg) override {
        const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        if (filter_.enabled(target, msg.level)) {
            inner_->log(msg);
        }
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::sink> inner_;
    LogFilter filter_;
};

std::unique_ptr<spdlog::formatter> line_formatter() {
    return std::make_unique<spdlog::pattern_formatter>(kLinePattern,
                                                       spdlog::pattern_time_type::utc);
}

} // namespace

LoggingEnvironment LoggingEnvironment::from_process() {
    LoggingEnvironment env;
    // An unset variable leaves the field without a value, while one set to nothing gives an empty
    // text; the plan treats the two differently.
    if (const char* value = std::getenv("SPDLOG_LEVEL")) {
        env.filter = value;
    }
    if (const char* value = std::getenv("NO_COLOR")) {
        env.no_color = value;
    }
    return env;
}

LoggingPlan plan_logging(const LoggingEnvironment& env) {
    LoggingPlan plan;
    plan.console_filter = default_filter(spdlog::level::info);
    // A text that does not parse leaves the default in place. One that does replaces it whole, so
    // "net=debug" also hides the application's own lines on the console.
    if (env.filter && valid_utf8(*env.filter)) {
        if (auto parsed = LogFilter::parse(*env.filter)) {
            plan.console_filter = std::move(*parsed);
        }
    }
    // Any non-empty value turns colour off, even "0".
    plan.console_colour = !(env.no_color && !env.no_color->empty() && valid_utf8(*env.no_color));
    plan.file_filter = default_filter(spdlog::level::debug);
    return plan;
}

std::shared_ptr<spdlog::sinks::sink> filtered(std::shared_ptr<spdlog::sinks::sink> inner,
                                              LogFilter filter) {
    return std::make_shared<FilteredSink>(std::move(inner), std::move(filter));
}

std::expected<void, std::string> init_logging(const std::filesystem::path& logs_dir,
                                              const LoggingEnvironment& env, WallClock clock) {
    // The file is opened before anything is installed, so a failure here leaves the existing
    // outputs as they were.
    auto file = DailyFileSink::create(logs_dir, "vantel-desktop.log", std::move(clock));
    if (!file) {
        return std::unexpected("initializing rolling file appender failed: " + file.error());
    }
    const auto plan = plan_logging(env);

    auto console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
        plan.console_colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    console->set_formatter(line_formatter());
    (*file)->set_formatter(line_formatter());

    outputs()->set_sinks(
        {filtered(console, plan.console_filter), filtered(*file, plan.file_filter)});
    return {};
}

} // namespace vantel::log
