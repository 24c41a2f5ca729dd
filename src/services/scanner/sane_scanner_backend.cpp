#include "services/scanner/sane_scanner_backend.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <mutex>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <thread>

#include "services/scanner/sane_library.hpp"
#include "services/scanner/sane_options.hpp"
#include "services/scanner/scanner_log.hpp"

namespace vantel::services::scanner {

namespace {

using Clock = std::chrono::steady_clock;
// Without device events discovery polls every 30 s; with them (a USB scanner plugged in or out)
// it lists again shortly after each event and otherwise only every 10 minutes (network scanners).
constexpr auto kRediscoveryInterval = std::chrono::seconds(30);
constexpr auto kSlowRediscoveryInterval = std::chrono::minutes(10);
constexpr auto kAfterDeviceEvent = std::chrono::seconds(2);
constexpr auto kSaneClaimWait = std::chrono::seconds(60);

// SANE's library state is process-wide and not safe for two users at once: one backend at a
// time holds it, from sane_init to sane_exit.
struct SaneClaim {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};
SaneClaim& sane_claim() {
    static SaneClaim claim;
    return claim;
}
bool acquire_sane() {
    auto& claim = sane_claim();
    std::unique_lock lock(claim.mutex);
    if (!claim.released.wait_for(lock, kSaneClaimWait, [&] { return !claim.held; })) {
        return false;
    }
    claim.held = true;
    return true;
}
void release_sane() {
    auto& claim = sane_claim();
    {
        std::lock_guard lock(claim.mutex);
        claim.held = false;
    }
    claim.released.notify_all();
}

// Reads one single-frame page (grey or RGB, 1, 8 or 16 bits) into an RGB pixbuf.
// `sane_start` has returned good for it.
std::expected<GdkPixbuf*, std::string> read_started_page(SANE_Handle handle) {
    SANE_Parameters params{};
    if (auto status = loaded_sane().get_parameters(handle, &params); status != SANE_STATUS_GOOD) {
        return std::unexpected(std::string(loaded_sane().strstatus(status)));
    }
    if (params.format != SANE_FRAME_GRAY && params.format != SANE_FRAME_RGB) {
        return std::unexpected(std::string("Unsupported scan frame format"));
    }
    std::vector<unsigned char> data;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        SANE_Int length = 0;
        const auto status = loaded_sane().read(handle, buffer.data(),
                                               static_cast<SANE_Int>(buffer.size()), &length);
        if (status == SANE_STATUS_EOF) {
            break;
        }
        if (status != SANE_STATUS_GOOD) {
            return std::unexpected(std::string(loaded_sane().strstatus(status)));
        }
        data.insert(data.end(), buffer.begin(), buffer.begin() + length);
    }
    const int width = params.pixels_per_line;
    const int stride = params.bytes_per_line;
    if (width <= 0 || stride <= 0) {
        return std::unexpected(std::string("The scanner sent no image"));
    }
    const int lines = static_cast<int>(data.size() / static_cast<std::size_t>(stride));
    if (lines <= 0) {
        return std::unexpected(std::string("The scanner sent no image"));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, lines);
    const int out_stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* out = gdk_pixbuf_get_pixels(pixbuf);
    const bool rgb = params.format == SANE_FRAME_RGB;
    for (int y = 0; y < lines; ++y) {
        const unsigned char* row = data.data() + static_cast<std::size_t>(y) * stride;
        guchar* dst = out + static_cast<std::size_t>(y) * out_stride;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int sample = rgb ? x * 3 + c : x;
                unsigned char v = 0;
                if (params.depth == 1) {
                    v = (row[sample / 8] >> (7 - sample % 8)) & 1 ? 0 : 255; // 1 is black
                } else if (params.depth == 16) {
                    v = row[sample * 2 + 1];
                } else {
                    v = row[sample];
                }
                dst[x * 3 + c] = v;
            }
        }
    }
    return pixbuf;
}

// Writes one page as PNG, with the resolution it was scanned at, so that its PDF page gets the
// size of what was scanned.
std::expected<void, std::string> save_page(GdkPixbuf* page, const std::string& path,
                                           std::optional<unsigned> dpi) {
    GError* error = nullptr;
    const auto dpi_text = std::to_string(dpi.value_or(0));
    const bool saved =
        dpi ? gdk_pixbuf_save(page, path.c_str(), "png", &error, "x-dpi", dpi_text.c_str(), "y-dpi",
                              dpi_text.c_str(), nullptr) != FALSE
            : gdk_pixbuf_save(page, path.c_str(), "png", &error, nullptr) != FALSE;
    if (saved) {
        return {};
    }
    std::string text = error != nullptr ? error->message : "Failed to write the scan";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
}

