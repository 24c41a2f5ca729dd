#pragma once

// The scanner backend of the running system, over SANE. Device names serve as the stable ids.
// Every SANE call of a session (open, scan, close) runs on a worker thread of its own and reports
// back at the next `pump`, so a device that stalls never holds the scanner thread: its time
// limits fire, a scan that overruns is cancelled from there (sane_cancel), and the device list
// stays answerable. Devices are listed by a `DeviceLister` at start, shortly after a USB device
// comes or goes, and by a slow poll; the library is open here (its back-ends loaded) only while
// a session is open.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/scanner/scanner_discovery.hpp"
#include "services/scanner/serial_worker.hpp"
#include "services/scanner/usb_events.hpp"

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
    void request_scan(unsigned dpi, PixelDataType type, bool use_feeder) override;
    void cancel_scan() override;
    void request_close_session() override;

private:
    // Worker side.
    bool open_library();
    void close_library_when_idle();
    void open_device(std::uint64_t session, const std::optional<std::string>& id,
                     ScannerSessionDelegate* delegate);
    void scan_pages(std::uint64_t session, unsigned dpi, PixelDataType type, bool use_feeder,
                    SessionTarget target, ScannerSessionDelegate* delegate);
    void close_device();
    // Queues a report of `session`; it is delivered only while that session is the current one.
    void report(std::uint64_t session, std::function<void()> deliver);

    // Scanner thread side.
    void refresh_devices();

    DeviceLister list_devices_;
    bool claimed_ = false;
    DeviceBrowserDelegate* browser_delegate_ = nullptr;
    std::optional<std::vector<BrowsedDevice>> devices_;
    std::chrono::steady_clock::time_point last_refresh_{};
    UsbEvents usb_events_;
    // When a USB device came or went: the list is read again once it has settled.
    std::optional<std::chrono::steady_clock::time_point> device_event_at_;
    SessionTarget target_;
    std::uint64_t session_ = 0; // the current session; 0 between sessions
    std::uint64_t sessions_started_ = 0;
    ScannerSessionDelegate* session_delegate_ = nullptr;
    std::vector<std::function<void()>> pending_; // discovery reports

    bool initialised_ = false; // worker only

    std::mutex handle_mutex_; // guards `handle_` between the worker and cancel_scan
    void* handle_ = nullptr;  // SANE_Handle of the open device

    std::mutex reports_mutex_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> reports_;

    std::unique_ptr<SerialWorker> worker_; // last: ends (running what is queued) first
};

} // namespace vantel::services::scanner
