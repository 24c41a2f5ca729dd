#pragma once

// The scanner backend of the running system, over SANE. Device names serve as the stable ids.
// SANE calls block, so a request's outcome is reported at the next `pump`. Devices are listed by a
// `DeviceLister`; the library is open here (its back-ends loaded) only while a session is open.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/scanner/scanner_discovery.hpp"

namespace vantel::services::scanner {

class SaneScannerBackend final : public ScannerBackend {
public:
    explicit SaneScannerBackend(DeviceLister list_devices);
    ~SaneScannerBackend() override;
    SaneScannerBackend(const SaneScannerBackend&) = delete;
    SaneScannerBackend& operator=(const SaneScannerBackend&) = delete;

    void start_browsing(DeviceBrowserDelegate& delegate) override;
    void stop_browsing() override;
    std::optional<std::vector<BrowsedDevice>> devices() override;
    void pump(std::chrono::duration<double> duration) override;
    void request_open_session(std::size_t index, const SessionTarget& target,
                              ScannerSessionDelegate& delegate) override;
    void request_scan(unsigned dpi, PixelDataType type) override;
    void cancel_scan() override;
    void request_close_session() override;

private:
    bool open_library();
    void close_library_when_idle();
    void refresh_devices();

    DeviceLister list_devices_;
    bool claimed_ = false;
    bool initialised_ = false;
    DeviceBrowserDelegate* browser_delegate_ = nullptr;
    std::optional<std::vector<BrowsedDevice>> devices_;
    std::chrono::steady_clock::time_point last_refresh_{};
    void* handle_ = nullptr; // SANE_Handle of the open session
    SessionTarget target_;
    ScannerSessionDelegate* session_delegate_ = nullptr;
    std::vector<std::function<void()>> pending_;
};

} // namespace vantel::services::scanner
