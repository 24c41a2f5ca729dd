#pragma once

// What the scanner device reports during one scan, kept by the scanner thread and reset before
// every scan. The session callbacks write it; the scan handler reads it between run-loop passes.

#include <optional>
#include <string>
#include <vector>

#include "services/scanner/scanner_device.hpp"

namespace vantel::services::scanner {

struct ScanSessionState {
    std::optional<std::string> open_error;
    std::optional<std::string> scan_error;
    // Every file the device scanned to, in arrival order (a document feeder gives several).
    std::vector<std::string> scanned_files;
    bool session_opened = false;
    bool device_ready = false;
    bool scan_complete = false;
    // The colour type the device said it scans in, when not the one asked for.
    std::optional<PixelDataType> scanned_in;

    void reset() { *this = ScanSessionState{}; }
};

// The session callbacks of one scan: they record into the thread's session state.
class SessionStateDelegate final : public ScannerSessionDelegate {
public:
    explicit SessionStateDelegate(ScanSessionState& state) : state_(state) {}
    void session_opened(const std::optional<std::string>& error) override;
    void device_ready() override;
    void session_closed(const std::optional<std::string>& error) override;
    void device_removed() override;
    void scanned_to_file(const std::optional<std::string>& path) override;
    void scan_completed(const std::optional<std::string>& error) override;
    void scanning_in(PixelDataType used) override;

private:
    ScanSessionState& state_;
};

// The discovery callbacks: they only log.
class LoggingBrowserDelegate final : public DeviceBrowserDelegate {
public:
    void device_found(const std::optional<std::string>& name) override;
    void device_removed(const std::optional<std::string>& name) override;
    void enumeration_complete() override;
};

} // namespace vantel::services::scanner
