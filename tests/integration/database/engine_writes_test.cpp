#include <gtest/gtest.h>

#include <algorithm>

#include "database/change_queue.hpp"
#include "database/engine_writes.hpp"
#include "database/own_upload_activity.hpp"
#include "database/push_results.hpp"
#include "database/remote_tree_store.hpp"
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

// A file this device uploaded (print, scan, bulk) comes back with the next sync as a new file of
// the service and is downloaded. The activity keeps one entry, this device's upload, whether the
// sync comes after the upload was recorded or runs between the upload and its record; a later
// change of the file is told as usual.
TEST_F(EngineWrites, AnOwnUploadComingBackIsToldOnceAsThisDevicesUpload) {
    // The entries as "operation/origin id path", sorted (entries of one instant have no order).
    const auto activity = [&] {
        const auto entries = db().list_recent_activity(50).value();
        std::vector<std::string> told;
        for (const auto& entry : entries) {
            told.push_back(std::string(to_string(entry.operation)) + "/" +
                           std::string(to_string(entry.origin)) + " " +
                           entry.entity_id.value_or("") + " " + entry.local_path.value_or(""));
        }
        std::sort(told.begin(), told.end());
        return told;
    };
    // The sync finds the file on the service as a new one, then downloads it.
    const auto comes_back = [&](const std::string& id, std::int64_t size = 5) {
        const auto path = "Companies/Acme/" + id + ".pdf";
        ASSERT_TRUE(write_remote_item(db(), file_row(id, path), {"upload", "file", id, path}));
        const CompletedDownload done{id, path, size, change_time_now(), "synced", std::nullopt};
        ASSERT_TRUE(log_download_activity(db(), std::span(&done, 1), DownloadCause::Sync,
                                          change_time_now()));
    };

    ASSERT_TRUE(record_own_upload(db(), "first", "first.pdf"));
    comes_back("first");
    EXPECT_EQ(activity(), std::vector<std::string>{"upload/local first first.pdf"});

    comes_back("second"); // the sync ran between the upload and its record
    ASSERT_TRUE(record_own_upload(db(), "second", "second.pdf"));
    EXPECT_EQ(activity(), (std::vector<std::string>{"upload/local first first.pdf",
                                                    "upload/local second second.pdf"}));

    // A colleague's new version of it, and its download, are news; so is a file someone else
    // added.
    ASSERT_TRUE(write_remote_item(db(), file_row("first", "Companies/Acme/first.pdf"),
                                  {"update", "file", "first", "Companies/Acme/first.pdf"}));
    const CompletedDownload again{
        "first", "Companies/Acme/first.pdf", 6, change_time_now(), "synced", std::nullopt};
    ASSERT_TRUE(
        log_download_activity(db(), std::span(&again, 1), DownloadCause::Sync, change_time_now()));
    comes_back("theirs");
    EXPECT_EQ(activity(), (std::vector<std::string>{
                              "download/local first Companies/Acme/first.pdf",
                              "download/local theirs Companies/Acme/theirs.pdf",
                              "update/remote first Companies/Acme/first.pdf",
                              "upload/local first first.pdf",
                              "upload/local second second.pdf",
                              "upload/remote theirs Companies/Acme/theirs.pdf",
                          }));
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
