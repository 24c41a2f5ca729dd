/*
 * Plays a scanner from a script by queuing delegate calls, each with a due time, instead of
 * talking to a device. The requests return without calling the delegate; `pump` later delivers
 * what is due on the thread that calls it, so nothing is reported unless the caller pumps. A
 * session must be opened before a scan is requested, because the scan takes its script, target and
 * delegate from it. Closing the session empties the whole queue. Requests are counted in a log
 * under a mutex, which `log` copies out.
 */
#include "services/scanner/fake_scanner_backend.hpp"

#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <thread>

namespace vantel::services::scanner {

namespace {

// Writes a page as a PNG (or, for an undecodable page, as plain bytes; for a page cut short,
// without the end of its pixel data) and answers its path.
std::string write_page(const std::filesystem::path& dir, const std::string& base,
                       std::size_t number, const FakePage& page) {
    // For the base "doc", page 0 becomes "doc.png" and page 1 "doc_1.png".
    const auto suffix = number == 0 ? std::string() : "_" + std::to_string(number);
    const auto path = dir / (base + suffix + ".png");
    if (page.undecodable) {
        std::ofstream(path, std::ios::binary) << "not an image";
        return path.string();
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, page.width, page.height);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (page.cut_short) {
        // A PNG ends with a 12-byte IEND chunk, so cutting 20 bytes also takes 8 from the chunk
        // before it: its 4-byte checksum and the last 4 bytes of compressed pixel data. The header
        // stays whole, so the size can still be read.
        std::error_code ignored;
        std::filesystem::resize_file(path, std::filesystem::file_size(path, ignored) - 20, ignored);
    }
    return path.string();
}

} // namespace

FakeScannerBackend::FakeScannerBackend(std::optional<std::vector<FakeDevice>> devices)
    : devices_(std::move(devices)) {}

// The queued calls hold `delegate` by reference, so it must outlive their delivery. Completion is
// queued last and therefore follows the devices; without a device list it comes alone.
void FakeScannerBackend::start_browsing(DeviceBrowserDelegate& delegate) {
    browsing_ = true;
    if (devices_) {
        for (const auto& device : *devices_) {
            schedule(0, [&delegate, name = device.name] { delegate.device_found(name); });
        }
    }
    schedule(0, [&delegate] { delegate.enumeration_complete(); });
}

void FakeScannerBackend::stop_browsing() {
    std::lock_guard lock(log_mutex_);
    browsing_ = false;
}

bool FakeScannerBackend::browsing() const {
    std::lock_guard lock(log_mutex_);
    return browsing_;
}

std::optional<std::vector<BrowsedDevice>> FakeScannerBackend::devices() {
    // No list at all is kept apart from an empty one, which gives an empty vector.
    if (!devices_) {
        return std::nullopt;
    }
    std::vector<BrowsedDevice> out;
    for (const auto& device : *devices_) {
        out.push_back({device.id, device.name});
    }
    return out;
}

void FakeScannerBackend::schedule(double delay_seconds, std::function<void()> deliver) {
    const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(delay_seconds));
    pending_.push_back({due, std::move(deliver)});
}

// Makes at least one pass, so a duration of zero still delivers what is already due.
void FakeScannerBackend::pump(std::chrono::duration<double> duration) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    for (;;) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < pending_.size();) {
            if (pending_[i].due <= now) {
                // The call is moved out and erased before it runs, because it may itself schedule
                // reports or close the session and so change `pending_`. The index stays put, as
                // the next entry has moved into its place.
                auto deliver = std::move(pending_[i].deliver);
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                deliver();
            } else {
                ++i;
            }
        }
        if (Clock::now() >= until) {
            return;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(5), until - Clock::now()));
    }
}

void FakeScannerBackend::request_open_session(std::size_t index, const SessionTarget& target,
                                              ScannerSessionDelegate& delegate) {
    {
        std::lock_guard lock(log_mutex_);
        ++log_.opens;
    }
    session_ = index;
    target_ = target;
    session_delegate_ = &delegate;
    const auto& script = devices_->at(index).script;
    // Nothing is queued, so the caller's wait for the session runs into its own time limit.
    if (script.open == FakeDeviceScript::Open::Never) {
        return;
    }
    const std::optional<std::string> error = script.open == FakeDeviceScript::Open::Error
                                                 ? std::optional(script.open_error)
                                                 : std::nullopt;
    schedule(script.open_delay, [&delegate, error] { delegate.session_opened(error); });
    // Queued after `session_opened` with the same delay, so readiness is never reported before the
    // opening.
    if (!error && script.reports_ready) {
        schedule(script.open_delay, [&delegate] { delegate.device_ready(); });
    }
}

void FakeScannerBackend::request_scan(unsigned dpi, PixelDataType type, bool /*use_feeder*/) {
    {
        std::lock_guard lock(log_mutex_);
        ++log_.scans;
        log_.last_dpi = dpi;
        log_.last_type = type;
    }
    const auto& script = devices_->at(*session_).script;
    auto* delegate = session_delegate_;
    if (script.reports_file) {
        // The files are written during the request itself; only the reports wait for `pump`. The
        // completion is queued after them, so it arrives once the pages have been reported.
        for (std::size_t n = 0; n < script.pages.size(); ++n) {
            const auto path =
                write_page(target_.downloads_dir, target_.document_name, n, script.pages[n]);
            {
                std::lock_guard lock(log_mutex_);
                log_.written_files.push_back(path);
            }
            schedule(0, [delegate, path] { delegate->scanned_to_file(path); });
        }
    }
    if (script.completes) {
        schedule(0, [delegate, error = script.scan_error] { delegate->scan_completed(error); });
    }
}

// Only counts the request: reports already queued are still delivered.
void FakeScannerBackend::cancel_scan() {
    std::lock_guard lock(log_mutex_);
    ++log_.cancels;
}

void FakeScannerBackend::request_close_session() {
    {
        std::lock_guard lock(log_mutex_);
        ++log_.closes;
    }
    // Reports still due belong to the closed session and are dropped with it.
    pending_.clear();
    session_.reset();
    session_delegate_ = nullptr;
}

FakeBackendLog FakeScannerBackend::log() const {
    std::lock_guard lock(log_mutex_);
    return log_;
}

} // namespace vantel::services::scanner
