#include "integration/sync/local_sync_fixture.hpp"

#include <sys/stat.h>

#include "integration/database/store_fixture.hpp"
#include "sync/drive/cloud_filter.hpp"
#include "sync/local/local_change_writer.hpp"
#include "utils/time_format.hpp"

// The task's decisions event by event, with the clocks under the test's control (no watcher).
namespace vantel::sync::testing {
namespace {

using database::ChangeOperation;
using database::testing::exec_sql;

class ClassifierTest : public LocalSyncTest {
protected:
    void SetUp() override {
        LocalSyncTest::SetUp();
        processor = std::make_unique<LocalChangeProcessor>(context(), LocalChangeHooks{wake, {}});
    }

    WatchEvent event(const std::string& rel, WatchEventKind kind) {
        return WatchEvent{full(rel), rel, kind};
    }
    void handle(const std::string& rel, WatchEventKind kind) {
        processor->handle(event(rel, kind));
    }

    std::unique_ptr<LocalChangeProcessor> processor;
};

TEST_F(ClassifierTest, TrackedFileEchoWindowAndStatus) {
    track_file("f1", "General/t.pdf", "12345");
    auto r = *state("f1");
    r.last_synced_at = utils::format_utc_millis(clock->system_now() - 3s);
    ASSERT_TRUE(db->upsert_sync_state(r));
    handle("General/t.pdf", WatchEventKind::Modified);
    EXPECT_TRUE(pending().empty()); // 3 s after our own sync: its echo

    clock->advance(7s);
    handle("General/t.pdf", WatchEventKind::Modified);
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].operation, ChangeOperation::Update);
    EXPECT_EQ(state("f1")->sync_status, "modified");
    handle("General/t.pdf", WatchEventKind::Modified); // already waiting
    EXPECT_EQ(pending().size(), 1u);

    // A row that says "not downloaded" waits for a version of the service (a colleague's, or
    // the one chosen over its local one): the save is of an earlier copy, and that download
    // keeps it aside instead of the save going up over the version it never saw.
    track_file("f2", "General/u.pdf", "1");
    r = *state("f2");
    r.is_downloaded = false;
    ASSERT_TRUE(db->upsert_sync_state(r));
    handle("General/u.pdf", WatchEventKind::Modified);
    EXPECT_EQ(pending().size(), 1u);

    track_file("f3", "General/v.pdf", "1");
    r = *state("f3");
    r.is_downloaded = false;
    r.sync_status = "pending_download";
    ASSERT_TRUE(db->upsert_sync_state(r));
    handle("General/v.pdf", WatchEventKind::Modified);
    EXPECT_EQ(pending().size(), 1u);
}

TEST_F(ClassifierTest, NewFoldersNeedAnOwner) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    fs::create_directories(drive / "Contacts/Ann/Tax");
    fs::create_directories(drive / "Loose");
    handle("Contacts/Ann/Tax", WatchEventKind::Created);
    handle("Loose", WatchEventKind::Created);
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].operation, ChangeOperation::CreateFolder);
    EXPECT_EQ(pending()[0].local_path, full("Contacts/Ann/Tax"));
    EXPECT_EQ(pending()[0].payload_json, R"({"companyId":null,"contactId":"c-ann","name":"Tax"})");
}

