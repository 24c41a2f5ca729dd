#pragma once

// Nothing of a scan outlives the application: at quit the device's work ends (the scan is
// cancelled, then the device closed) and the page files of an unfinished scan are removed from
// the scans folder; what a killed process left there is removed at the next start.
//
//   at start:  remove_scan_pages(scans folder)        (the scanner thread, before any scan)
//   scanning:  note_scan_folder(output folder); a backend holds a ScannerQuitHook
//   at quit:   end_scanner_work_at_quit()             (the shell, once its main loop ended)

#include <chrono>
#include <filesystem>
#include <functional>

namespace vantel::services::scanner {

// The folder scans are written to, inside the per-user data folder.
inline std::filesystem::path scans_folder(const std::filesystem::path& data_dir) {
    return data_dir / "scans";
}

// The base name of every page file a scan writes ("scan_temp.png", "scan_temp-2.png", ...).
inline constexpr const char* kScanPageName = "scan_temp";

// Removes the page files in `folder` (regular files named after kScanPageName; links and
// anything else are left alone).
void remove_scan_pages(const std::filesystem::path& folder);

// The folder the running scan writes its pages to, remembered for the quit.
void note_scan_folder(const std::filesystem::path& folder);

// Registered by a backend for its life: `end_work` cancels its sessions and waits for them,
// for at most the time it is given.
class ScannerQuitHook {
public:
    explicit ScannerQuitHook(std::function<void(std::chrono::milliseconds)> end_work);
    ~ScannerQuitHook();
    ScannerQuitHook(const ScannerQuitHook&) = delete;
    ScannerQuitHook& operator=(const ScannerQuitHook&) = delete;

private:
    std::uint64_t id_;
};

// Ends every backend's device work (waiting at most `wait` for each), then removes the page
// files of the folders scans wrote to. Safe from any thread, also more than once.
void end_scanner_work_at_quit(std::chrono::milliseconds wait = std::chrono::seconds(3));

} // namespace vantel::services::scanner
