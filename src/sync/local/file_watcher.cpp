#include "sync/local/file_watcher.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "sync/drive/path_mapper.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::local_watcher");
}

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

// How long the reader waits after a read before it looks at the queue again.
constexpr int kReadPauseMillis = 1;

// While the Drive folder itself is gone, how often to look whether it is back.
constexpr int kRootReturnPollMillis = 500;

// How long the queue stays quiet before the names of a new folder's scan are
// forgotten.
constexpr int kScanSettleMillis = 100;

// How long an unpaired "moved from" waits for its "moved to" once the queue is
// drained.
constexpr int kMovePairingMillis = 20;

std::string errno_text(int err) {
    if (err == ENOSPC) {
        return "the inotify watch limit is reached (raise "
               "fs.inotify.max_user_watches)";
    }
    if (err == EMFILE) {
        return "the inotify instance limit is reached (raise "
               "fs.inotify.max_user_instances)";
    }
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

bool is_real_directory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A subtree relation on relative paths ("" is the Drive folder).
bool is_same_or_below(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

} // namespace

std::string WatcherError::to_string() const {
    return kind == Kind::Init ? fmt::format("Failed to initialize watcher: {}", detail)
                              : fmt::format("Failed to watch path: {}", detail);
}

struct FileWatcher::State {
    std::string root; // without trailing "/"
    std::shared_ptr<WatchChannel> channel;
    int inotify_fd = -1;
    int wake_fd = -1;
    // The kernel's queue is emptied into memory by a reader thread of its own, so
    // a burst larger than the kernel's queue (16,384 events by default) does not
    // overflow while events wait for the receiver; `data_fd` tells the handling
    // thread that events are waiting.
    int data_fd = -1;
    // What the reader has read and the handling thread has not taken yet. The two
    // buffers change places at each take, so a steady stream of events allocates
    // nothing.
    std::mutex pending_mutex;
    std::vector<char> pending;
    std::vector<char> taken;
    std::atomic<bool> reader_failed{false};
    std::jthread reader;
    std::stop_token stop;

    std::unordered_map<int, std::string> dirs; // watch descriptor -> relative folder
    // The Drive folder was deleted or moved away: nothing is watched until it is
    // back.
    bool root_lost = false;
    std::atomic<bool> watching{true};
    // Names a scan of a new folder reported, per watch: a creation event for one
    // of them that the kernel queued before the scan ran is the same creation and
    // is not reported twice. Cleared whenever the kernel queue has been drained.
    std::unordered_map<int, std::unordered_set<std::string>> scanned;

    struct HeldMove {
        std::uint32_t cookie;
        std::string rel;
        bool is_dir;
    };
    std::optional<HeldMove> held;
    // The last event sent during the current read of the queue: a change reported
    // right after the creation (or change) of the same path says nothing new and
    // is not sent again.
    std::optional<std::pair<std::string, WatchEventKind>> last_sent;

    ~State() {
        if (inotify_fd >= 0) {
            ::close(inotify_fd);
        }
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
        if (data_fd >= 0) {
            ::close(data_fd);
        }
    }

    std::string full(std::string_view rel) const { return join_path(root, rel); }

    void emit(std::string_view rel, WatchEventKind kind,
              std::optional<std::string> moved_from = std::nullopt) {
        if (kind == WatchEventKind::Modified && last_sent && last_sent->first == rel &&
            last_sent->second != WatchEventKind::Removed) {
            return;
        }
        last_sent.emplace(std::string(rel), kind);
        auto event = filter_watch_event(root, full(rel), kind);
        if (!event) {
            return;
        }
        event->moved_from = std::move(moved_from);
        // A closed channel drops the event; a stop ends the wait.
        (void)channel->send(std::move(*event), stop);
    }

    // Adds a watch on one folder; returns the errno on failure.
    int add_watch(const std::string& rel, int* wd_out = nullptr) {
        const int wd = inotify_add_watch(inotify_fd, full(rel).c_str(), kWatchMask);
        if (wd < 0) {
            return errno;
        }
        dirs[wd] = rel;
        if (wd_out) {
            *wd_out = wd;
        }
        return 0;
    }

    // Watches a folder and every folder below it (hidden ones excepted). With
    // `report`, each entry found is reported as created. A folder below that
    // cannot be watched is logged by name and skipped; the error returned is that
    // of the Drive folder itself, or the watch limit (which stops the walk).
    int add_tree(const std::string& rel, bool report) {
        int wd = -1;
        int first_error = add_watch(rel, &wd);
        if (first_error != 0) {
            if (!rel.empty()) {
                logger().error("Cannot watch {}: {}", full(rel), errno_text(first_error));
                if (first_error != ENOSPC) {
                    return 0;
                }
            }
            return first_error;
        }
        DIR* dir = ::opendir(full(rel).c_str());
        if (dir == nullptr) {
            return 0;
        }
        std::vector<std::pair<std::string, bool>> entries;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string child = rel.empty() ? name : rel + "/" + name;
            bool is_dir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                is_dir = is_real_directory(full(child));
            }
            entries.emplace_back(child, is_dir);
            if (report) {
                scanned[wd].insert(name);
            }
        }
        ::closedir(dir);
        for (const auto& [child, is_dir] : entries) {
            if (report) {
                emit(child, WatchEventKind::Created);
            }
            if (is_dir && !last_component(child).starts_with('.')) {
                if (const int err = add_tree(child, report); err != 0) {
                    return err; // the watch limit: nothing further can be watched
                }
            }
        }
        return first_error;
    }

    // Forgets the watches of a folder that left the watched tree.
    void drop_tree(const std::string& rel) {
        for (auto it = dirs.begin(); it != dirs.end();) {
            if (is_same_or_below(it->second, rel)) {
                inotify_rm_watch(inotify_fd, it->first);
                scanned.erase(it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A folder moved inside the tree keeps its watches; only their paths change.
    void rename_tree(const std::string& from, const std::string& to) {
        for (auto& [wd, rel] : dirs) {
            if (is_same_or_below(rel, from)) {
                rel = to + rel.substr(from.size());
            }
        }
    }

    void release_held() {
        if (!held) {
            return;
        }
        auto move = std::move(*held);
        held.reset();
        emit(move.rel, WatchEventKind::Removed);
        if (move.is_dir) {
            drop_tree(move.rel);
        }
    }

    void rescan() {
        release_held();
        logger().warn("File watcher queue overflowed; rescanning {}", root);
        scanned.clear();
        (void)add_tree("", false);
        (void)channel->send(WatchEvent{root, ".", WatchEventKind::Rescan}, stop);
    }

    bool is_watched(const std::string& rel) const {
        return std::any_of(dirs.begin(), dirs.end(),
                           [&](const auto& entry) { return entry.second == rel; });
    }

    // The Drive folder itself was deleted or moved away: its watches are
    // worthless now.
    void lose_root() {
        release_held();
        for (const auto& [wd, rel] : dirs) {
            inotify_rm_watch(inotify_fd, wd);
        }
        dirs.clear();
        scanned.clear();
        root_lost = true;
        watching = false;
        logger().warn("The Drive folder {} went away; watching again when it is back", root);
        // The receiver looks for itself: a folder gone is not a delete of what it held.
        (void)channel->send(WatchEvent{root, ".", WatchEventKind::Rescan}, stop);
    }

    // Looks whether the Drive folder is back; then watches it again and has it
    // compared with the store.
    void try_rearm() {
        if (!is_real_directory(root)) {
            return;
        }
        if (const int err = add_tree("", false); err != 0) {
            logger().error("Cannot watch {}: {}", root, errno_text(err));
            return;
        }
        root_lost = false;
        watching = true;
        logger().info("The Drive folder {} is back; watching it again", root);
        (void)channel->send(WatchEvent{root, ".", WatchEventKind::Rescan}, stop);
    }

    void handle(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            rescan();
            return;
        }
        const auto dir_it = dirs.find(ev.wd);
        if (dir_it != dirs.end() && dir_it->second.empty() &&
            (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
            lose_root();
            return;
        }
        if (ev.mask & IN_IGNORED) {
            if (dir_it != dirs.end()) {
                scanned.erase(ev.wd);
                dirs.erase(dir_it);
            }
            return;
        }
        if (dir_it == dirs.end() || ev.len == 0) {
            return; // events of the watched folder itself (deleted or moved away)
        }
        const std::string name = ev.name;
        const std::string rel = dir_it->second.empty() ? name : dir_it->second + "/" + name;
        const bool is_dir = (ev.mask & IN_ISDIR) != 0;

        if (held && !((ev.mask & IN_MOVED_TO) && ev.cookie == held->cookie)) {
            release_held();
        }

        if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
            if (auto seen = scanned.find(ev.wd);
                seen != scanned.end() && seen->second.erase(name)) {
                return; // already reported by the scan of this new folder
            }
        }
        if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
            if (auto seen = scanned.find(ev.wd); seen != scanned.end()) {
                seen->second.erase(name);
            }
        }

        if (ev.mask & IN_MOVED_FROM) {
            held = HeldMove{ev.cookie, rel, is_dir};
        } else if (ev.mask & IN_MOVED_TO) {
            if (held) { // the same rename: old path removed, new path created
                const auto from = std::move(*held);
                held.reset();
                emit(from.rel, WatchEventKind::Removed);
                emit(rel, WatchEventKind::Created, from.rel);
                if (is_dir) {
                    // A folder that was not watched (its old name was hidden) is watched
                    // now, and its content reported.
                    const bool was_watched = is_watched(from.rel);
                    rename_tree(from.rel, rel);
                    // A folder moved to another parent has its content reported, so that
                    // what it holds is uploaded under its new place; a rename in place is
                    // not.
                    if (!was_watched || parent_key(from.rel) != parent_key(rel)) {
                        (void)add_tree(rel, true);
                    }
                }
            } else {
                emit(rel, WatchEventKind::Created);
                if (is_dir) {
                    (void)add_tree(rel, true); // moved in from outside, with its content
                }
            }
        } else if (ev.mask & IN_CREATE) {
            emit(rel, WatchEventKind::Created);
            if (is_dir && !name.starts_with('.')) {
                (void)add_tree(rel, true);
            }
        } else if (ev.mask & IN_DELETE) {
            emit(rel, WatchEventKind::Removed);
        } else if (ev.mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
            emit(rel, WatchEventKind::Modified);
        }
    }

    // The reader thread: moves whatever the kernel has queued into memory as soon
    // as it is there.
    void read_loop(std::stop_token token) {
        constexpr std::size_t kReadSize = 64 * 1024;
        // The handling thread is told at least this often during a long burst.
        constexpr std::size_t kReadLimit = 4 * 1024 * 1024;
        std::vector<char> buffer(kReadSize);
        pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        while (!token.stop_requested()) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                logger().error("File watcher poll failed: {}", errno_text(errno));
                break;
            }
            if (token.stop_requested() || (fds[1].revents & POLLIN)) {
                break;
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                logger().error("File watcher descriptor failed for {}", root);
                break;
            }
            bool failed = false;
            for (std::size_t read_now = 0; read_now < kReadLimit;) {
                const ssize_t n = ::read(inotify_fd, buffer.data(), buffer.size());
                if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    if (errno != EAGAIN) {
                        logger().error("File watcher read failed: {}", errno_text(errno));
                        failed = true;
                    }
                    break;
                }
                if (n == 0) {
                    break;
                }
                std::lock_guard lock(pending_mutex);
                pending.insert(pending.end(), buffer.data(), buffer.data() + n);
                read_now += static_cast<std::size_t>(n);
            }
            signal_data();
            if (failed) {
                break;
            }
            // A short pause lets a burst gather, so that it is read (and handled) in
            // large pieces instead of one event per wake; the kernel's queue holds far
            // more than a millisecond of events.
            if (::poll(&fds[1], 1, kReadPauseMillis) > 0) {
                break; // stopping
            }
        }
        reader_failed = true;
        signal_data();
    }

    void signal_data() {
        const std::uint64_t one = 1;
        (void)!::write(data_fd, &one, sizeof one);
    }

    // Handles every event the reader has queued. Returns false once the reader
    // has ended and nothing is left.
    bool drain() {
        // A buffer this large after a burst is not kept for the next one.
        constexpr std::size_t kKeptCapacity = 1024 * 1024;
        std::uint64_t count = 0;
        (void)!::read(data_fd, &count, sizeof count);
        taken.clear();
        if (taken.capacity() > kKeptCapacity) {
            taken.shrink_to_fit();
        }
        {
            std::lock_guard lock(pending_mutex);
            taken.swap(pending);
        }
        // Every event taken was read before any of them is handled: a change reported
        // right after the creation of the same path found nothing the creation's
        // handling will not see.
        last_sent.reset();
        for (std::size_t off = 0; off + sizeof(inotify_event) <= taken.size();) {
            inotify_event header{};
            std::memcpy(&header, taken.data() + off, sizeof header);
            const auto* ev = reinterpret_cast<const inotify_event*>(taken.data() + off);
            handle(*ev);
            off += sizeof(inotify_event) + header.len;
            if (stop.stop_requested()) {
                return true;
            }
        }
        return !(taken.empty() && reader_failed.load());
    }

    void run(std::stop_token token) {
        stop = token;
        pollfd fds[2] = {{data_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        while (!stop.stop_requested()) {
            if (root_lost) {
                try_rearm();
            }
            // Names a new folder's scan reported are forgotten once the queue has
            // been quiet for a moment: by then the kernel's events from before the
            // scan have all arrived.
            const int timeout = held               ? kMovePairingMillis
                                : root_lost        ? kRootReturnPollMillis
                                : !scanned.empty() ? kScanSettleMillis
                                                   : -1;
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                logger().error("File watcher poll failed: {}", errno_text(errno));
                break;
            }
            if (stop.stop_requested() || (fds[1].revents & POLLIN)) {
                break;
            }
            if (ready == 0) {
                release_held(); // moved out of the watched folder
                scanned.clear();
                continue;
            }
            if (!drain()) {
                break;
            }
        }
        watching = false;
    }
};

