#pragma once

// One sync cycle, run only by SyncEngine::run_sync while the run holds its maintenance guard:
// pull (snapshot or the changes since the last sync), decide conflicts, apply the pulled tree,
// download the files missing on disk, drop folder creations the service already has, push the
// change queue, push edited files, store the sync position. Each step lives in its own file.

#include <expected>

#include "sync/engine/sync_engine.hpp"

namespace vantel::sync {

std::expected<SyncSummary, SyncError> sync_cycle(SyncEngine& engine);

} // namespace vantel::sync
