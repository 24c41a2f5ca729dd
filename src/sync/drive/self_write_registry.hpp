#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sync/sync_clock.hpp"

namespace vantel::sync {

// The record of paths inside the Drive folder that the application itself is writing, so that
// the file events they cause are not taken for the user's changes. Paths are given relative to
// the Drive folder ("Contacts/Ann/a.pdf"). An event for a marked path is suppressed while the
// write is under way and for 2 seconds after the last mark or unmark; a process-wide pause
// suppresses every event while a whole tree is built and for 10 seconds after.
class SelfWriteRegistry {
public:
    // Our write ends (unmark), then the kernel's close and attribute events for it reach the
    // task a few hundred milliseconds later: two seconds cover them without hiding a user's edit
    // for long (the path is looked at again when the window ends).
    static constexpr std::chrono::seconds kEchoWindow{2};
    // A whole tree built from a snapshot writes thousands of entries; their events trail the
    // build by seconds under load, so everything stays swallowed for ten seconds after it, and
    // the Drive folder is compared with the store then.
    static constexpr std::chrono::seconds kPauseWindow{10};

    explicit SelfWriteRegistry(std::shared_ptr<const SyncClock> clock = SyncClock::system());

    // The one registry of the process.
    static SelfWriteRegistry& global();

    // What our act does to a marked path: writes its content (a download, a copy), or only
    // moves it (a folder renamed with everything in it), which leaves its content and time as
    // they were.
    enum class Act { Write, Move };

    void mark(std::string_view path, Act act = Act::Write);
    void unmark(std::string_view path);
    [[nodiscard]] bool is_self_write(std::string_view path);
    // Whether `path` itself is being written or within its echo window, the pause left aside.
    [[nodiscard]] bool is_marked(std::string_view path);
    // Whether `path` is marked, our act wrote its content (not only moved it), and that write
    // was still under way at `since` or ended after it. A watch begun after the write ended
    // never sees its events: what it sees of the path is somebody else's.
    [[nodiscard]] bool is_content_written_since(std::string_view path,
                                                std::chrono::steady_clock::time_point since);

    void raise_pause();
    void release_pause();
    // True while a tree build runs or its settling window lasts.
    [[nodiscard]] bool pause_active() const;

    // The map key of a path: "\" turned into "/"; the case of letters counts.
    static std::string key(std::string_view path);

    // Number of entries in the map (expired ones stay until the next check purges them).
    [[nodiscard]] std::size_t entry_count() const;

private:
    struct Entry {
        std::int32_t count = 0;
        std::chrono::steady_clock::time_point deadline;
        bool content = false; // some mark of the path wrote its content
        std::chrono::steady_clock::time_point content_touched; // last mark or unmark of such a write
    };

    // The live entry of `k`, expired ones purged first; null when there is none. Under the lock.
    const Entry* live_entry(const std::string& k);

    std::shared_ptr<const SyncClock> clock_;

    mutable std::mutex map_mutex_;
    std::unordered_map<std::string, Entry> entries_;

    mutable std::mutex pause_mutex_;
    std::uint32_t pause_count_ = 0;
    std::chrono::steady_clock::time_point pause_deadline_;
};

// The process-wide registry, for the sync cycle, the commands and the folder routines.
void mark_self_write(std::string_view path);
void unmark_self_write(std::string_view path);
bool is_self_write(std::string_view path);
void raise_self_write_pause();
void release_self_write_pause();

// Marks a path for the lifetime of the guard (mark now, unmark on every way out).
class SelfWriteGuard {
public:
    SelfWriteGuard(SelfWriteRegistry& registry, std::string path);
    explicit SelfWriteGuard(std::string path)
        : SelfWriteGuard(SelfWriteRegistry::global(), std::move(path)) {}
    SelfWriteGuard(const SelfWriteGuard&) = delete;
    SelfWriteGuard& operator=(const SelfWriteGuard&) = delete;
    ~SelfWriteGuard();

private:
    SelfWriteRegistry& registry_;
    std::string path_;
};

} // namespace vantel::sync
