#include "services/scanner/scan_handler.hpp"

#include <chrono>
#include <fmt/format.h>
#include <malloc.h>
#include <system_error>

#include "services/scanner/scan_files.hpp"
#include "services/scanner/scan_pdf.hpp"
#include "services/scanner/scanner_log.hpp"
#include "services/scanner/scanner_quit.hpp"
#include "utils/time_format.hpp"

namespace vantel::services::scanner {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s);
}

// Waits for the session to open; the error text when it does not.
std::expected<void, std::string> wait_for_open(ScannerBackend& backend,
                                               const ScanSessionState& state,
                                               const ScanTimings& timings, const StepHook& step) {
    const auto deadline = deadline_after(timings.open_timeout);
    for (;;) {
        backend.pump(seconds(timings.session_step));
        step();
        if (state.open_error) {
            return std::unexpected(
                fmt::format("Failed to open scanner session: {}", *state.open_error));
        }
        if (state.session_opened) {
            return {};
        }
        if (Clock::now() > deadline) {
            return std::unexpected(std::string("Timeout waiting for scanner session to open"));
        }
    }
}

void wait_for_ready(ScannerBackend& backend, const ScanSessionState& state,
                    const ScanTimings& timings, const StepHook& step) {
    const auto deadline = deadline_after(timings.ready_timeout);
    for (;;) {
        backend.pump(seconds(timings.session_step));
        step();
        if (state.device_ready) {
            return;
        }
        if (Clock::now() > deadline) {
            scanner_logger().warn("deviceDidBecomeReady not received, proceeding anyway");
            return;
        }
    }
}

// Waits for the scan to end; false on time-out. The limit is per page: each page that arrives
// gives the next one the whole limit again, so a long feeder batch is not cut short while its
// pages keep coming.
bool wait_for_scan(ScannerBackend& backend, const ScanSessionState& state,
                   const ScanTimings& timings, const StepHook& step) {
    auto deadline = deadline_after(timings.scan_timeout);
    std::size_t pages = state.scanned_files.size();
    for (;;) {
        backend.pump(seconds(timings.scan_step));
        step();
        if (state.scan_complete) {
            return true;
        }
        if (state.scanned_files.size() != pages) {
            pages = state.scanned_files.size();
            deadline = deadline_after(timings.scan_timeout);
        }
        if (Clock::now() > deadline) {
            return false;
        }
    }
}

// The user's name of a colour type, as the scan settings spell it.
std::string color_mode_name(PixelDataType type) {
    switch (type) {
    case PixelDataType::BlackWhite:
        return "bw";
    case PixelDataType::Grey:
        return "grayscale";
    case PixelDataType::Rgb:
        break;
    }
    return "color";
}

// The PDF of the scanned pages, written under a new name in `output_dir`: its path and size.
// A partly written PDF is removed.
std::expected<std::pair<std::filesystem::path, std::uint64_t>, std::string>
write_pdf(const std::vector<std::string>& files, std::uint32_t dpi,
          const std::filesystem::path& output_dir) {
    auto pdf = ScanPdf::create(dpi);
    if (!pdf) {
        return std::unexpected(pdf.error().to_string());
    }
    for (const auto& file : files) {
        scanner_logger().info("Scanned file at: {}", file);
        if (auto added = (*pdf)->add_page(file); !added) {
            return std::unexpected(added.error().to_string());
        }
    }
    const auto stem = "Scan_" + utils::format_local_compact(std::chrono::system_clock::now());
    auto file = create_new_pdf(output_dir, stem);
    if (!file) {
        return std::unexpected(fmt::format("Failed to write PDF: {}", file.error()));
    }
    auto written = (*pdf)->write_to(file->fd());
    if (!written) {
        file->discard();
        return std::unexpected(written.error().to_string());
    }
    if (auto closed = file->close(); !closed) {
        file->discard();
        return std::unexpected(fmt::format("Failed to write PDF: {}", closed.error()));
    }
    return std::pair{file->path(), *written};
}

std::expected<std::size_t, std::string> find_device(ScannerBackend& backend,
                                                    const std::string& device_id) {
    const auto devices = backend.devices();
    if (!devices) {
        return std::unexpected(std::string("No scanner devices available"));
    }
    for (std::size_t i = 0; i < devices->size(); ++i) {
        if ((*devices)[i].id.value_or("") == device_id) {
            return i;
        }
    }
    return std::unexpected(fmt::format("Scanner '{}' not found", device_id));
}

} // namespace

std::expected<ScanOutput, std::string>
handle_scan(ScannerBackend& backend, ScanSessionState& state, const std::string& device_id,
            const ScanSettings& settings, const std::filesystem::path& output_dir,
            const ScanTimings& timings, const StepHook& between_steps) {
    const StepHook step = between_steps ? between_steps : StepHook([] {});
    if (!dpi_in_range(settings.dpi)) {
        return std::unexpected(fmt::format("Invalid scan resolution {} dpi: must be from {} to {}",
                                           settings.dpi, kMinDpi, kMaxDpi));
    }
    const auto index = find_device(backend, device_id);
    if (!index) {
        return std::unexpected(index.error());
    }
    state.reset();
    SessionStateDelegate delegate(state);

    std::error_code created;
    std::filesystem::create_directories(output_dir, created);
    note_scan_folder(output_dir);
    if (created) {
        return std::unexpected(
            fmt::format("Failed to create scans directory: {}", created.message()));
    }

    backend.request_open_session(*index, SessionTarget{output_dir, kScanPageName}, delegate);
    if (auto opened = wait_for_open(backend, state, timings, step); !opened) {
        // Closed even when the open failed, so that the next scan can open the device.
        backend.request_close_session();
        return std::unexpected(opened.error());
    }
    wait_for_ready(backend, state, timings, step);

    backend.request_scan(settings.dpi, pixel_data_type(settings.color_mode), settings.use_feeder);
    // A page that fails (or times out) after others were scanned ends the batch; the pages
    // already scanned are kept and the answer says why it holds no more.
    std::optional<std::string> stopped_by;
    if (!wait_for_scan(backend, state, timings, step)) {
        backend.cancel_scan();
        stopped_by = "Scan timed out after 2 minutes";
    } else if (state.scan_error) {
        stopped_by = fmt::format("Scan failed: {}", *state.scan_error);
    }
    backend.request_close_session();
    if (state.scanned_files.empty()) {
        return std::unexpected(stopped_by.value_or("Scan completed but no file URL received"));
    }
    if (stopped_by) {
        scanner_logger().warn("Scan stopped after {} page(s): {}", state.scanned_files.size(),
                              *stopped_by);
    }

    auto written = write_pdf(state.scanned_files, settings.dpi, output_dir);
    // What the pages took is given back to the system now, not held until the next scan.
    ::malloc_trim(0);
    if (!written) {
        return std::unexpected(written.error());
    }
    for (const auto& file : state.scanned_files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    const auto& [path, size] = *written;
    ScanOutput output{path.string(), path.filename().string(),
                      size,          static_cast<std::uint32_t>(state.scanned_files.size()),
                      std::nullopt,  stopped_by};
    if (state.scanned_in && *state.scanned_in != pixel_data_type(settings.color_mode)) {
        output.used_color_mode = color_mode_name(*state.scanned_in);
    }
    scanner_logger().info("Scan saved to: {} ({} bytes)", output.file_path, output.file_size);
    return output;
}

} // namespace vantel::services::scanner
