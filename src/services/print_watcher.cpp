/*
 * Watches a folder through inotify on a detached thread and announces new PDFs once their size has
 * settled. `start` puts the descriptors into a `Watch` shared with the thread and hands the thread
 * a `WatchLoop`; a request to end travels back through the flags and eventfd of that `Watch`. In
 * the loop, an event creates or updates a `PendingPdf`, its due time limits the next poll, and
 * `check_due` turns it into a `DetectedPdf` for the ledger and the channel. Ending never joins the
 * thread, which drains its closed files alone and then closes the channel.
 */
#include "services/print_watcher.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/log.hpp"
#include "utils/lossy_utf8.hpp"
#include "utils/time_format.hpp"

namespace vantel::services {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::services::print_watcher");
}

// The earliest check after a creation, and the least time the size must hold after the
// writer's close (see the header's timeline).
constexpr milliseconds kCreationDelay{500};
constexpr milliseconds kSteadyWindow{250};

// IN_MOVED_TO is left out, which is why a file renamed into the folder is never seen. IN_ONLYDIR
// makes adding the watch fail when the path is not a directory.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE |
                                     IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// One file taken up at its creation and not yet announced.
struct PendingPdf {
    std::string name;
    std::string path;
    Clock::time_point created;
    bool closed = false;                      // the writer closed it after writing
    std::optional<std::uint64_t> closed_size; // the size seen at the close
    Clock::time_point due{};                  // when closed: the next check
};

} // namespace

// State shared by a `PrintWatcher` and its thread, each holding a `shared_ptr`, so `wake_fd` and
// `folder_fd` stay open until both have let go. `inotify_fd` is not closed with them: the loop
// closes it on ending, and `start` does so when no loop came to run.
struct PrintWatcher::Watch {
    int inotify_fd = -1;
    int watch_descriptor = -1;
    int wake_fd = -1;
    int folder_fd = -1; // the watched folder itself, wherever it is moved
    std::atomic<bool> ending{false};
    std::atomic<bool> unwatch{false};

    ~Watch() {
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
        if (folder_fd >= 0) {
            ::close(folder_fd);
        }
    }

    // Returns without waiting for the thread. `unwatch` is stored before `ending`, since the loop
    // reads it after seeing `ending` and could otherwise miss the request to remove the watch.
    void request_end(bool remove_watch) {
        unwatch.store(remove_watch);
        ending.store(true);
        const std::uint64_t one = 1;
        // The flag alone would not interrupt a poll that has no timeout; this write makes
        // `wake_fd` readable.
        [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
    }
};

namespace {

// The loop of one watcher's thread: reads the folder's events and checks pending files when due.
class WatchLoop {
public:
    WatchLoop(std::shared_ptr<PrintWatcher::Watch> watch, std::string folder,
              std::shared_ptr<DetectedPdfChannel> sender, std::shared_ptr<DetectedPdfLedger> ledger,
              PrintFolderCheck check, PrintWatcherStopped on_stop)
        : watch_(std::move(watch)), folder_(std::move(folder)), sender_(std::move(sender)),
          ledger_(std::move(ledger)), check_(std::move(check)), on_stop_(std::move(on_stop)) {}

    // Each round sleeps until an event, a wake-up or the next due time. Events are taken in before
    // files are checked, so that a write or deletion already queued is known before a file is
    // announced.
    void run() {
        while (!watch_->ending.load()) {
            wait_for_input(next_due());
            if (watch_->ending.load()) {
                break;
            }
            read_events();
            check_due();
        }
        if (watch_->unwatch.load()) {
            ::inotify_rm_watch(watch_->inotify_fd, watch_->watch_descriptor);
        }
        ::close(watch_->inotify_fd);
        // Files their writer has closed are still announced; the others are let go.
        std::erase_if(pending_, [](const PendingPdf& pdf) { return !pdf.closed; });
        draining_ = true;
        while (!pending_.empty()) {
            // The erase above left only closed files and `check_due` never reopens one, so
            // `next_due` has a value to dereference.
            std::this_thread::sleep_until(*next_due());
            check_due();
        }
        sender_->close();
    }

private:
    // Where the watched folder is now: the path of the open folder, else the path watched.
    std::filesystem::path current_place() const {
        std::error_code error;
        // The kernel keeps this link at the folder's present path even after a rename. If the
        // folder could not be opened, the link cannot be read and the original path is used.
        auto place = std::filesystem::read_symlink(
            fmt::format("/proc/self/fd/{}", watch_->folder_fd), error);
        return error ? std::filesystem::path(folder_) : place;
    }

