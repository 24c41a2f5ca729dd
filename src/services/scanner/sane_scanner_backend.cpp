#include "services/scanner/sane_scanner_backend.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <mutex>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <thread>
#include <utility>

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
// How long a new session waits for the device's last one to close before it answers busy.
constexpr auto kLastSessionEnding = std::chrono::seconds(1);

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

// A scanned page as 8-bit RGB, rows packed without padding.
struct RgbPage {
    int width = 0;
    int lines = 0;
    std::vector<unsigned char> pixels;
};

// Turns a frame's lines (grey or RGB, 1, 8 or 16 bits) into 8-bit RGB as they arrive, into one
// buffer of the page's size: the page is held once, never beside a copy of the device's data.
class RgbLines {
public:
    explicit RgbLines(const SANE_Parameters& params)
        : params_(params), line_(static_cast<std::size_t>(params.bytes_per_line)) {
        page_.width = params.pixels_per_line;
        if (params.lines > 0) {
            page_.pixels.reserve(row_bytes() * static_cast<std::size_t>(params.lines));
        }
    }

    void add(const unsigned char* data, std::size_t length) {
        while (length > 0) {
            const auto take = std::min(length, line_.size() - filled_);
            std::memcpy(line_.data() + filled_, data, take);
            filled_ += take;
            data += take;
            length -= take;
            if (filled_ == line_.size()) {
                convert_line();
                filled_ = 0;
            }
        }
    }

    // The whole lines received (a last partial line is dropped).
    RgbPage take() && { return std::move(page_); }

private:
    [[nodiscard]] std::size_t row_bytes() const {
        return static_cast<std::size_t>(params_.pixels_per_line) * 3;
    }

    void convert_line() {
        const std::size_t at = page_.pixels.size();
        page_.pixels.resize(at + row_bytes());
        unsigned char* dst = page_.pixels.data() + at;
        const unsigned char* row = line_.data();
        const bool rgb = params_.format == SANE_FRAME_RGB;
        for (int x = 0; x < params_.pixels_per_line; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int sample = rgb ? x * 3 + c : x;
                unsigned char v = 0;
                if (params_.depth == 1) {
                    v = (row[sample / 8] >> (7 - sample % 8)) & 1 ? 0 : 255; // 1 is black
                } else if (params_.depth == 16) {
                    v = row[sample * 2 + 1];
                } else {
                    v = row[sample];
                }
                dst[x * 3 + c] = v;
            }
        }
        ++page_.lines;
    }

    SANE_Parameters params_;
    std::vector<unsigned char> line_;
    std::size_t filled_ = 0;
    RgbPage page_;
};

// Reads one single-frame page (grey or RGB, 1, 8 or 16 bits) as 8-bit RGB. `sane_start` has
// returned good for it. Stops, failing, once `cancelled` says so.
std::expected<RgbPage, std::string> read_started_page(SANE_Handle handle,
                                                      const std::function<bool()>& cancelled) {
    SANE_Parameters params{};
    if (auto status = loaded_sane().get_parameters(handle, &params); status != SANE_STATUS_GOOD) {
        return std::unexpected(std::string(loaded_sane().strstatus(status)));
    }
    if (params.format != SANE_FRAME_GRAY && params.format != SANE_FRAME_RGB) {
        return std::unexpected(std::string("Unsupported scan frame format"));
    }
    if (params.pixels_per_line <= 0 || params.bytes_per_line <= 0) {
        return std::unexpected(std::string("The scanner sent no image"));
    }
    RgbLines lines(params);
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        if (cancelled()) {
            return std::unexpected(std::string(loaded_sane().strstatus(SANE_STATUS_CANCELLED)));
        }
        SANE_Int length = 0;
        const auto status = loaded_sane().read(handle, buffer.data(),
                                               static_cast<SANE_Int>(buffer.size()), &length);
        if (status == SANE_STATUS_EOF) {
            break;
        }
        if (status != SANE_STATUS_GOOD) {
            return std::unexpected(std::string(loaded_sane().strstatus(status)));
        }
        lines.add(buffer.data(), static_cast<std::size_t>(length));
    }
    auto page = std::move(lines).take();
    if (page.lines <= 0) {
        return std::unexpected(std::string("The scanner sent no image"));
    }
    return page;
}

