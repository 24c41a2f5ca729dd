#pragma once

// What the application ends before its process is replaced by a new one (the restart after an
// update installed), as on quitting: the file locks it holds on the service are released, so
// colleagues need not wait for them to expire, and the local watcher and the sync scheduler
// stop, so no new work starts in the old process.

#include <memory>

namespace vantel::lib {

struct AppState;

// Does nothing without a state (set-up has not run). Never fails; failures are logged.
void shut_down_before_restart(const std::shared_ptr<AppState>& state);

} // namespace vantel::lib
