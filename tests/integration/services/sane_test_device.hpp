#pragma once

// SANE's `test` device for the scanner tests: a private configuration folder that lists only
// that back-end, its per-session settings, and a scanner thread over it with quick waits.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "services/scanner/scanner_thread.hpp"

namespace vantel::services::scanner::testing {

// SANE reads its configuration folder once per process, so the private one is set before any
// test runs (set-up tests start scanner threads too).
inline const std::filesystem::path kSaneConfig = [] {
    const auto config =
        std::filesystem::temp_directory_path() / ("vantel-sane-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    std::ofstream(config / "dll.conf") << "test\n";
    ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    return config;
}();

// The test device's own settings for the next session (read whenever SANE opens); empty: its
// defaults.
inline void configure_test_device(const std::string& lines) {
    std::ofstream(kSaneConfig / "test.conf") << lines;
}

// Settings of the test device that make a page at 600 dpi in colour take about 40 seconds: the
// device pauses 200 ms before each block of data.
inline constexpr const char* kSlowTestDevice = "read-delay true\nread-delay-duration 200000\n";

// The waits of a scanner thread in these tests: quick steps, the given limits.
inline ScanTimings quick_timings(double scan_timeout = 120.0, double open_timeout = 10.0) {
    ScanTimings timings;
    timings.scan_timeout = scan_timeout;
    timings.open_timeout = open_timeout;
    timings.session_step = 0.01;
    timings.scan_step = 0.01;
    timings.discovery = 0.1;
    timings.idle_step = 0.01;
    return timings;
}

// A scanner thread over SANE with quick waits and the given scan limit.
class SaneScanner {
public:
    explicit SaneScanner(double scan_timeout = 120.0, double open_timeout = 10.0) {
        thread_ =
            std::thread([channel = channel_, timings = quick_timings(scan_timeout, open_timeout)] {
                run_scanner_thread(channel, make_system_backend(), timings);
            });
    }
    ~SaneScanner() {
        sender_.reset();
        thread_.join();
    }
    SaneScanner(const SaneScanner&) = delete;
    SaneScanner& operator=(const SaneScanner&) = delete;

    std::string device(std::size_t index = 0) {
        const auto devices = request_devices(*sender_);
        return devices && devices->size() > index ? (*devices)[index].id : std::string();
    }
    std::string first_device() { return device(0); }
    ScannerSender& sender() { return *sender_; }

private:
    std::shared_ptr<ScannerChannel> channel_ = ScannerChannel::unbounded();
    std::optional<ScannerSender> sender_{std::in_place, channel_};
    std::thread thread_;
};

} // namespace vantel::services::scanner::testing