// Writes one page as PNG, with the resolution it was scanned at, so that its PDF page gets the
// size of what was scanned. The PNG is written from the page's own pixels, without a copy.
std::expected<void, std::string> save_page(const RgbPage& page, const std::string& path,
                                           std::optional<unsigned> dpi) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(page.pixels.data(), GDK_COLORSPACE_RGB, FALSE, 8, page.width,
                                 page.lines, page.width * 3, nullptr, nullptr);
    GError* error = nullptr;
    const auto dpi_text = std::to_string(dpi.value_or(0));
    const bool saved =
        dpi ? gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, "x-dpi", dpi_text.c_str(),
                              "y-dpi", dpi_text.c_str(), nullptr) != FALSE
            : gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr) != FALSE;
    g_object_unref(pixbuf);
    if (saved) {
        return {};
    }
    std::string text = error != nullptr ? error->message : "Failed to write the scan";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
}

// The colour type a SANE mode name scans in, when it is one of the known ones.
std::optional<PixelDataType> type_of_mode(std::string_view mode) {
    if (mode == SANE_VALUE_SCAN_MODE_LINEART || mode == SANE_VALUE_SCAN_MODE_HALFTONE ||
        mode == "Binary") {
        return PixelDataType::BlackWhite;
    }
    if (mode == SANE_VALUE_SCAN_MODE_GRAY || mode == "Grey") {
        return PixelDataType::Grey;
    }
    if (mode == SANE_VALUE_SCAN_MODE_COLOR) {
        return PixelDataType::Rgb;
    }
    return std::nullopt;
}

// Why a page at `dpi` is refused before it is scanned, when its pixels as 8-bit RGB would pass
// `max_bytes`: the size it would take and the highest resolution (a multiple of 50) that fits.
// A device that cannot say the page's size yet (a hand scanner) is not refused here.
std::optional<std::string> page_too_large(SANE_Handle handle, unsigned dpi,
                                          std::uint64_t max_bytes) {
    SANE_Parameters params{};
    if (loaded_sane().get_parameters(handle, &params) != SANE_STATUS_GOOD ||
        params.pixels_per_line <= 0 || params.lines <= 0) {
        return std::nullopt;
    }
    const auto bytes = static_cast<std::uint64_t>(params.pixels_per_line) *
                       static_cast<std::uint64_t>(params.lines) * 3;
    if (bytes <= max_bytes) {
        return std::nullopt;
    }
    // The page's bytes grow with the square of the resolution.
    const double fitting = dpi * std::sqrt(static_cast<double>(max_bytes) / bytes);
    const auto choose = std::max<unsigned>(50, static_cast<unsigned>(fitting) / 50 * 50);
    constexpr double kMb = 1024.0 * 1024.0;
    return fmt::format("A page at {} dpi would take {:.0f} MB, more than the {:.0f} MB a page "
                       "may take; choose {} dpi or less",
                       dpi, bytes / kMb, max_bytes / kMb, choose);
}

std::string page_path(const SessionTarget& target, std::size_t page) {
    const auto suffix = page == 0 ? std::string() : "-" + std::to_string(page + 1);
    return (target.downloads_dir / (target.document_name + suffix + ".png")).string();
}

} // namespace

struct SaneScannerBackend::Session {
    std::uint64_t id = 0;
    std::string device;
    SessionTarget target;
    ScannerSessionDelegate* delegate = nullptr;

    std::atomic<bool> cancelled = false;
    std::mutex mutex; // guards the fields below between the worker and cancel()
    SANE_Handle handle = nullptr;
    bool reading = false; // the worker is inside sane_read
    bool uses_library = false;

    // Any thread: the device's work ends. A read under way is cancelled at once (SANE lets
    // sane_cancel come from another thread); otherwise the worker stops before its next call.
    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (reading && handle != nullptr) {
            loaded_sane().cancel(handle);
        }
    }
};

struct SaneScannerBackend::Shared {
    // One report for the scanner thread, delivered only while its session is the current one. A
    // page file of a session given up on is removed instead.
    struct Report {
        std::uint64_t session = 0;
        std::function<void()> deliver;
        std::optional<std::string> page_file;
    };

    bool claimed = false;
    std::uint64_t max_page_bytes = kMaxPageBytes;

    std::mutex library_mutex;
    int library_users = 0;

    std::mutex reports_mutex;
    std::vector<Report> reports;

    std::mutex sessions_mutex;
    std::condition_variable session_ended;
    std::vector<std::shared_ptr<Session>> live; // sessions whose device is not closed yet

    ~Shared() {
        if (claimed) {
            release_sane();
        }
    }

    void report(const Session& session, std::function<void()> deliver,
                std::optional<std::string> page_file = std::nullopt) {
        std::lock_guard lock(reports_mutex);
        reports.push_back({session.id, std::move(deliver), std::move(page_file)});
    }

