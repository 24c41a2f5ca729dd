/*
 * Keeps count of the application's own writes so that the file events they cause can be told from
 * the user's. mark and unmark come in pairs around an act; the entry then lives on until its echo
 * window ends and is purged by a later check. The pause is a second, separate counter with its own
 * window and lock, and the two locks are not held together. The free functions and the short form
 * of SelfWriteGuard work on the one global registry.
 */
#include "sync/drive/self_write_registry.hpp"

#include <algorithm>

#include "sync/drive/path_mapper.hpp"

namespace vantel::sync {

// The members are set in declaration order, so `clock_` is ready when the deadline reads it. A
// deadline of now means no pause at the start, as the test is a strict "before".
SelfWriteRegistry::SelfWriteRegistry(std::shared_ptr<const SyncClock> clock)
    : clock_(std::move(clock)), pause_deadline_(clock_->steady_now()) {}

SelfWriteRegistry& SelfWriteRegistry::global() {
    static SelfWriteRegistry* registry = new SelfWriteRegistry(); // never destroyed
    return *registry;
}

std::string SelfWriteRegistry::key(std::string_view path) {
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed; // case counts: "Report.pdf" and "report.pdf" are two files
}

void SelfWriteRegistry::mark(std::string_view path, Act act) {
    if (path.empty()) {
        return;
    }
    auto k = key(path);
    std::lock_guard lock(map_mutex_);
    const auto now = clock_->steady_now();
    // An existing entry is kept, so overlapping marks add up and the path stays marked until each
    // has been undone.
    auto [it, inserted] = entries_.try_emplace(std::move(k), Entry{0, now, false, now});
    it->second.count += 1;
    it->second.deadline = now + kEchoWindow;
    // Once set, this holds for the life of the entry: a later Move mark does not clear it.
    it->second.content = it->second.content || act == Act::Write;
    if (it->second.content) {
        it->second.content_touched = now;
    }
}

void SelfWriteRegistry::unmark(std::string_view path) {
    if (path.empty()) {
        return;
    }
    const auto k = key(path);
    std::lock_guard lock(map_mutex_);
    if (entries_.empty()) {
        return;
    }
    const auto it = entries_.find(k);
    if (it == entries_.end()) {
        return;
    }
    if (it->second.count > 0) {
        it->second.count -= 1;
    }
    const auto now = clock_->steady_now();
    // The window restarts at the end of the write: marked at 0 s and unmarked at 5 s, the path
    // stays marked until 7 s. The entry is not erased here, since the late events still need it.
    it->second.deadline = now + kEchoWindow;
    if (it->second.content) {
        it->second.content_touched = now;
    }
}

bool SelfWriteRegistry::is_self_write(std::string_view path) {
    return pause_active() || is_marked(path);
}

// A positive count keeps an entry alive past its deadline, so a write longer than the window stays
// marked. The pointer is valid only while the caller holds the lock, as a later purge may erase
// the entry.
const SelfWriteRegistry::Entry* SelfWriteRegistry::live_entry(const std::string& k) {
    const auto now = clock_->steady_now();
    std::erase_if(entries_, [now](const auto& item) {
        return item.second.count <= 0 && !(item.second.deadline > now);
    });
    const auto it = entries_.find(k);
    if (it == entries_.end() || !(it->second.count > 0 || now < it->second.deadline)) {
        return nullptr;
    }
    return &it->second;
}

bool SelfWriteRegistry::is_marked(std::string_view path) {
    const auto k = key(path);
    std::lock_guard lock(map_mutex_);
    return live_entry(k) != nullptr;
}

bool SelfWriteRegistry::is_content_written_since(std::string_view path,
                                                 std::chrono::steady_clock::time_point since) {
    const auto k = key(path);
    std::lock_guard lock(map_mutex_);
    const Entry* entry = live_entry(k);
    return entry != nullptr && entry->content &&
           (entry->count > 0 || entry->content_touched >= since);
}

void SelfWriteRegistry::raise_pause() {
    std::lock_guard lock(pause_mutex_);
    pause_count_ += 1;
}

void SelfWriteRegistry::release_pause() {
    std::lock_guard lock(pause_mutex_);
    // The count stops at zero, as the unsigned value would otherwise wrap round and keep the pause
    // on. Each release restarts the window, nested ones too.
    if (pause_count_ != 0) {
        pause_count_ -= 1;
    }
    pause_deadline_ = clock_->steady_now() + kPauseWindow;
}

bool SelfWriteRegistry::pause_active() const {
    std::lock_guard lock(pause_mutex_);
    return pause_count_ != 0 || clock_->steady_now() < pause_deadline_;
}

std::size_t SelfWriteRegistry::entry_count() const {
    std::lock_guard lock(map_mutex_);
    return entries_.size();
}

void mark_self_write(std::string_view path) {
    SelfWriteRegistry::global().mark(path);
}
void unmark_self_write(std::string_view path) {
    SelfWriteRegistry::global().unmark(path);
}
bool is_self_write(std::string_view path) {
    return SelfWriteRegistry::global().is_self_write(path);
}
void raise_self_write_pause() {
    SelfWriteRegistry::global().raise_pause();
}
void release_self_write_pause() {
    SelfWriteRegistry::global().release_pause();
}

SelfWriteGuard::SelfWriteGuard(SelfWriteRegistry& registry, std::string path)
    : registry_(registry), path_(std::move(path)) {
    // Uses the member, because the parameter has been moved from. The registry is held by
    // reference and must outlive the guard.
    registry_.mark(path_);
}

SelfWriteGuard::~SelfWriteGuard() {
    registry_.unmark(path_);
}

} // namespace vantel::sync