// Renames come from the kernel's own pairing (the creation names its old path), never from a
// guess by size and time.
TEST_F(ClassifierTest, RenamesPairByTheKernelsMoveNotBySize) {
    track_file("f1", "General/a.pdf", "12345");
    track_file("f2", "General/b.pdf", "12345");
    track_folder("d1", "folder", "General/D");
    fs::remove(drive / "General/b.pdf");
    handle("General/b.pdf", WatchEventKind::Removed);
    fs::rename(drive / "General/a.pdf", drive / "General/c.pdf");
    handle("General/a.pdf", WatchEventKind::Removed);
    EXPECT_EQ(processor->held_removals(), 2u);

    write(drive / "General/d.pdf", "12345"); // same size, not a move: a new file
    handle("General/d.pdf", WatchEventKind::Created);
    EXPECT_EQ(processor->held_removals(), 2u);

    auto moved = event("General/c.pdf", WatchEventKind::Created);
    moved.moved_from = "General/a.pdf";
    processor->handle(moved);
    EXPECT_EQ(processor->held_removals(), 1u);
    EXPECT_EQ(state("f1")->local_path, "General/c.pdf");

    // A folder renamed in place keeps its id; the rows below it move along.
    fs::rename(drive / "General/D", drive / "General/E");
    handle("General/D", WatchEventKind::Removed);
    auto folder = event("General/E", WatchEventKind::Created);
    folder.moved_from = "General/D";
    processor->handle(folder);
    EXPECT_EQ(state("d1")->local_path, "General/E");

    expire_held_removals();
    processor->on_idle();
    EXPECT_EQ(processor->held_removals(), 0u);
    std::vector<ChangeOperation> ops;
    for (const auto& e : pending()) {
        ops.push_back(e.operation);
    }
    EXPECT_EQ(ops, (std::vector<ChangeOperation>{ChangeOperation::Upload, ChangeOperation::Rename,
                                                 ChangeOperation::RenameFolder,
                                                 ChangeOperation::Delete}));
}

TEST_F(ClassifierTest, RemovalOfAPathThatIsBackQueuesNothing) {
    track_file("f1", "General/a.pdf", "12345");
    handle("General/a.pdf", WatchEventKind::Removed); // held, but the file is there
    clock->advance(3s);
    processor->on_idle();
    EXPECT_TRUE(pending().empty());
}

TEST_F(ClassifierTest, RescanComparesTheFolderWithTheStore) {
    // A Drive the store knows: it has synced before.
    ASSERT_TRUE(db->set_setting(database::setting_keys::kLastSyncedAt, "2026-01-01T00:00:00.000Z"));
    track_file("f1", "General/kept.pdf", "12345");
    track_file("f2", "General/gone.pdf", "12345");
    track_file("f3", "General/changed.pdf", "12345");
    fs::remove(drive / "General/gone.pdf");
    write(drive / "General/changed.pdf", "1234567");
    write(drive / "General/new.pdf", "n");
    fs::create_directories(drive / "General/loop");
    fs::create_directory_symlink(drive, drive / "General/loop/up"); // never followed
    processor->handle(WatchEvent{drive.string(), ".", WatchEventKind::Rescan});
    clock->advance(3s);
    processor->on_idle();
    std::multiset<std::pair<ChangeOperation, std::string>> got;
    for (const auto& e : pending()) {
        got.emplace(e.operation, *e.local_path);
    }
    EXPECT_EQ(got, (std::multiset<std::pair<ChangeOperation, std::string>>{
                       {ChangeOperation::Update, full("General/changed.pdf")},
                       {ChangeOperation::Upload, full("General/new.pdf")},
                       {ChangeOperation::Delete, full("General/gone.pdf")}}));
}

TEST_F(ClassifierTest, RescanLeavesFilesThatPredateWatchingAlone) {
    write(drive / "General/local-only.pdf", "l");
    clock->advance(1h); // the task starts well after the file was written
    processor = std::make_unique<LocalChangeProcessor>(context(), LocalChangeHooks{wake, {}});
    processor->handle(WatchEvent{drive.string(), ".", WatchEventKind::Rescan});
    EXPECT_TRUE(pending().empty());
}

TEST_F(ClassifierTest, CategoryRenameOnlyMovesThePairedCreation) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    fs::remove_all(drive / "Contacts/Ann");
    handle("Contacts/Ann", WatchEventKind::Removed);
    clock->advance(2500ms);
    fs::create_directories(drive / "Contacts/Latecomer"); // too late to be the rename
    handle("Contacts/Latecomer", WatchEventKind::Created);
    EXPECT_EQ(trashed_paths(), std::vector<std::string>{full("Contacts/Latecomer")});
    processor->on_idle();
    EXPECT_TRUE(fs::is_directory(drive / "Contacts/Ann")); // restored from the store
    EXPECT_TRUE(pending().empty());
}

