#include <gtest/gtest.h>

#include "database/engine_writes.hpp"
#include "database/push_results.hpp"
#include "database/sync_writes.hpp"
#include "integration/database/store_fixture.hpp"

namespace vantel::database {
namespace {

using testing::file_row;
using testing::query_number;

class EngineWrites : public testing::StoreTest {
protected:
    void put(SyncStateRecord row) { ASSERT_TRUE(db().upsert_sync_state(row)); }
    SyncStateRecord row(const std::string& id) { return db().get_sync_state(id).value().value(); }
    std::string queued_path(std::int64_t id) {
        const auto pending = db().list_pending_changes().value();
        for (const auto& entry : pending) {
            if (entry.id == id) {
                return entry.local_path.value_or("");
            }
        }
        return "<not pending>";
    }
};

// A download is recorded only over the row it started from: a row the user's edit turned
// "modified" meanwhile keeps its state (and gets no "download" activity).
TEST_F(EngineWrites, ADownloadIsRecordedOnlyOverTheRowItStartedFrom) {
    auto a = file_row("a", "General/a.pdf");
    a.sync_status = "synced";
    a.local_updated_at = "2026-01-01T00:00:00.000Z";
    put(a);
    auto b = a;
    b.id = "b";
    b.local_path = "General/b.pdf";
    put(b);
    const CompletedDownload done[] = {
        {"a", "General/a.pdf", 5, "2026-01-02T00:00:00.000Z", "synced", a.local_updated_at},
        {"b", "General/b.pdf", 5, "2026-01-02T00:00:00.000Z", "synced", b.local_updated_at},
    };
    // b is edited while the downloads run.
    ASSERT_TRUE(db().update_sync_status("b", "modified"));

    const auto recorded = record_downloads(db(), done, "2026-01-02T00:00:01.000Z");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, std::set<std::string>{"a"});
    EXPECT_EQ(row("a").sync_status, "synced");
    EXPECT_TRUE(row("a").is_downloaded);
    EXPECT_EQ(row("b").sync_status, "modified");
    EXPECT_EQ(row("b").local_updated_at, a.local_updated_at);
    EXPECT_EQ(query_number(db(), "SELECT COUNT(*) FROM change_queue WHERE operation = "
                                 "'download' AND entity_id = 'b'"),
              0);
}

// A pushed version marks its row synced only while the file is still what was sent.
TEST_F(EngineWrites, APushedVersionIsSyncedOnlyWhileTheFileIsWhatWasSent) {
    auto a = file_row("a", "General/a.pdf");
    a.sync_status = "modified";
    put(a);
    const std::string sent_at = "2026-01-02T23:59:00.000Z";
    EXPECT_FALSE(record_pushed_version(db(), "a", "2026-01-03T00:00:00.000Z", 7, sent_at, [] {
                     return false;
                 }).value());
    EXPECT_EQ(row("a").sync_status, "modified");
    EXPECT_EQ(row("a").remote_updated_at, "2026-01-03T00:00:00.000Z") << "the version is noted";
    EXPECT_EQ(row("a").size, 7);
    EXPECT_EQ(row("a").local_updated_at, a.local_updated_at) << "the file is not the one sent";
    EXPECT_TRUE(
        record_pushed_version(db(), "a", std::nullopt, 7, sent_at, [] { return true; }).value());
    EXPECT_EQ(row("a").sync_status, "synced");
    EXPECT_EQ(row("a").local_updated_at, sent_at) << "the sent file's time";
}

// Queued changes not done yet follow a moved folder, whether stored by full or by relative
// path; finished ones, other folders and a folder whose name merely starts alike stay.
TEST_F(EngineWrites, QueuedChangesFollowAFolderMoveInTheSameWrite) {
    auto folder = file_row("d", "Contacts/Ann Lee");
    folder.type = "category";
    put(folder);
    const std::string root = "/home/u/Vantel Drive";
    const auto full = db().queue_local_change("upload", "file", std::nullopt,
                                              root + "/Contacts/Ann Lee/Tax/a.pdf", std::nullopt);
    const auto relative =
        db().queue_local_change("update", "file", "f", "Contacts/Ann Lee/b.pdf", std::nullopt);
    const auto alike = db().queue_local_change("upload", "file", std::nullopt,
                                               root + "/Contacts/Ann Leeds/c.pdf", std::nullopt);
    const auto done = db().queue_local_change("upload", "file", std::nullopt,
                                              root + "/Contacts/Ann Lee/d.pdf", std::nullopt);
    ASSERT_TRUE(full && relative && alike && done);
    ASSERT_TRUE(db().update_change_status(*done, "completed", std::nullopt));

    ASSERT_TRUE(move_entry(
        db(), EntryMove{"d", "Contacts/Ann Lee", "Contacts/Anna Lee", true, std::nullopt},
        std::nullopt, root + "/"));
    EXPECT_EQ(queued_path(*full), root + "/Contacts/Anna Lee/Tax/a.pdf");
    EXPECT_EQ(queued_path(*relative), "Contacts/Anna Lee/b.pdf");
    EXPECT_EQ(queued_path(*alike), root + "/Contacts/Ann Leeds/c.pdf");
    EXPECT_EQ(query_number(db(), "SELECT COUNT(*) FROM change_queue WHERE local_path LIKE "
                                 "'%/Ann Lee/d.pdf'"),
              1);
}

} // namespace
} // namespace vantel::database
