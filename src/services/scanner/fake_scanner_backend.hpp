#pragma once

// A scripted scanner backend for tests: devices, session outcomes and scan results follow a
// script, with report delays in seconds, so that time-outs and failures the real device cannot
// produce can be exercised.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/scanner/scanner_device.hpp"

namespace vantel::services::scanner {

struct FakePage {
    int width = 0;
    int height = 0;
    bool undecodable = false; // writes bytes that are no image
    bool cut_short = false;   // writes a PNG whose pixel data ends early
};

struct FakeDeviceScript {
    enum class Open { Ok, Error, Never };
    Open open = Open::Ok;
    double open_delay = 0.0;
    std::string open_error = "Device busy";
    bool reports_ready = true;
    std::vector<FakePage> pages{FakePage{100, 100}};
    std::optional<std::string> scan_error;
    bool reports_file = true;
    bool completes = true;
};

struct FakeDevice {
    std::optional<std::string> id;
    std::optional<std::string> name;
    FakeDeviceScript script;
};

// What the handler asked of the fake, for checks.
struct FakeBackendLog {
    int opens = 0;
    int closes = 0;
    int scans = 0;
    int cancels = 0;
    unsigned last_dpi = 0;
    std::optional<PixelDataType> last_type;
    std::vector<std::string> written_files;
};

class FakeScannerBackend final : public ScannerBackend {
public:
    // `devices` nullopt: the browser answers none at all.
    explicit FakeScannerBackend(std::optional<std::vector<FakeDevice>> devices);

    void start_browsing(DeviceBrowserDelegate& delegate) override;
    void stop_browsing() override;
    std::optional<std::vector<BrowsedDevice>> devices() override;
    void pump(std::chrono::duration<double> duration) override;
    void request_open_session(std::size_t index, const SessionTarget& target,
                              ScannerSessionDelegate& delegate) override;
    void request_scan(unsigned dpi, PixelDataType type, bool use_feeder) override;
    void cancel_scan() override;
    void request_close_session() override;

    // A copy of the request log (safe from any thread).
    FakeBackendLog log() const;
    bool browsing() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        std::function<void()> deliver;
    };
    void schedule(double delay_seconds, std::function<void()> deliver);

    std::optional<std::vector<FakeDevice>> devices_;
    std::vector<Pending> pending_;
    std::optional<std::size_t> session_;
    SessionTarget target_;
    ScannerSessionDelegate* session_delegate_ = nullptr;
    mutable std::mutex log_mutex_;
    FakeBackendLog log_;
    bool browsing_ = false;
};

} // namespace vantel::services::scanner