TEST_F(ClassifierTest, BurstWritesEachUploadOnceInEventOrder) {
    WatchChannel channel(16);
    write(drive / "General/a.pdf", "a");
    write(drive / "General/b.pdf", "b");
    channel.try_send(event("General/a.pdf", WatchEventKind::Modified));
    channel.try_send(event("General/a.pdf", WatchEventKind::Modified)); // not yet written
    channel.try_send(event("General/b.pdf", WatchEventKind::Created));
    processor->handle_burst(event("General/a.pdf", WatchEventKind::Created), channel);
    EXPECT_EQ(channel.size(), 0u);
    ASSERT_EQ(pending().size(), 2u);
    EXPECT_EQ(pending()[0].local_path, full("General/a.pdf"));
    EXPECT_EQ(pending()[1].local_path, full("General/b.pdf"));
    EXPECT_TRUE(wake->try_take());
    EXPECT_FALSE(wake->try_take());
}

// Within a burst the waiting uploads are read once; rows the burst wrote itself (here before the
// update that follows them) count as waiting, and the next burst reads the queue afresh.
TEST_F(ClassifierTest, BurstSeesUploadsWaitingInTheStoreAndItsOwn) {
    track_file("f1", "General/t.pdf", "old");
    write(drive / "General/a.pdf", "a");
    write(drive / "General/c.pdf", "c");
    ASSERT_TRUE(db->queue_local_change("upload", "file", std::nullopt, full("General/C.pdf"),
                                       "{}")); // another file: "c.pdf" gets its own upload
    WatchChannel channel(16);
    write(drive / "General/t.pdf", "changed");
    channel.try_send(event("General/t.pdf", WatchEventKind::Modified)); // writes a's upload
    channel.try_send(event("General/a.pdf", WatchEventKind::Created));
    channel.try_send(event("General/c.pdf", WatchEventKind::Created));
    processor->handle_burst(event("General/a.pdf", WatchEventKind::Created), channel);
    auto rows = pending();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].local_path, full("General/a.pdf"));
    EXPECT_EQ(rows[1].operation, ChangeOperation::Upload);
    EXPECT_EQ(rows[2].operation, ChangeOperation::Update);
    EXPECT_EQ(rows[3].local_path, full("General/c.pdf"));

    ASSERT_TRUE(db->update_change_status(rows[1].id, "completed", std::nullopt));
    channel.try_send(event("General/c.pdf", WatchEventKind::Modified));
    processor->handle_burst(event("General/a.pdf", WatchEventKind::Modified), channel);
    rows = pending();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].local_path, full("General/a.pdf"));
    EXPECT_EQ(rows[3].operation, ChangeOperation::Upload);
}

// Linux names "Report.pdf" and "report.pdf" two files: a look-up never takes one for the other
// while both exist.
TEST_F(ClassifierTest, CaseTwinsAreTwoFiles) {
    track_file("f1", "General/report.pdf", "12345");
    track_folder("d1", "folder", "General/Docs");
    track_file("f2", "General/Docs/x.pdf", "1");
    write(drive / "General/Report.pdf", "another file");
    handle("General/Report.pdf", WatchEventKind::Created);
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].operation, ChangeOperation::Upload);
    EXPECT_EQ(pending()[0].local_path, full("General/Report.pdf"));
    EXPECT_EQ(state("f1")->sync_status, "synced"); // the tracked row is untouched

    // Deleting the untracked twin, or an untracked folder beside its tracked twin: nothing.
    fs::remove(drive / "General/Report.pdf");
    handle("General/Report.pdf", WatchEventKind::Removed);
    fs::create_directories(drive / "General/docs");
    fs::remove(drive / "General/docs");
    handle("General/docs", WatchEventKind::Removed);
    processor->finish();
    EXPECT_EQ(pending().size(), 1u);
    EXPECT_EQ(state("f2")->sync_status, "synced");

    // A case-only rename seen without its pair: the row whose file is gone answers.
    fs::rename(drive / "General/report.pdf", drive / "General/REPORT.pdf");
    write(drive / "General/REPORT.pdf", "edited");
    clock->advance(10s);
    handle("General/REPORT.pdf", WatchEventKind::Modified);
    ASSERT_EQ(pending().size(), 2u);
    EXPECT_EQ(pending()[1].operation, ChangeOperation::Update);
    EXPECT_EQ(pending()[1].entity_id, "f1");
}

