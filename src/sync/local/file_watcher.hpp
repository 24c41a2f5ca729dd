#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "runtime/channel.hpp"
#include "sync/local/watch_event.hpp"

namespace vantel::sync {

// Why a watcher could not start.
struct WatcherError {
    enum class Kind { Init, Watch } kind;
    std::string detail;

    [[nodiscard]] std::string to_string() const;
};

using WatchChannel = runtime::Channel<WatchEvent>;

// Capacity of the channel between the watcher and the local-change task.
inline constexpr std::size_t kWatchChannelCapacity = 256;

// Watches a folder and everything below it with inotify (one watch per directory). Folders that
// appear later are watched at once and their existing content is reported; a move inside the
// folder is paired by its cookie into a removal of the old path followed by a creation of the
// new one (the creation carries the old path as `moved_from`); a kernel queue overflow is logged
// and answered by re-arming the watches and a Rescan event, and so are the loss of the Drive
// folder itself (deleted or moved away) and its return. A Drive folder that is not there at the
// start is waited for in the same way. A folder below that cannot be watched is logged and
// skipped. Symbolic links are never followed. Events are sent, in order, into the channel
// with a blocking send, so a slow receiver slows the watcher down but loses nothing. Stopping
// (or destroying) the watcher closes the channel.
class FileWatcher {
public:
    static std::expected<std::unique_ptr<FileWatcher>, WatcherError>
    start(std::string root, std::shared_ptr<WatchChannel> channel);

    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;
    ~FileWatcher();

    // Ends the watching thread, releases the watches and closes the channel. Idempotent.
    void stop();

    [[nodiscard]] const std::string& root() const;

    // False while the Drive folder itself is gone (deleted or moved away: the watcher waits for
    // it to come back and then rescans), and once the watching thread has ended.
    [[nodiscard]] bool watching() const;

    struct State;

private:
    explicit FileWatcher(std::unique_ptr<State> state);

    std::string root_;
    std::unique_ptr<State> state_;
    std::jthread thread_;
};

} // namespace vantel::sync
