#pragma once

// The scanner device layer. A backend discovers scanners and runs scan sessions; it reports
// what happens through two delegates, and only ever calls them from inside `pump`, on the
// thread that pumps it (the scanner thread).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantel::services::scanner {

// Discovery reports.
class DeviceBrowserDelegate {
public:
    virtual ~DeviceBrowserDelegate() = default;
    virtual void device_found(const std::optional<std::string>& name) = 0;
    virtual void device_removed(const std::optional<std::string>& name) = 0;
    virtual void enumeration_complete() = 0;
};

enum class PixelDataType { BlackWhite = 0, Grey = 1, Rgb = 2 };

// Session and scan reports of one device.
class ScannerSessionDelegate {
public:
    virtual ~ScannerSessionDelegate() = default;
    // No error: the session is open.
    virtual void session_opened(const std::optional<std::string>& error) = 0;
    virtual void device_ready() = 0;
    virtual void session_closed(const std::optional<std::string>& error) = 0;
    virtual void device_removed() = 0;
    // One scanned page written to a file (absent path: the device named none).
    virtual void scanned_to_file(const std::optional<std::string>& path) = 0;
    // The scan ended, with or without an error.
    virtual void scan_completed(const std::optional<std::string>& error) = 0;
    // The device scans in `used`, which is not the type asked for (it lacks that mode).
    virtual void scanning_in(PixelDataType /*used*/) {}
};

// A device as the browser knows it; either text may be missing.
struct BrowsedDevice {
    std::optional<std::string> id;
    std::optional<std::string> name;
};

// Lists the devices present, or answers nullopt when they could not be listed.
using DeviceLister = std::function<std::optional<std::vector<BrowsedDevice>>()>;

// Where a session writes its scans: the folder and the base name of each file.
struct SessionTarget {
    std::filesystem::path downloads_dir;
    std::string document_name;
};

class ScannerBackend {
public:
    virtual ~ScannerBackend() = default;

    // Starts discovery; reports go to `delegate`, which outlives the backend's use.
    virtual void start_browsing(DeviceBrowserDelegate& delegate) = 0;
    virtual void stop_browsing() = 0;
    // The devices found so far, in discovery order; nullopt when the backend knows of none yet.
    virtual std::optional<std::vector<BrowsedDevice>> devices() = 0;
    // Runs the backend for up to `duration`, delivering pending reports on this thread.
    virtual void pump(std::chrono::duration<double> duration) = 0;

    // Session requests for the device at `index` of the last `devices()` answer. Their outcomes
    // arrive later through `delegate`, inside `pump`.
    virtual void request_open_session(std::size_t index, const SessionTarget& target,
                                      ScannerSessionDelegate& delegate) = 0;
    // `use_feeder`: scan every page of the document feeder when the device has one.
    virtual void request_scan(unsigned dpi, PixelDataType type, bool use_feeder) = 0;
    virtual void cancel_scan() = 0;
    virtual void request_close_session() = 0;
};

// The backend of the running system (SANE), or nullptr when this build has none. Without a
// lister it lists devices in this process.
std::unique_ptr<ScannerBackend> make_system_backend();
std::unique_ptr<ScannerBackend> make_system_backend(DeviceLister list_devices);

} // namespace vantel::services::scanner