    // False once the folder check refused the folder: the watcher then ends, announcing nothing
    // more and letting waiting files go.
    bool folder_still_usable() {
        if (refused_ || !check_) {
            return !refused_;
        }
        auto reason = check_(current_place());
        if (!reason) {
            return true;
        }
        // A refusal is final. The list is emptied here, so a caller holding an iterator into
        // `pending_` must stop after a false result; setting `ending` makes `run` leave its loop.
        refused_ = true;
        pending_.clear();
        watch_->ending.store(true);
        logger().warn("{}", *reason);
        if (on_stop_) {
            on_stop_(*reason);
        }
        return false;
    }

    std::optional<Clock::time_point> next_due() const {
        std::optional<Clock::time_point> earliest;
        for (const auto& pdf : pending_) {
            if (pdf.closed && (!earliest || pdf.due < *earliest)) {
                earliest = pdf.due;
            }
        }
        return earliest;
    }

    void wait_for_input(std::optional<Clock::time_point> due) {
        std::array<pollfd, 2> fds{{{watch_->inotify_fd, POLLIN, 0}, {watch_->wake_fd, POLLIN, 0}}};
        int timeout = -1;
        if (due) {
            // Rounding up keeps the poll from returning just before the due time: 249.3 ms left
            // becomes 250. A time already past is negative and clamped to 0; a wait cut at 60 s is
            // worked out anew next round.
            const auto left = std::chrono::ceil<milliseconds>(*due - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        ::poll(fds.data(), fds.size(), timeout);
    }

    void read_events() {
        // One read can return several records, each a fixed header plus `len` bytes of name. The
        // alignment lets the bytes be viewed as `inotify_event`; the name is NUL-padded, so its
        // string ends at the first NUL.
        alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
        for (;;) {
            const auto length = ::read(watch_->inotify_fd, buffer.data(), buffer.size());
            if (length <= 0) {
                return; // nothing more for now (non-blocking), or an error: dropped
            }
            for (std::size_t offset = 0; offset < static_cast<std::size_t>(length);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                offset += sizeof(inotify_event) + event->len;
                // A moved folder is put to the check first. Even when it passes, the waiting files
                // are dropped just below, since their stored paths lead to the old place.
                if (event->mask & IN_MOVE_SELF) {
                    if (!folder_still_usable()) {
                        return;
                    }
                }
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    pending_.clear(); // the folder itself is gone: nothing more arrives
                    continue;
                }
                if (event->len == 0) {
                    continue;
                }
                handle(event->mask, std::string(event->name));
            }
        }
    }

    void handle(std::uint32_t mask, const std::string& name) {
        const auto now = Clock::now();
        if (mask & IN_CREATE) {
            const auto path = (std::filesystem::path(folder_) / name).string();
            struct stat info {};
            // Only regular files are taken up (a symbolic link or a FIFO never completes).
            if ((mask & IN_ISDIR) == 0 && is_print_pdf_name(name) &&
                ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                pending_.push_back(
                    PendingPdf{name, utils::lossy_utf8(path), now, false, std::nullopt, now});
            }
            return;
        }
        for (auto& pdf : pending_) {
            if (pdf.name != name) {
                continue;
            }
            if (mask & IN_CLOSE_WRITE) {
                pdf.closed = true;
                pdf.closed_size = regular_file_size(pdf.path);
                // The later of two limits: created at 0 and closed at 300 ms gives max(500, 550),
                // so the check comes at 550 ms. Each further close computes it again and so starts
                // a new steady window.
                pdf.due = std::max(pdf.created + kCreationDelay, now + kSteadyWindow);
            } else if (mask & IN_MODIFY) {
                pdf.closed = false; // written again: wait for the next close
            }
        }
        if (mask & (IN_DELETE | IN_MOVED_FROM)) {
            std::erase_if(pending_, [&](const PendingPdf& pdf) { return pdf.name == name; });
        }
    }

    // The size of a regular file at `path`; none for anything else (symbolic links included).
    static std::optional<std::uint64_t> regular_file_size(const std::string& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(info.st_size);
    }

    // Settles each file whose time has come in one of three ways: put off for another window,
    // announced, or silently dropped when it is gone, empty or, while draining, still changing.
    void check_due() {
        const auto now = Clock::now();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (!it->closed || it->due > now) {
                ++it;
                continue;
            }
            const auto size = regular_file_size(it->path);
            // Closed at 1000 bytes but now 1400: the new size becomes the one to match, 250 ms
            // from now. A size that could not be read at the close differs from any number, so it
            // takes this path too.
            if (size && *size > 0 && size != it->closed_size && !draining_) {
                it->closed_size = size; // still changing: one more window
                it->due = now + kSteadyWindow;
                ++it;
                continue;
            }
            if (size && *size > 0 && size == it->closed_size) {
                if (!folder_still_usable()) {
                    return; // nothing is waiting any more
                }
                DetectedPdf pdf{it->name, it->path, *size,
                                utils::format_rfc3339_offset(std::chrono::system_clock::now())};
                // Recorded before the send, so that a consumer receiving the PDF already finds its
                // size in the ledger.
                if (ledger_) {
                    ledger_->record(pdf);
                }
                sender_->send(std::move(pdf)); // a closed channel drops it
            }
            it = pending_.erase(it);
        }
    }