    // SANE loads every configured back-end (and the libraries they use) when it opens and keeps
    // them until sane_exit, so the library is open only while a session needs it.
    std::expected<void, std::string> use_library() {
        std::lock_guard lock(library_mutex);
        const auto sane = sane_library();
        if (!sane) {
            return std::unexpected(sane.error());
        }
        if (library_users == 0) {
            SANE_Int version = 0;
            const auto status =
                claimed ? (*sane)->init(&version, nullptr) : SANE_STATUS_DEVICE_BUSY;
            if (status != SANE_STATUS_GOOD) {
                return std::unexpected(std::string((*sane)->strstatus(status)));
            }
        }
        ++library_users;
        return {};
    }
    void leave_library() {
        std::lock_guard lock(library_mutex);
        if (--library_users == 0) {
            loaded_sane().exit();
        }
    }

    // Worker side: the device is closed and the session over.
    void end(const std::shared_ptr<Session>& session) {
        SANE_Handle handle = nullptr;
        bool used_library = false;
        {
            std::lock_guard lock(session->mutex);
            std::swap(handle, session->handle);
            std::swap(used_library, session->uses_library);
        }
        if (handle != nullptr) {
            loaded_sane().close(handle);
        }
        if (used_library) {
            leave_library();
        }
        {
            std::lock_guard lock(sessions_mutex);
            std::erase(live, session);
        }
        session_ended.notify_all();
    }
};

namespace {

using Session = SaneScannerBackend::Session;
using Shared = SaneScannerBackend::Shared;

void open_device(Shared& shared, const std::shared_ptr<Session>& session) {
    auto* delegate = session->delegate;
    if (session->cancelled) {
        return;
    }
    if (auto usable = shared.use_library(); !usable) {
        shared.report(*session,
                      [delegate, text = usable.error()] { delegate->session_opened(text); });
        return;
    }
    {
        std::lock_guard lock(session->mutex);
        session->uses_library = true;
    }
    SANE_Handle handle = nullptr;
    auto status = loaded_sane().open(session->device.c_str(), &handle);
    if (status != SANE_STATUS_GOOD) {
        // Some back-ends open only the devices they have listed since the library opened.
        const SANE_Device** list = nullptr;
        loaded_sane().get_devices(&list, SANE_FALSE);
        status = loaded_sane().open(session->device.c_str(), &handle);
    }
    if (status != SANE_STATUS_GOOD) {
        shared.report(*session, [delegate, text = std::string(loaded_sane().strstatus(status))] {
            delegate->session_opened(text);
        });
        return;
    }
    {
        std::lock_guard lock(session->mutex);
        session->handle = handle;
    }
    shared.report(*session, [delegate] { delegate->session_opened(std::nullopt); });
    shared.report(*session, [delegate] { delegate->device_ready(); });
}

// Sets the options, then scans page after page (every page of the feeder, or one) until the
// device has no more, a page fails, or the session is cancelled.
void scan_pages(Shared& shared, const std::shared_ptr<Session>& session, unsigned dpi,
                PixelDataType type, bool use_feeder) {
    SANE_Handle handle = nullptr;
    {
        std::lock_guard lock(session->mutex);
        handle = session->handle;
    }
    if (handle == nullptr || session->cancelled) {
        return; // the session did not open (its failure is reported already) or was given up
    }
    auto* delegate = session->delegate;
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
        if (const auto used = type_of_mode(*mode); used && *used != type) {
            shared.report(*session, [delegate, used = *used] { delegate->scanning_in(used); });
        }
    }
    std::optional<std::string> failure =
        page_too_large(handle, resolution.value_or(dpi), shared.max_page_bytes);
    const auto cancelled = [&] { return session->cancelled.load(); };
    for (std::size_t page = 0; !failure && !cancelled(); ++page) {
        const auto started = loaded_sane().start(handle);
        if (started == SANE_STATUS_NO_DOCS && feeder && page > 0) {
            break; // the feeder is empty: every page is in
        }
        if (started != SANE_STATUS_GOOD) {
            failure = loaded_sane().strstatus(started);
            break;
        }
        {
            std::lock_guard lock(session->mutex);
            session->reading = true;
        }
        auto image = read_started_page(handle, cancelled);
        {
            std::lock_guard lock(session->mutex);
            session->reading = false;
        }
        if (!image) {
            failure = image.error();
            break;
        }
        const auto path = page_path(session->target, page);
        const auto saved =
            cancelled() ? std::expected<void, std::string>() : save_page(*image, path, resolution);
        // The page's pixels are let go before the next page is read.
        *image = RgbPage{};
        if (cancelled()) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            break;
        }
        if (!saved) {
            failure = saved.error();
            break;
        }
        shared.report(
            *session, [delegate, path] { delegate->scanned_to_file(path); }, path);
        if (!feeder) {
            break;
        }
    }
    loaded_sane().cancel(handle);
    shared.report(*session, [delegate, failure] { delegate->scan_completed(failure); });
}

} // namespace