std::string page_path(const SessionTarget& target, std::size_t page) {
    const auto suffix = page == 0 ? std::string() : "-" + std::to_string(page + 1);
    return (target.downloads_dir / (target.document_name + suffix + ".png")).string();
}

} // namespace

SaneScannerBackend::SaneScannerBackend(DeviceLister list_devices)
    : list_devices_(std::move(list_devices)), worker_(std::make_unique<SerialWorker>()) {
    claimed_ = acquire_sane();
    if (!claimed_) {
        scanner_logger().warn("Scanner library is in use elsewhere in this process");
    }
}

SaneScannerBackend::~SaneScannerBackend() {
    cancel_scan();
    worker_->post([this] {
        close_device();
        if (initialised_) {
            loaded_sane().exit();
            initialised_ = false;
        }
    });
    worker_.reset(); // runs what is queued, then ends
    if (claimed_) {
        release_sane();
    }
}

// SANE loads every configured back-end (and the libraries they use) when it lists devices and
// keeps them until sane_exit, so the library is open only while a session needs it.
bool SaneScannerBackend::open_library() {
    if (!initialised_ && claimed_) {
        SANE_Int version = 0;
        const auto sane = sane_library();
        initialised_ = sane && (*sane)->init(&version, nullptr) == SANE_STATUS_GOOD;
    }
    return initialised_;
}

void SaneScannerBackend::close_library_when_idle() {
    std::lock_guard lock(handle_mutex_);
    if (initialised_ && handle_ == nullptr) {
        loaded_sane().exit();
        initialised_ = false;
    }
}

void SaneScannerBackend::report(std::uint64_t session, std::function<void()> deliver) {
    std::lock_guard lock(reports_mutex_);
    reports_.emplace_back(session, std::move(deliver));
}

void SaneScannerBackend::refresh_devices() {
    last_refresh_ = Clock::now();
    if (!claimed_) {
        return;
    }
    auto listed = list_devices_();
    if (!listed) {
        return;
    }
    std::vector<BrowsedDevice> found = std::move(*listed);
    const auto known = [](const std::vector<BrowsedDevice>& in, const BrowsedDevice& device) {
        return std::ranges::any_of(in, [&](const BrowsedDevice& d) { return d.id == device.id; });
    };
    const std::vector<BrowsedDevice> before = devices_.value_or(std::vector<BrowsedDevice>{});
    if (browser_delegate_ != nullptr) {
        auto* delegate = browser_delegate_;
        for (const auto& device : found) {
            if (!known(before, device)) {
                pending_.push_back(
                    [delegate, name = device.name] { delegate->device_found(name); });
            }
        }
        for (const auto& device : before) {
            if (!known(found, device)) {
                pending_.push_back(
                    [delegate, name = device.name] { delegate->device_removed(name); });
            }
        }
    }
    devices_ = std::move(found);
}

void SaneScannerBackend::start_browsing(DeviceBrowserDelegate& delegate) {
    browser_delegate_ = &delegate;
    refresh_devices();
    pending_.push_back([&delegate] { delegate.enumeration_complete(); });
}

void SaneScannerBackend::stop_browsing() {
    browser_delegate_ = nullptr;
}

std::optional<std::vector<BrowsedDevice>> SaneScannerBackend::devices() {
    return devices_;
}

void SaneScannerBackend::pump(std::chrono::duration<double> duration) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    // Discovery goes on between sessions, after device events and by a poll behind them.
    if (usb_events_.device_changed()) {
        device_event_at_ = Clock::now();
    }
    const auto interval = usb_events_.available() ? kSlowRediscoveryInterval : kRediscoveryInterval;
    const bool event_due = device_event_at_ && Clock::now() - *device_event_at_ > kAfterDeviceEvent;
    if (browser_delegate_ != nullptr && session_ == 0 &&
        (event_due || Clock::now() - last_refresh_ > interval)) {
        device_event_at_.reset();
        refresh_devices();
    }
    auto due = std::move(pending_);
    pending_.clear();
    std::vector<std::pair<std::uint64_t, std::function<void()>>> reports;
    {
        std::lock_guard lock(reports_mutex_);
        reports.swap(reports_);
    }
    for (auto& deliver : due) {
        deliver();
    }
    for (auto& [session, deliver] : reports) {
        if (session != 0 && session == session_) {
            deliver(); // reports of a session given up on are dropped
        }
    }
    std::this_thread::sleep_until(until);
}