    std::shared_ptr<PrintWatcher::Watch> watch_;
    std::string folder_;
    std::shared_ptr<DetectedPdfChannel> sender_;
    std::shared_ptr<DetectedPdfLedger> ledger_;
    PrintFolderCheck check_;
    PrintWatcherStopped on_stop_;
    std::vector<PendingPdf> pending_;
    bool refused_ = false;  // the folder check refused the folder
    bool draining_ = false; // stopped: no more events, so a file still changing is let go
};

} // namespace

nlohmann::ordered_json to_json(const DetectedPdf& pdf) {
    nlohmann::ordered_json json;
    json["name"] = pdf.name;
    json["path"] = pdf.path;
    json["size"] = pdf.size;
    json["detectedAt"] = pdf.detected_at;
    return json;
}

void emit_print_pdf_detected(runtime::EventSink& events, const DetectedPdf& pdf) {
    events.emit("print_pdf_detected", to_json(pdf));
}

void emit_print_watcher_stopped(runtime::EventSink& events, const std::string& reason) {
    events.emit("print_watcher_stopped", nlohmann::ordered_json(reason));
}

std::shared_ptr<DetectedPdfChannel> print_event_channel() {
    return DetectedPdfChannel::bounded(kDetectedPdfCapacity);
}

bool is_print_pdf_name(std::string_view name) {
    if (name.empty() || name.front() == '.' ||
        !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        return false;
    }
    // The view below points into this buffer, so the suffix is tested before `g_free`.
    // "Report.PDF" becomes "report.pdf" and passes.
    gchar* lower = g_utf8_strdown(name.data(), static_cast<gssize>(name.size()));
    const std::string_view lowered(lower);
    const bool pdf = lowered.size() > 4 && lowered.ends_with(".pdf");
    g_free(lower);
    return pdf;
}

void DetectedPdfLedger::record(const DetectedPdf& pdf) {
    std::lock_guard lock(mutex_);
    sizes_[pdf.path] = pdf.size;
}

std::optional<std::uint64_t> DetectedPdfLedger::announced_size(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = sizes_.find(path);
    return it == sizes_.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
}

// Erasing a path that was never recorded does nothing.
void DetectedPdfLedger::forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    sizes_.erase(path);
}

