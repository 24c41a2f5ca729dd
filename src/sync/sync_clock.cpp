/*
 * Hands every caller the same clock, built on first use.
 */
#include "sync/sync_clock.hpp"

namespace vantel::sync {

std::shared_ptr<const SyncClock> SyncClock::system() {
    static const auto clock = std::make_shared<const SyncClock>();
    return clock;
}

} // namespace vantel::sync