FileWatcher::FileWatcher(std::unique_ptr<State> state)
    : root_(state->root), state_(std::move(state)) {}

FileWatcher::~FileWatcher() {
    stop();
}

const std::string& FileWatcher::root() const {
    return root_;
}

bool FileWatcher::watching() const {
    return state_ && state_->watching.load();
}

std::expected<std::unique_ptr<FileWatcher>, WatcherError>
FileWatcher::start(std::string root, std::shared_ptr<WatchChannel> channel) {
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    auto state = std::make_unique<State>();
    state->root = std::move(root);
    state->channel = std::move(channel);
    state->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotify_fd < 0) {
        return std::unexpected(WatcherError{WatcherError::Kind::Init, errno_text(errno)});
    }
    state->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    state->data_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake_fd < 0 || state->data_fd < 0) {
        return std::unexpected(WatcherError{WatcherError::Kind::Init, errno_text(errno)});
    }
    if (const int err = state->add_tree("", false); err == ENOENT || err == ENOTDIR) {
        // Not there (a disk not mounted, a folder deleted while the app was closed): watched as
        // soon as it is back, as when it goes away while watched.
        state->root_lost = true;
        state->watching = false;
        logger().warn("The Drive folder {} is not there; watching it when it is back", state->root);
    } else if (err != 0) {
        return std::unexpected(WatcherError{
            WatcherError::Kind::Watch,
            err == ENOSPC ? errno_text(err) : fmt::format("{}: {}", state->root, errno_text(err))});
    }
    std::unique_ptr<FileWatcher> watcher(new FileWatcher(std::move(state)));
    State* s = watcher->state_.get();
    s->reader = std::jthread([s](std::stop_token token) { s->read_loop(token); });
    watcher->thread_ = std::jthread([s](std::stop_token token) { s->run(token); });
    return watcher;
}

void FileWatcher::stop() {
    if (!state_) {
        return;
    }
    if (thread_.joinable()) {
        thread_.request_stop();
        state_->reader.request_stop();
        const std::uint64_t one = 1;
        (void)!::write(state_->wake_fd, &one, sizeof one);
        thread_.join();
        state_->reader.join();
    }
    state_->channel->close();
    state_.reset();
}

} // namespace vantel::sync