void SaneScannerBackend::open_device(std::uint64_t session, const std::optional<std::string>& id,
                                     ScannerSessionDelegate* delegate) {
    SANE_Handle handle = nullptr;
    auto status = SANE_STATUS_INVAL;
    if (open_library()) {
        status = loaded_sane().open(id.value_or("").c_str(), &handle);
        if (status != SANE_STATUS_GOOD) {
            // Some back-ends open only the devices they have listed since the library opened.
            const SANE_Device** list = nullptr;
            loaded_sane().get_devices(&list, SANE_FALSE);
            status = loaded_sane().open(id.value_or("").c_str(), &handle);
        }
    }
    if (status != SANE_STATUS_GOOD) {
        close_library_when_idle();
        const auto sane = sane_library();
        std::string text = sane ? std::string((*sane)->strstatus(status)) : sane.error();
        report(session, [delegate, text = std::move(text)] { delegate->session_opened(text); });
        return;
    }
    {
        std::lock_guard lock(handle_mutex_);
        handle_ = handle;
    }
    report(session, [delegate] { delegate->session_opened(std::nullopt); });
    report(session, [delegate] { delegate->device_ready(); });
}

void SaneScannerBackend::request_open_session(std::size_t index, const SessionTarget& target,
                                              ScannerSessionDelegate& delegate) {
    target_ = target;
    session_ = ++sessions_started_;
    session_delegate_ = &delegate;
    const auto id = devices_ && index < devices_->size() ? (*devices_)[index].id : std::nullopt;
    worker_->post([this, session = session_, id, delegate = &delegate] {
        open_device(session, id, delegate);
    });
}

void SaneScannerBackend::scan_pages(std::uint64_t session, unsigned dpi, PixelDataType type,
                                    bool use_feeder, SessionTarget target,
                                    ScannerSessionDelegate* delegate) {
    SANE_Handle handle = nullptr;
    {
        std::lock_guard lock(handle_mutex_);
        handle = static_cast<SANE_Handle>(handle_);
    }
    if (handle == nullptr) {
        return; // the session did not open; its failure is reported already
    }
    const bool feeder = use_feeder && select_feeder(handle);
    if (use_feeder && !feeder) {
        scanner_logger().warn("The scanner has no document feeder; scanning one page");
    }
    const auto resolution = apply_resolution(handle, dpi);
    if (resolution && *resolution != dpi) {
        scanner_logger().info("The scanner scans at {} dpi ({} dpi asked for)", *resolution, dpi);
    }
    if (const auto mode = apply_mode(handle, type); mode && *mode != mode_name(type)) {
        scanner_logger().warn("The scanner scans in {} mode; {} was asked for", *mode,
                              mode_name(type));
    }
    std::optional<std::string> failure;
    for (std::size_t page = 0;; ++page) {
        const auto started = loaded_sane().start(handle);
        if (started == SANE_STATUS_NO_DOCS && feeder && page > 0) {
            break; // the feeder is empty: every page is in
        }
        if (started != SANE_STATUS_GOOD) {
            failure = loaded_sane().strstatus(started);
            break;
        }
        auto image = read_started_page(handle);
        if (!image) {
            failure = image.error();
            break;
        }
        const auto path = page_path(target, page);
        const auto saved = save_page(*image, path, resolution);
        g_object_unref(*image);
        if (!saved) {
            failure = saved.error();
            break;
        }
        report(session, [delegate, path] { delegate->scanned_to_file(path); });
        if (!feeder) {
            break;
        }
    }
    loaded_sane().cancel(handle);
    report(session, [delegate, failure] { delegate->scan_completed(failure); });
}

void SaneScannerBackend::request_scan(unsigned dpi, PixelDataType type, bool use_feeder) {
    if (session_ == 0) {
        return;
    }
    worker_->post([this, session = session_, dpi, type, use_feeder, target = target_,
                   delegate = session_delegate_] {
        scan_pages(session, dpi, type, use_feeder, target, delegate);
    });
}

// Called from the scanner thread while the worker may be inside sane_read: SANE lets a scan be
// cancelled from outside, and the read then ends with SANE_STATUS_CANCELLED.
void SaneScannerBackend::cancel_scan() {
    std::lock_guard lock(handle_mutex_);
    if (handle_ != nullptr) {
        loaded_sane().cancel(static_cast<SANE_Handle>(handle_));
    }
}

void SaneScannerBackend::close_device() {
    SANE_Handle handle = nullptr;
    {
        std::lock_guard lock(handle_mutex_);
        handle = static_cast<SANE_Handle>(handle_);
        handle_ = nullptr;
    }
    if (handle != nullptr) {
        loaded_sane().close(handle);
    }
}

void SaneScannerBackend::request_close_session() {
    worker_->post([this] {
        close_device();
        close_library_when_idle();
    });
    // Reports still due belong to the closed session and are dropped with it.
    session_ = 0;
    session_delegate_ = nullptr;
}

std::unique_ptr<ScannerBackend> make_system_backend() {
    return make_system_backend(list_sane_devices);
}

std::unique_ptr<ScannerBackend> make_system_backend(DeviceLister list_devices) {
    return std::make_unique<SaneScannerBackend>(std::move(list_devices));
}

} // namespace vantel::services::scanner
