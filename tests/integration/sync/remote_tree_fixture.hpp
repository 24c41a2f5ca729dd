#pragma once

#include "integration/sync/local_sync_fixture.hpp"

#include <fstream>
#include <sstream>

#include "services/api_records.hpp"
#include "sync/apply_changes.hpp"
#include "sync/build_from_snapshot.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::sync::testing {

// The local-sync fixture with a pass context on its Drive folder and the records a response
// carries. The watcher runs on the same registry, so the engine's own writes would show as
// queued echoes.
class RemoteTreeTest : public LocalSyncTest {
protected:
    FolderStructure ctx() { return FolderStructure{drive, db, &registry}; }

    static services::RemoteFolder folder(std::string id, std::string name,
                                         std::optional<std::string> parent = std::nullopt,
                                         std::optional<std::string> contact = std::nullopt,
                                         std::optional<std::string> company = std::nullopt) {
        services::RemoteFolder f;
        f.id = std::move(id);
        f.name = std::move(name);
        f.parent_id = std::move(parent);
        f.account = "acc";
        f.contact = std::move(contact);
        f.company = std::move(company);
        f.updated_at = "2026-01-01T00:00:00.000Z";
        return f;
    }

    static services::RemoteFile file(std::string id, std::string name,
                                     std::optional<std::string> folder_id = std::nullopt,
                                     std::optional<std::string> contact = std::nullopt,
                                     std::optional<std::string> company = std::nullopt) {
        services::RemoteFile f;
        f.id = std::move(id);
        f.name = std::move(name);
        f.folder_id = std::move(folder_id);
        f.account = "acc";
        f.contact = std::move(contact);
        f.company = std::move(company);
        f.size = 5;
        f.updated_at = "2026-01-01T00:00:00.000Z";
        return f;
    }

    template <class T> static T deleted(T item) {
        item.is_deleted = true;
        return item;
    }

    static services::RemoteContact contact(std::string id, std::string first, std::string last,
                                           std::optional<std::string> type = std::nullopt,
                                           std::optional<std::string> business = std::nullopt) {
        return services::RemoteContact{std::move(id), std::move(first), std::move(last),
                                       std::move(business), std::move(type)};
    }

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