// A save 3 s after the file's sync is not dropped: it is looked at once the window is over.
TEST_F(ClassifierTest, EditInsideTheJustSyncedWindowIsNotLost) {
    track_file("f1", "General/t.pdf", "12345");
    auto r = *state("f1");
    r.last_synced_at = utils::format_utc_millis(clock->system_now() - 3s);
    ASSERT_TRUE(db->upsert_sync_state(r));
    write(drive / "General/t.pdf", "12345"); // same size, written after the sync
    handle("General/t.pdf", WatchEventKind::Modified);
    processor->on_idle();
    EXPECT_TRUE(pending().empty());
    clock->advance(3s);
    processor->on_idle();
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].operation, ChangeOperation::Update);
    EXPECT_EQ(state("f1")->sync_status, "modified");
}

// A store that cannot be read is not "no row": no upload of a tracked file; the path is looked
// at again once the store answers.
TEST_F(ClassifierTest, StoreErrorIsRetriedNeverGuessed) {
    track_file("f1", "General/t.pdf", "12345");
    write(drive / "General/t.pdf", "changed");
    exec_sql(*db, "ALTER TABLE sync_state RENAME TO sync_state_away");
    handle("General/t.pdf", WatchEventKind::Modified);
    EXPECT_TRUE(pending().empty());
    exec_sql(*db, "ALTER TABLE sync_state_away RENAME TO sync_state");
    clock->advance(2s);
    processor->on_idle();
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].operation, ChangeOperation::Update);
}

// Only regular files and folders are synced: links, FIFOs and sockets are skipped.
TEST_F(ClassifierTest, SpecialFilesAreNeverQueued) {
    fs::create_symlink("/etc/passwd", drive / "General/passwd");
    fs::create_symlink(drive / "General", drive / "General/folder-link");
    fs::create_symlink(drive / "nowhere", drive / "General/dangling");
    ASSERT_EQ(::mkfifo((drive / "General/pipe").c_str(), 0600), 0);
    for (const char* rel :
         {"General/passwd", "General/folder-link", "General/dangling", "General/pipe"}) {
        handle(rel, WatchEventKind::Created);
        handle(rel, WatchEventKind::Modified);
    }
    // Created and gone before it was looked at (a moved-in folder sent to the trash).
    handle("General/gone/a.pdf", WatchEventKind::Created);
    processor->finish();
    EXPECT_TRUE(pending().empty());
}

// A removal held below a folder whose removal turns out to be a rename follows the folder.
TEST_F(ClassifierTest, RemovalHeldBelowARenamedFolderIsNotLost) {
    track_folder("d1", "folder", "General/D");
    track_file("f1", "General/D/x.pdf", "1");
    fs::remove(drive / "General/D/x.pdf");
    handle("General/D/x.pdf", WatchEventKind::Removed);
    clock->advance(1500ms);
    fs::rename(drive / "General/D", drive / "General/E");
    handle("General/D", WatchEventKind::Removed);
    auto created = event("General/E", WatchEventKind::Created);
    created.moved_from = "General/D";
    processor->handle(created);
    clock->advance(3s); // removals go once none has come for two seconds
    processor->on_idle();
    std::vector<std::pair<ChangeOperation, std::optional<std::string>>> got;
    for (const auto& e : pending()) {
        got.emplace_back(e.operation, e.entity_id);
    }
    EXPECT_EQ(got, (std::vector<std::pair<ChangeOperation, std::optional<std::string>>>{
                       {ChangeOperation::RenameFolder, "d1"}, {ChangeOperation::Delete, "f1"}}));
}

