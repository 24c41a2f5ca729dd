#pragma once

#include <filesystem>
#include <fstream>

#include "database/connection.hpp"
#include "lib/app_state.hpp"
#include "sync/engine/sync_engine.hpp"

namespace vantel::commands::testing {

// A file waiting for the user's answer to a conflict: "General/report.pdf" in `drive` holding a
// local edit, its row (id "f1") marked "conflict", and the engine's pending conflict for it.
inline void seed_conflict(lib::AppState& state, const std::filesystem::path& drive) {
    std::filesystem::create_directories(drive / "General");
    std::ofstream(drive / "General" / "report.pdf") << "local edit";
    database::SyncStateRecord row;
    row.id = "f1";
    row.type = "file";
    row.account_id = "acc";
    row.name = "report.pdf";
    row.local_path = "General/report.pdf";
    row.is_downloaded = true;
    row.sync_status = "conflict";
    ASSERT_TRUE(state.db->upsert_sync_state(row));
    sync::PendingConflict conflict;
    conflict.file_id = "f1";
    conflict.file_name = "report.pdf";
    conflict.local_path = "General/report.pdf";
    conflict.remote_modified_at = "2026-12-16T08:00:00Z";
    state.sync_engine->add_pending_conflicts({conflict});
}

} // namespace vantel::commands::testing
