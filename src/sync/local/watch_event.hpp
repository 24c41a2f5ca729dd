#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantel::sync {

enum class WatchEventKind : std::uint8_t {
    Created = 0,
    Modified = 1,
    Removed = 2,
    // The watcher lost events (its kernel queue overflowed) and has re-armed its watches: the
    // receiver compares the whole Drive folder with what it knows. Carries the Drive folder as
    // `path` and "." as `relative_path`.
    Rescan = 3,
};

// One change inside the Drive folder, as handed to the local-change task.
struct WatchEvent {
    std::string path;          // full path, its real bytes (a name need not be valid UTF-8)
    std::string relative_path; // inside the Drive folder, "/"-separated, never empty, UTF-8
                               // (invalid sequences replaced by U+FFFD)
    WatchEventKind kind = WatchEventKind::Modified;
    // On the creation side of a move inside the Drive folder that the kernel paired: the old
    // relative path (its removal was sent just before).
    std::optional<std::string> moved_from = std::nullopt;

    bool operator==(const WatchEvent&) const = default;
};

std::string_view to_string(WatchEventKind kind);

// Turns one reported path into a WatchEvent, or drops it: hidden names (a component beginning
// with "." inside the Drive folder), editors' owner files (a name beginning with "~$"),
// placeholder files ("*.vantel"), "autorun.inf" in any case, paths outside the Drive folder and
// the Drive folder itself.
std::optional<WatchEvent> filter_watch_event(std::string_view drive_path,
                                             std::string_view reported_path, WatchEventKind kind);

} // namespace vantel::sync
