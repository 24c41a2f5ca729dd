#pragma once

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>

namespace vantel::log {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Appends records to "<prefix>.YYYY-MM-DD" in one folder, the date being the UTC date at the
// time of writing. The first record after midnight UTC opens the next day's file; old files
// are never removed.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Creates the folder if needed and opens today's file at once.
    static std::expected<std::shared_ptr<DailyFileSink>, std::string>
    create(std::filesystem::path folder, std::string prefix, WallClock clock = {});

    ~DailyFileSink() override;

    [[nodiscard]] std::filesystem::path current_file() const;

    static std::string file_name(const std::string& prefix,
                                 std::chrono::system_clock::time_point t);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    DailyFileSink(std::filesystem::path folder, std::string prefix, WallClock clock);
    std::expected<void, std::string> open_for(std::chrono::system_clock::time_point now);

    std::filesystem::path folder_;
    std::string prefix_;
    WallClock clock_;
    std::string current_name_;
    std::FILE* file_ = nullptr;
};

} // namespace vantel::log
