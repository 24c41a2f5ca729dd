#pragma once

#include "integration/sync/local_sync_fixture.hpp"

#include <fstream>
#include <sstream>

#include "services/api_records.hpp"
#include "sync/remote/apply_changes.hpp"
#include "sync/remote/build_from_snapshot.hpp"
#include "unit/lib/log_capture.hpp"
#include "unit/sync/remote_records.hpp"

namespace vantel::sync::testing {

// The local-sync fixture with a pass context on its Drive folder and the records a response
// carries. The watcher runs on the same registry, so the engine's own writes would show as
// queued echoes.
class RemoteTreeTest : public LocalSyncTest {
protected:
    FolderStructure ctx() { return FolderStructure{drive, db, &registry}; }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    std::vector<database::ChangeQueueEntry> activity() {
        auto list = db->list_recent_activity(-1);
        return list ? *list : std::vector<database::ChangeQueueEntry>{};
    }

    // Lets every echo window (and the build pause) pass, gives the task time to look again at
    // what it swallowed, then returns what it queued apart from a final marker file.
    std::vector<database::ChangeQueueEntry> queued_after_settling() {
        std::this_thread::sleep_for(300ms);
        clock->advance(11s);
        std::this_thread::sleep_for(1200ms);
        barrier("zz-settled.txt");
        auto rows = pending();
        std::erase_if(
            rows, [&](const auto& e) { return e.local_path == full("General/zz-settled.txt"); });
        return rows;
    }
};

} // namespace vantel::sync::testing
