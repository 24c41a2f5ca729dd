/*
 * Writes formatted log records to a file named after the current UTC date. create opens the first
 * file, so a folder that cannot be used is reported at once; after that each record passes through
 * open_for, which switches files when the date has changed. The spdlog base class holds its mutex
 * around sink_it_ and flush_, so they take no lock themselves.
 */
#include "lib/daily_file_sink.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace vantel::log {

namespace fs = std::filesystem;

DailyFileSink::DailyFileSink(fs::path folder, std::string prefix, WallClock clock)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), clock_(std::move(clock)) {
    // Calling an empty std::function throws, so the system clock stands in when no clock is given.
    if (!clock_) {
        clock_ = [] { return std::chrono::system_clock::now(); };
    }
}

DailyFileSink::~DailyFileSink() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::expected<std::shared_ptr<DailyFileSink>, std::string>
DailyFileSink::create(fs::path folder, std::string prefix, WallClock clock) {
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<DailyFileSink> sink(
        new DailyFileSink(std::move(folder), std::move(prefix), std::move(clock)));
    if (auto opened = sink->open_for(sink->clock_()); !opened) {
        return std::unexpected(opened.error());
    }
    return sink;
}

std::string DailyFileSink::file_name(const std::string& prefix,
                                     std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, so 125, 0 and 5 with the prefix "app" give
    // "app.2025-01-05".
    return fmt::format("{}.{:04}-{:02}-{:02}", prefix, utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday);
}

fs::path DailyFileSink::current_file() const {
    return folder_ / current_name_;
}

std::expected<void, std::string>
DailyFileSink::open_for(std::chrono::system_clock::time_point now) {
    auto name = file_name(prefix_, now);
    if (file_ != nullptr && name == current_name_) {
        return {};
    }
    std::error_code ec;
    // The error code is not examined: if the folder is missing after this, fopen fails and its
    // errno supplies the message.
    fs::create_directories(folder_, ec);
    const auto path = folder_ / name;
    // "a" keeps what an earlier run wrote that day, and "e" closes the descriptor on exec so child
    // programs do not inherit it.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
    // The old file is closed only once the new one is open. A failed switch thus leaves file_ and
    // current_name_ untouched, and the next record tries again.
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = file;
    current_name_ = std::move(name);
    return {};
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!open_for(clock_())) {
        // The new day's file cannot be opened: keep writing to the previous one rather than
        // losing the record.
        if (file_ == nullptr) {
            return;
        }
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
    // Flushing after each record hands it to the system, so it survives a crash of the process.
    std::fflush(file_);
}

void DailyFileSink::flush_() {
    if (file_ != nullptr) {
        std::fflush(file_);
    }
}

} // namespace vantel::log