PrintWatcher::PrintWatcher(std::string folder_path, std::shared_ptr<DetectedPdfLedger> ledger)
    : folder_path_(std::move(folder_path)), ledger_(std::move(ledger)) {}

PrintWatcher::PrintWatcher(PrintWatcher&&) noexcept = default;

// `start` copies both into the loop, so a later change takes effect at the next start. The copies
// can still be called while the thread drains after this object is gone, so they must not depend
// on its lifetime.
void PrintWatcher::set_folder_check(PrintFolderCheck check, PrintWatcherStopped on_stop) {
    check_ = std::move(check);
    on_stop_ = std::move(on_stop);
}

PrintWatcher& PrintWatcher::operator=(PrintWatcher&& other) noexcept {
    if (this != &other) {
        if (watch_) {
            watch_->request_end(false);
        }
        folder_path_ = std::move(other.folder_path_);
        ledger_ = std::move(other.ledger_);
        check_ = std::move(other.check_);
        on_stop_ = std::move(other.on_stop_);
        watch_ = std::move(other.watch_);
    }
    return *this;
}

PrintWatcher::~PrintWatcher() {
    if (watch_) {
        watch_->request_end(false);
    }
}

std::expected<void, std::string> PrintWatcher::start(std::shared_ptr<DetectedPdfChannel> sender) {
    // Failures go through here because a consumer waiting on the channel would otherwise wait for
    // a thread that never started.
    const auto refuse = [&](std::string text) {
        sender->close();
        return std::unexpected(std::move(text));
    };
    std::error_code error;
    // A plain file at this path passes the test and is refused later, when the watch is added with
    // IN_ONLYDIR.
    if (!std::filesystem::exists(folder_path_, error)) {
        std::filesystem::create_directories(folder_path_, error);
        if (error) {
            return refuse(fmt::format("Failed to create print folder: {}", error.message()));
        }
    }
    auto watch = std::make_shared<Watch>();
    watch->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->inotify_fd < 0) {
        return refuse(fmt::format("Failed to initialize print watcher: {}", errno_text(errno)));
    }
    watch->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watch->wake_fd < 0) {
        // `close` may change `errno`, so the cause is saved before the clean-up.
        const int saved = errno;
        ::close(watch->inotify_fd);
        return refuse(fmt::format("Failed to initialize print watcher: {}", errno_text(saved)));
    }
    watch->watch_descriptor =
        ::inotify_add_watch(watch->inotify_fd, folder_path_.c_str(), kWatchMask);
    if (watch->watch_descriptor < 0) {
        const int saved = errno;
        ::close(watch->inotify_fd);
        return refuse(fmt::format("Failed to watch print folder: {}", errno_text(saved)));
    }
    watch->folder_fd = ::open(folder_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    try {
        std::thread([loop = WatchLoop(watch, folder_path_, sender, ledger_, check_,
                                      on_stop_)]() mutable {
            loop.run();
        }).detach();
    } catch (const std::system_error& failure) {
        ::close(watch->inotify_fd);
        return refuse(fmt::format("Failed to initialize print watcher: {}", failure.what()));
    }
    // An earlier loop is ended only once the new one runs, so a failed `start` leaves it working.
    if (watch_) {
        watch_->request_end(false);
    }
    watch_ = std::move(watch);
    logger().info("Print watcher started: {}", folder_path_);
    return {};
}

// The handle is dropped at once, so `running` turns false while the thread may still be draining.
void PrintWatcher::stop() {
    if (watch_) {
        watch_->request_end(true);
        watch_.reset();
    }
    logger().info("Print watcher stopped: {}", folder_path_);
}

} // namespace vantel::services
