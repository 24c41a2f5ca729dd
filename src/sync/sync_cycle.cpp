/*
 * Reports success with all counts zero and leaves the engine untouched.
 */
#include "sync/sync_cycle.hpp"

namespace vantel::sync {

std::expected<SyncSummary, SyncError> sync_cycle(SyncEngine&) {
    return SyncSummary{};
}

} // namespace vantel::sync
