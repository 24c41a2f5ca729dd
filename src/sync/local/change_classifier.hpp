#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "database/connection.hpp"
#include "sync/drive/self_write_registry.hpp"
#include "sync/local/watch_event.hpp"
#include "sync/sync_clock.hpp"

// What one local file event means for the service: observed once (local_observation), decided
// purely (local_decision) and written in one place (local_change_writer).
namespace vantel::sync {

// Moves a file or folder to the user's trash; the error is a display text.
using TrashFn = std::function<std::expected<void, std::string>(const std::string& path)>;

// The desktop trash through GIO.
std::expected<void, std::string> trash_with_gio(const std::string& path);

// What the classification and the local-change task work with.
struct LocalChangeContext {
    std::shared_ptr<database::Database> db;
    std::string drive_root; // the watched Drive folder
    SelfWriteRegistry* registry = &SelfWriteRegistry::global();
    std::shared_ptr<const SyncClock> clock = SyncClock::system();
    TrashFn trash = trash_with_gio;
};

// Classifies one event on its own and queues what it means (a removal becomes its deletes at
// once: holding it for a rename is the task's); true when at least one change row was written.
// An event for one of our own writes is dropped.
bool queue_change_for_event(LocalChangeContext& ctx, WatchEvent event);

} // namespace vantel::sync
