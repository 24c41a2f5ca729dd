/*
 * Guards the pending sign-in pair, the watcher slot and the process-wide registration of AppState,
 * each under its own mutex.
 */
#include "lib/app_state.hpp"

#include <utility>

namespace vantel::lib {

void AppState::store_pending_auth(PendingAuthCallback pair) {
    std::lock_guard lock(pending_auth.mutex);
    pending_auth.value = std::move(pair);
}

std::optional<PendingAuthCallback> AppState::take_pending_auth() {
    std::lock_guard lock(pending_auth.mutex);
    // Empties the slot under the same lock, so of two concurrent callers only one gets the pair; a
    // plain move would leave the optional engaged.
    return std::exchange(pending_auth.value, std::nullopt);
}

DriveWatcherGuard AppState::hold_drive_watcher() {
    return DriveWatcherGuard(std::unique_lock(drive_watcher_slot), drive_watcher);
}

bool StateRegistry::manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(mutex_);
    if (state_) {
        return false;
    }
    state_ = std::move(state);
    return true;
}

std::shared_ptr<AppState> StateRegistry::get() const {
    std::lock_guard lock(mutex_);
    // Null until manage() has stored a state.
    return state_;
}

StateRegistry& state_registry() {
    static StateRegistry registry;
    return registry;
}

std::shared_ptr<AppState> app_state() {
    return state_registry().get();
}

} // namespace vantel::lib
