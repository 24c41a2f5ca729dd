#pragma once

// The scanner backend of the running system, over SANE. Device names serve as the stable ids.
// Every SANE call of a session (open, scan, close) runs on a worker thread of that session and
// reports back at the next `pump`, so a device that stalls never holds the scanner thread: its
// time limits fire, a scan that overruns is cancelled from there, and the device list stays
// answerable. A session given up on (time-out, quit) ends its device's work: the feeder is not
// read further, sane_cancel, then sane_close. A device whose last session has not ended yet
// (a call that stalls inside the driver) answers that it is busy, and holds no other device's
// session. Devices are listed by a `DeviceLister` at start, shortly after a USB device comes or
// goes, and by a slow poll; the library is open here (its back-ends loaded) only while a session
// is.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/scanner/scanner_discovery.hpp"
#include "services/scanner/scanner_quit.hpp"
#include "services/scanner/serial_worker.hpp"
#include "services/scanner/usb_events.hpp"

namespace vantel::services::scanner {

// The text a session of a device that is still busy answers.
inline constexpr const char* kDeviceBusy =
    "The scanner is still busy with its last scan; try again in a moment";

// The most one scanned page may hold, as 8-bit RGB: a page beyond it is refused before the scan
// starts.
inline constexpr std::uint64_t kMaxPageBytes = 512ULL * 1024 * 1024;

class SaneScannerBackend final : public ScannerBackend {
public:
    explicit SaneScannerBackend(DeviceLister list_devices,
                                std::uint64_t max_page_bytes = kMaxPageBytes);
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

    struct Shared;  // what session workers share with the backend; outlives both
    struct Session; // one session's device, worker and state

private:
    void refresh_devices();
    // Cancels every session still running and waits for them to close, for at most `wait`.
    void end_all_sessions(std::chrono::milliseconds wait);

    DeviceLister list_devices_;
    std::shared_ptr<Shared> shared_;
    DeviceBrowserDelegate* browser_delegate_ = nullptr;
    std::optional<std::vector<BrowsedDevice>> devices_;
    std::chrono::steady_clock::time_point last_refresh_{};
    UsbEvents usb_events_;
    // When a USB device came or went: the list is read again once it has settled.
    std::optional<std::chrono::steady_clock::time_point> device_event_at_;
    std::shared_ptr<Session> session_;     // the current session; none between sessions
    std::unique_ptr<SerialWorker> worker_; // the current session's, while its device is open
    std::uint64_t sessions_started_ = 0;
    std::vector<std::function<void()>> pending_; // discovery reports
    std::optional<ScannerQuitHook> quit_hook_;
};

} // namespace vantel::services::scanner
