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

#include "services/scanner/scanner_log.hpp"

namespace vantel::services::scanner {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRediscoveryInterval = std::chrono::seconds(30);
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

std::optional<SANE_Int> find_option(SANE_Handle handle, std::string_view name) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle, i);
        if (option == nullptr) {
            return std::nullopt;
        }
        if (option->name != nullptr && name == option->name) {
            return i;
        }
    }
}

void set_resolution(SANE_Handle handle, unsigned dpi) {
    const auto index = find_option(handle, "resolution");
    if (!index) {
        return;
    }
    const auto* option = sane_get_option_descriptor(handle, *index);
    SANE_Word value = option->type == SANE_TYPE_FIXED ? SANE_FIX(static_cast<double>(dpi))
                                                      : static_cast<SANE_Word>(dpi);
    sane_control_option(handle, *index, SANE_ACTION_SET_VALUE, &value, nullptr);
}

void set_mode(SANE_Handle handle, PixelDataType type) {
    const auto index = find_option(handle, "mode");
    if (!index) {
        return;
    }
    const auto* option = sane_get_option_descriptor(handle, *index);
    const char* wanted = type == PixelDataType::BlackWhite ? SANE_VALUE_SCAN_MODE_LINEART
                         : type == PixelDataType::Grey     ? SANE_VALUE_SCAN_MODE_GRAY
                                                           : SANE_VALUE_SCAN_MODE_COLOR;
    std::vector<char> value(static_cast<std::size_t>(std::max<SANE_Int>(option->size, 64)), 0);
    std::strncpy(value.data(), wanted, value.size() - 1);
    sane_control_option(handle, *index, SANE_ACTION_SET_VALUE, value.data(), nullptr);
}

// Reads one single-frame page (grey or RGB, 1, 8 or 16 bits) into an RGB pixbuf.
std::expected<GdkPixbuf*, std::string> read_page(SANE_Handle handle) {
    if (auto status = sane_start(handle); status != SANE_STATUS_GOOD) {
        return std::unexpected(std::string(sane_strstatus(status)));
    }
    SANE_Parameters params{};
    if (auto status = sane_get_parameters(handle, &params); status != SANE_STATUS_GOOD) {
        return std::unexpected(std::string(sane_strstatus(status)));
    }
    if (params.format != SANE_FRAME_GRAY && params.format != SANE_FRAME_RGB) {
        return std::unexpected(std::string("Unsupported scan frame format"));
    }
    std::vector<unsigned char> data;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        SANE_Int length = 0;
        const auto status =
            sane_read(handle, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length);
        if (status == SANE_STATUS_EOF) {
            break;
        }
        if (status != SANE_STATUS_GOOD) {
            return std::unexpected(std::string(sane_strstatus(status)));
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

} // namespace

SaneScannerBackend::SaneScannerBackend(DeviceLister list_devices)
    : list_devices_(std::move(list_devices)) {
    claimed_ = acquire_sane();
    if (!claimed_) {
        scanner_logger().warn("Scanner library is in use elsewhere in this process");
    }
}

SaneScannerBackend::~SaneScannerBackend() {
    if (handle_ != nullptr) {
        sane_close(static_cast<SANE_Handle>(handle_));
    }
    if (initialised_) {
        sane_exit();
    }
    if (claimed_) {
        release_sane();
    }
}

// SANE loads every configured back-end (and the libraries they use) when it lists devices and
// keeps them until sane_exit, so the library is open only while a session needs it.
bool SaneScannerBackend::open_library() {
    if (!initialised_ && claimed_) {
        SANE_Int version = 0;
        initialised_ = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }
    return initialised_;
}

void SaneScannerBackend::close_library_when_idle() {
    if (initialised_ && handle_ == nullptr) {
        sane_exit();
        initialised_ = false;
    }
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
    // Discovery goes on between sessions; SANE has no notifications, so it is polled.
    if (browser_delegate_ != nullptr && handle_ == nullptr &&
        Clock::now() - last_refresh_ > kRediscoveryInterval) {
        refresh_devices();
    }
    auto due = std::move(pending_);
    pending_.clear();
    for (auto& deliver : due) {
        deliver();
    }
    std::this_thread::sleep_until(until);
}

void SaneScannerBackend::request_open_session(std::size_t index, const SessionTarget& target,
                                              ScannerSessionDelegate& delegate) {
    target_ = target;
    session_delegate_ = &delegate;
    const auto id = devices_ && index < devices_->size() ? (*devices_)[index].id : std::nullopt;
    SANE_Handle handle = nullptr;
    auto status = SANE_STATUS_INVAL;
    if (open_library()) {
        status = sane_open(id.value_or("").c_str(), &handle);
        if (status != SANE_STATUS_GOOD) {
            // Some back-ends open only the devices they have listed since the library opened.
            const SANE_Device** list = nullptr;
            sane_get_devices(&list, SANE_FALSE);
            status = sane_open(id.value_or("").c_str(), &handle);
        }
    }
    if (status != SANE_STATUS_GOOD) {
        close_library_when_idle();
        pending_.push_back([&delegate, text = std::string(sane_strstatus(status))] {
            delegate.session_opened(text);
        });
        return;
    }
    handle_ = handle;
    pending_.push_back([&delegate] { delegate.session_opened(std::nullopt); });
    pending_.push_back([&delegate] { delegate.device_ready(); });
}

void SaneScannerBackend::request_scan(unsigned dpi, PixelDataType type) {
    auto* delegate = session_delegate_;
    auto* handle = static_cast<SANE_Handle>(handle_);
    if (handle == nullptr || delegate == nullptr) {
        return;
    }
    set_resolution(handle, dpi);
    set_mode(handle, type);
    auto page = read_page(handle);
    sane_cancel(handle);
    if (!page) {
        pending_.push_back([delegate, text = page.error()] { delegate->scan_completed(text); });
        return;
    }
    const auto path = (target_.downloads_dir / (target_.document_name + ".png")).string();
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(*page, path.c_str(), "png", &error, nullptr) != FALSE;
    g_object_unref(*page);
    if (!saved) {
        std::string text = error != nullptr ? error->message : "Failed to write the scan";
        g_clear_error(&error);
        pending_.push_back([delegate, text] { delegate->scan_completed(text); });
        return;
    }
    pending_.push_back([delegate, path] { delegate->scanned_to_file(path); });
    pending_.push_back([delegate] { delegate->scan_completed(std::nullopt); });
}

void SaneScannerBackend::cancel_scan() {
    if (handle_ != nullptr) {
        sane_cancel(static_cast<SANE_Handle>(handle_));
    }
}

void SaneScannerBackend::request_close_session() {
    if (handle_ != nullptr) {
        sane_close(static_cast<SANE_Handle>(handle_));
        handle_ = nullptr;
    }
    close_library_when_idle();
    session_delegate_ = nullptr;
    // Reports still due belong to the closed session and are dropped with it.
    pending_.clear();
}

std::unique_ptr<ScannerBackend> make_system_backend() {
    return make_system_backend(list_sane_devices);
}

std::unique_ptr<ScannerBackend> make_system_backend(DeviceLister list_devices) {
    return std::make_unique<SaneScannerBackend>(std::move(list_devices));
}

} // namespace vantel::services::scanner
