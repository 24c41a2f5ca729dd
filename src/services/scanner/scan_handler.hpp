#pragma once

// The scanner thread's handling of one scan: find the device, open a session, scan into the
// output folder, turn the scanned pages into a PDF there, delete the raw files and answer the
// PDF. Every failure answers its error text and leaves the session closed.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "services/scanner/scan_output.hpp"
#include "services/scanner/scan_session_state.hpp"
#include "services/scanner/scan_settings.hpp"
#include "services/scanner/scanner_device.hpp"

namespace vantel::services::scanner {

// The waits of a scan, in seconds. Tests shrink them with `scaled`.
struct ScanTimings {
    double open_timeout = 10.0;
    double ready_timeout = 5.0;
    double scan_timeout = 120.0;
    double session_step = 0.05;
    double scan_step = 0.1;
    double discovery = 2.0;
    double idle_step = 1.0; // the longest wait at rest; a request ends it at once

    [[nodiscard]] ScanTimings scaled(double factor) const {
        return {open_timeout * factor, ready_timeout * factor, scan_timeout * factor,
                session_step * factor, scan_step * factor,     discovery * factor,
                idle_step * factor};
    }
};

// Runs on the scanner thread between two waits of a scan (answering the device list, say).
using StepHook = std::function<void()>;

std::expected<ScanOutput, std::string>
handle_scan(ScannerBackend& backend, ScanSessionState& state, const std::string& device_id,
            const ScanSettings& settings, const std::filesystem::path& output_dir,
            const ScanTimings& timings, const StepHook& between_steps = {});

} // namespace vantel::services::scanner
