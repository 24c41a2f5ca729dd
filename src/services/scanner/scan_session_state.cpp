/*
 * Turns the device's callbacks into fields of the shared `ScanSessionState`, which the scan
 * handler reads between passes of `pump`. The callbacks only record or log; none of them acts on
 * the device or ends a wait itself. The discovery callbacks at the end touch no state.
 */
#include "services/scanner/scan_session_state.hpp"

#include "services/scanner/scanner_log.hpp"

namespace vantel::services::scanner {

// Sets one of two fields, so a waiting reader has to look at both: after an error `session_opened`
// stays false.
void SessionStateDelegate::session_opened(const std::optional<std::string>& error) {
    if (error) {
        state_.open_error = *error;
    } else {
        state_.session_opened = true;
    }
}

void SessionStateDelegate::device_ready() {
    scanner_logger().debug("Scanner device became ready");
    state_.device_ready = true;
}

void SessionStateDelegate::session_closed(const std::optional<std::string>& /*error*/) {
    scanner_logger().debug("Scanner session closed");
}

void SessionStateDelegate::device_removed() {
    scanner_logger().debug("Scanner device removed during session");
}

// A missing path is kept as an empty string, so the list has one entry per report and a reader
// must expect empty ones.
void SessionStateDelegate::scanned_to_file(const std::optional<std::string>& path) {
    const std::string text = path.value_or("");
    scanner_logger().info("Scan file received: {}", text);
    state_.scanned_files.push_back(text);
}

// Completion is set after a failure too, so `scan_complete` alone does not mean success.
void SessionStateDelegate::scan_completed(const std::optional<std::string>& error) {
    state_.scan_complete = true;
    if (error) {
        state_.scan_error = *error;
    }
}

void SessionStateDelegate::scanning_in(PixelDataType used) {
    state_.scanned_in = used;
}

void LoggingBrowserDelegate::device_found(const std::optional<std::string>& name) {
    scanner_logger().info("Scanner discovered: {}", name.value_or(""));
}

void LoggingBrowserDelegate::device_removed(const std::optional<std::string>& name) {
    scanner_logger().info("Scanner removed: {}", name.value_or(""));
}

void LoggingBrowserDelegate::enumeration_complete() {
    scanner_logger().info("Local scanner enumeration complete");
}

} // namespace vantel::services::scanner