// A root folder, or a company's folder restored from the store, is put back only inside a
// Drive folder that is still there: one removed as a whole meanwhile (its removal seen after
// the folder's) is never created again.
TEST_F(ClassifierTest, AFolderIsPutBackOnlyInsideTheDriveFolder) {
    for (const auto action : {FolderAction::Recreate, FolderAction::RestoreFromStore}) {
        SCOPED_TRACE(action == FolderAction::Recreate ? "recreate" : "restore from the store");
        const std::string folder =
            action == FolderAction::Recreate ? "Companies" : "Companies/Acme";
        fs::create_directories(drive / "Companies");
        auto ctx = context();
        LocalChangeWriter writer(ctx);
        fs::remove_all(drive / folder);
        (void)writer.apply({FolderItem{action, folder}});
        EXPECT_TRUE(fs::is_directory(drive / folder));

        fs::remove_all(drive);
        (void)writer.apply({FolderItem{action, folder}});
        EXPECT_FALSE(fs::exists(drive));
    }
}

TEST_F(ClassifierTest, ClosingFlushesHeldRemovals) {
    track_file("f1", "General/a.pdf", "12345");
    fs::remove(drive / "General/a.pdf");
    handle("General/a.pdf", WatchEventKind::Removed);
    processor->finish();
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].operation, ChangeOperation::Delete);
}

TEST_F(ClassifierTest, PlaceholderCleanupRemovesOnlyTrackedStubs) {
    track_file("stub", "General/stub.pdf",
               R"({"id":"stub","name":"stub.pdf","remote_updated_at":"t","extra":1})");
    track_file("real", "General/real.pdf", "%PDF-1.7 real content");
    track_file("old", "General/old.pdf",
               R"({"id":"old","name":"old.pdf","remote_updated_at":"t"})");
    auto old = *state("old");
    old.is_downloaded = false;
    ASSERT_TRUE(db->upsert_sync_state(old));
    auto nopath = row("nopath", "file", "");
    ASSERT_TRUE(db->upsert_sync_state(nopath));
    write(drive / "General/real.pdf.vantel",
          R"({"id":"real","name":"real.pdf","remote_updated_at":"t"})");

    // A FIFO at a tracked path is never opened (the read would block forever).
    ASSERT_TRUE(db->upsert_sync_state(row("fifo", "file", "General/pipe.pdf")));
    ASSERT_EQ(::mkfifo((drive / "General/pipe.pdf").c_str(), 0600), 0);

    clear_placeholder_stubs(drive, *db, registry);
    EXPECT_TRUE(fs::is_fifo(drive / "General/pipe.pdf"));
    EXPECT_FALSE(fs::exists(drive / "General/stub.pdf"));
    EXPECT_FALSE(fs::exists(drive / "General/old.pdf"));
    EXPECT_TRUE(fs::exists(drive / "General/real.pdf"));
    EXPECT_TRUE(fs::exists(drive / "General/real.pdf.vantel")); // sidecars are not looked for
    EXPECT_FALSE(state("stub")->is_downloaded);
    EXPECT_EQ(state("stub")->sync_status, "synced");
    EXPECT_TRUE(state("real")->is_downloaded);
    // Our own removals: the task would drop their events.
    EXPECT_TRUE(registry.is_self_write("General/stub.pdf"));
}

TEST(TrashWithGio, ReportsAFailureAndDeletesNothing) {
    const auto result = trash_with_gio("/nonexistent/vantel/folder");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
}

} // namespace
} // namespace vantel::sync::testing