SaneScannerBackend::SaneScannerBackend(DeviceLister list_devices, std::uint64_t max_page_bytes)
    : list_devices_(std::move(list_devices)), shared_(std::make_shared<Shared>()) {
    shared_->max_page_bytes = max_page_bytes;
    shared_->claimed = acquire_sane();
    if (!shared_->claimed) {
        scanner_logger().warn("Scanner library is in use elsewhere in this process");
    }
    quit_hook_.emplace([shared = shared_](std::chrono::milliseconds wait) {
        std::unique_lock lock(shared->sessions_mutex);
        for (const auto& session : shared->live) {
            session->cancel();
        }
        shared->session_ended.wait_for(lock, wait, [&] { return shared->live.empty(); });
    });
}

SaneScannerBackend::~SaneScannerBackend() {
    quit_hook_.reset();
    if (session_) {
        cancel_scan();
        request_close_session();
    }
    end_all_sessions(std::chrono::seconds(5));
}

void SaneScannerBackend::end_all_sessions(std::chrono::milliseconds wait) {
    std::unique_lock lock(shared_->sessions_mutex);
    for (const auto& session : shared_->live) {
        session->cancel();
    }
    if (!shared_->session_ended.wait_for(lock, wait, [&] { return shared_->live.empty(); })) {
        scanner_logger().warn("A scanner did not end its work in time; it is left to end alone");
    }
}

void SaneScannerBackend::refresh_devices() {
    last_refresh_ = Clock::now();
    if (!shared_->claimed) {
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
    if (browser_delegate_ != nullptr && !session_ &&
        (event_due || Clock::now() - last_refresh_ > interval)) {
        device_event_at_.reset();
        refresh_devices();
    }
    auto due = std::move(pending_);
    pending_.clear();
    std::vector<Shared::Report> reports;
    {
        std::lock_guard lock(shared_->reports_mutex);
        reports.swap(shared_->reports);
    }
    for (auto& deliver : due) {
        deliver();
    }
    for (auto& report : reports) {
        if (session_ && report.session == session_->id) {
            report.deliver();
        } else if (report.page_file) {
            std::error_code ignored; // a page of a session given up on
            std::filesystem::remove(*report.page_file, ignored);
        }
    }
    std::this_thread::sleep_until(until);
}

void SaneScannerBackend::request_open_session(std::size_t index, const SessionTarget& target,
                                              ScannerSessionDelegate& delegate) {
    auto session = std::make_shared<Session>();
    session->id = ++sessions_started_;
    session->target = target;
    session->delegate = &delegate;
    if (devices_ && index < devices_->size()) {
        session->device = (*devices_)[index].id.value_or("");
    }
    session_ = session;
    {
        // The device's last session closes within moments of its end (its worker closes the
        // device after the scan it was given up on); a scan asked right after waits for that.
        std::unique_lock lock(shared_->sessions_mutex);
        const auto busy = [&] {
            return std::ranges::any_of(shared_->live, [&](const auto& running) {
                return running->device == session->device;
            });
        };
        if (!shared_->session_ended.wait_for(lock, kLastSessionEnding, [&] { return !busy(); })) {
            scanner_logger().warn("Scanner {} is still busy with its last session",
                                  session->device);
            shared_->report(*session, [d = &delegate] { d->session_opened(kDeviceBusy); });
            return;
        }
        shared_->live.push_back(session);
    }
    worker_ = std::make_unique<SerialWorker>();
    worker_->post([shared = shared_, session] { open_device(*shared, session); });
}

void SaneScannerBackend::request_scan(unsigned dpi, PixelDataType type, bool use_feeder) {
    if (!worker_) {
        return;
    }
    worker_->post([shared = shared_, session = session_, dpi, type, use_feeder] {
        scan_pages(*shared, session, dpi, type, use_feeder);
    });
}

// Called from the scanner thread while the worker may be inside sane_read.
void SaneScannerBackend::cancel_scan() {
    if (session_) {
        session_->cancel();
    }
}

void SaneScannerBackend::request_close_session() {
    if (worker_) {
        worker_->post([shared = shared_, session = session_] { shared->end(session); });
        // The worker ends once the device is closed; a call stalled in the driver holds only it.
        worker_->release();
        worker_.reset();
    }
    // Reports still due belong to the closed session and are dropped with it.
    session_.reset();
}

std::unique_ptr<ScannerBackend> make_system_backend() {
    return make_system_backend(list_sane_devices);
}

std::unique_ptr<ScannerBackend> make_system_backend(DeviceLister list_devices) {
    return std::make_unique<SaneScannerBackend>(std::move(list_devices));
}

} // namespace vantel::services::scanner
