/*
 * Runs the local watcher on a real folder tree and checks which changes reach the queue and what
 * happens to the tracked rows. A test first records tracked files and folders, then calls start(),
 * changes the disk and polls with eventually(), because events are handled in the background.
 * Removals are held for a possible rename until expire_held_removals() or a stop releases them,
 * and the suppression windows end only when the test clock is advanced. To show that nothing was
 * queued, tests write a sentinel file or sleep through a quiet spell before counting.
 */
#include "integration/sync/local_sync_fixture.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

#include "utils/time_format.hpp"

namespace vantel::sync::testing {
namespace {

using database::ChangeOperation;

nlohmann::json payload(const database::ChangeQueueEntry& entry) {
    // An entry without a payload parses to JSON null instead of making the parser throw.
    return nlohmann::json::parse(entry.payload_json.value_or("null"));
}

TEST_F(LocalSyncTest, NewFileInContactFolderQueuesOneUploadWithTheOwner) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    start();
    write(drive / "Contacts/Ann/new.pdf", "hello");
    ASSERT_TRUE(eventually([&] { return pending_count_is(1); }));
    write(drive / "Contacts/Ann/new.pdf", "hello again"); // still waiting: not queued twice
    // This write comes after the repeated one, so its row also shows that the repeat was handled.
    // A duplicate upload could bring the count to 2 as well, but it would carry c-ann; the null
    // ids checked in rows[1] tell the two apart.
    write(drive / "General/sentinel.txt", "x");
    ASSERT_TRUE(eventually([&] { return pending_count_is(2); }));
    const auto rows = pending();
    EXPECT_EQ(rows[0].operation, ChangeOperation::Upload);
    EXPECT_EQ(rows[0].local_path, full("Contacts/Ann/new.pdf"));
    EXPECT_EQ(rows[0].payload_json, R"({"companyId":null,"contactId":"c-ann"})");
    EXPECT_EQ(rows[1].payload_json, R"({"companyId":null,"contactId":null})");
    EXPECT_TRUE(eventually([&] { return files_changed() >= 2; }));
    EXPECT_TRUE(wake->try_take());
}

TEST_F(LocalSyncTest, OwnerResolutionDoesNotConfuseFoldersSharingAPrefix) {
    // "Contacts/Anna" is a plain text prefix of "Contacts/Annabel", so matching without regard to
    // the folder separator would give the new file to c-anna.
    track_folder("cat-anna", "category", "Contacts/Anna", "c-anna");
    track_folder("cat-annabel", "category", "Contacts/Annabel"); // no ids on the folder row
    // The Annabel folder row carries no owner, so c-annabel can only come from this file tracked
    // below it. The new file lies in the untracked folder sub, so the search also has to climb to
    // a parent.
    track_file("f-doc", "Contacts/Annabel/doc.pdf", "doc", "c-annabel");
    fs::create_directories(drive / "Contacts/Annabel/sub");
    start();
    write(drive / "Contacts/Annabel/sub/x.pdf", "x");
    ASSERT_TRUE(eventually([&] { return pending_count_is(1); }));
    EXPECT_EQ(pending()[0].payload_json, R"({"companyId":null,"contactId":"c-annabel"})");
}

TEST_F(LocalSyncTest, ModifiedTrackedFileQueuesUpdateAndRecordsItsTime) {
    track_file("f1", "General/t.pdf", "12345");
    start();
    write(drive / "General/t.pdf", "123456789");
    // The wait is on the recorded time, not on the queue. The check right after it therefore
    // expects the queue entry to be there once the time is set.
    ASSERT_TRUE(eventually([&] { return state("f1")->local_updated_at.has_value(); }));
    ASSERT_EQ(pending().size(), 1u);
    const auto entry = pending()[0];
    EXPECT_EQ(entry.operation, ChangeOperation::Update);
    EXPECT_EQ(entry.entity_id, "f1");
    EXPECT_EQ(entry.local_path, full("General/t.pdf"));
    const auto r = state("f1");
    EXPECT_EQ(r->sync_status, "modified");
    struct stat st {};
    ASSERT_EQ(::stat(full("General/t.pdf").c_str(), &st), 0);
    // The expected value is the file's own modification time, cut to milliseconds by the
    // formatter, and not the moment at which the event was handled.
    const utils::SystemTime mtime(std::chrono::duration_cast<utils::SystemTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    EXPECT_EQ(*r->local_updated_at, utils::format_utc_millis(mtime));
    // A conflict check compares it with the last sync as text: it must be the later one.
    EXPECT_GT(*r->local_updated_at, *r->last_synced_at);
}

TEST_F(LocalSyncTest, RenameInPlaceQueuesOneRename) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    track_file("f1", "Contacts/Ann/a.pdf", "12345", "c-ann");
    start();
    fs::rename(drive / "Contacts/Ann/a.pdf", drive / "Contacts/Ann/b.pdf");
    // Path and status are awaited together, so a row with only one of them updated does not end
    // the wait early.
    ASSERT_TRUE(eventually([&] {
        return state("f1")->sync_status == "modified" &&
               state("f1")->local_path == "Contacts/Ann/b.pdf";
    }));
    ASSERT_EQ(pending().size(), 1u);
    const auto entry = pending()[0];
    EXPECT_EQ(entry.operation, ChangeOperation::Rename);
    EXPECT_EQ(entry.entity_id, "f1");
    EXPECT_EQ(entry.local_path, full("Contacts/Ann/b.pdf"));
    // The payload paths are relative to the Drive folder, while the entry's local_path is the full
    // path. Comparing parsed JSON keeps the order of the keys out of the check.
    EXPECT_EQ(payload(entry), nlohmann::json({{"newName", "b.pdf"},
                                              {"newLocalPath", "Contacts/Ann/b.pdf"},
                                              {"oldLocalPath", "Contacts/Ann/a.pdf"}}));
    EXPECT_EQ(state("f1")->local_path, "Contacts/Ann/b.pdf");
    EXPECT_EQ(state("f1")->sync_status, "modified");
    // If the removal of a.pdf were still held, it would now turn into a Delete. The count staying
    // at 1 shows that the rename used it up.
    expire_held_removals();
    std::this_thread::sleep_for(1200ms); // a quiet spell: nothing else may appear
    EXPECT_EQ(pending().size(), 1u);
    EXPECT_EQ(files_changed(), 0u);
}

TEST_F(LocalSyncTest, RenamedFolderMovesTheRowsBelowIt) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    track_folder("d1", "folder", "Contacts/Ann/Tax", "c-ann");
    track_file("f1", "Contacts/Ann/Tax/a.pdf", "12345", "c-ann");
    start();
    fs::rename(drive / "Contacts/Ann/Tax", drive / "Contacts/Ann/Taxes");
    // Only the folder was renamed on disk, yet the row of the file below it must follow, from
    // Tax/a.pdf to Taxes/a.pdf. One RenameFolder entry stands for the whole tree.
    ASSERT_TRUE(eventually([&] { return state("f1")->local_path == "Contacts/Ann/Taxes/a.pdf"; }));
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].operation, ChangeOperation::RenameFolder);
    EXPECT_EQ(state("d1")->local_path, "Contacts/Ann/Taxes");
    expire_held_removals();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(pending().size(), 1u); // the content is not reported again
}

TEST_F(LocalSyncTest, MoveAcrossFoldersIsDeleteAndUpload) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    track_file("f1", "General/a.pdf", "12345");
    start();
    // The file keeps its name but changes its parent folder, which is not treated as a rename.
    fs::rename(drive / "General/a.pdf", drive / "Contacts/Ann/a.pdf");
    // The upload is queued while the removal of the old path is still held, so the Delete comes
    // second, after the hold ends.
    ASSERT_TRUE(eventually([&] { return pending_count_is(1); }));
    EXPECT_EQ(pending()[0].operation, ChangeOperation::Upload);
    expire_held_removals();
    ASSERT_TRUE(eventually([&] { return pending_count_is(2); }));
    const auto del = pending()[1];
    EXPECT_EQ(del.operation, ChangeOperation::Delete);
    EXPECT_EQ(del.entity_id, "f1");
    EXPECT_EQ(del.local_path, full("General/a.pdf"));
}

TEST_F(LocalSyncTest, DeletedTreeQueuesDeletesBottomUpFilesFirst) {
    track_folder("A", "folder", "General/A");
    track_file("x", "General/A/x.pdf", "x");
    track_folder("B", "folder", "General/A/B");
    track_file("y", "General/A/B/y.pdf", "y");
    start();
    fs::remove_all(drive / "General/A");
    ASSERT_TRUE(eventually([&] { return slot->running(); }));
    std::this_thread::sleep_for(300ms); // let the removals arrive and be held
    expire_held_removals();
    ASSERT_TRUE(eventually([&] { return pending_count_is(4); }));
    std::this_thread::sleep_for(1200ms);
    const auto rows = pending();
    ASSERT_EQ(rows.size(), 4u); // no duplicates
    std::vector<std::pair<ChangeOperation, std::string>> got;
    for (const auto& r : rows) {
        got.emplace_back(r.operation, r.entity_id.value_or(""));
    }
    // Files go before folders, and deeper paths before shallower ones in each group: y in A/B
    // before x in A, then B before A. No folder is deleted ahead of its content.
    EXPECT_EQ(got, (std::vector<std::pair<ChangeOperation, std::string>>{
                       {ChangeOperation::Delete, "y"},
                       {ChangeOperation::Delete, "x"},
                       {ChangeOperation::DeleteFolder, "B"},
                       {ChangeOperation::DeleteFolder, "A"}}));
    // The entry for y holds a path relative to the Drive folder, while the one for folder A holds
    // the full path, so local_path occurs in both forms.
    EXPECT_EQ(rows[0].local_path, "General/A/B/y.pdf");
    EXPECT_EQ(rows[3].local_path, full("General/A"));
    // The rows stay in the store, marked as modified, while their deletions wait in the queue.
    for (const auto* id : {"A", "B", "x", "y"}) {
        EXPECT_EQ(state(id)->sync_status, "modified") << id;
    }
}

TEST_F(LocalSyncTest, FolderTreeMovedInIsReportedWithItsContent) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    // The tree is built outside the Drive folder and moved in by a single rename, so the kernel
    // reports only the top folder; the content has to be found by scanning it.
    const auto outside = base / "outside" / "Tax";
    fs::create_directories(outside / "2025");
    write(outside / "a.pdf", "a");
    write(outside / "2025" / "b.pdf", "b");
    start();
    fs::rename(outside, drive / "Contacts/Ann/Tax");
    ASSERT_TRUE(eventually([&] { return pending_count_is(4); }));
    std::this_thread::sleep_for(800ms);
    // A multiset leaves the order open but still exposes an entry queued twice.
    std::multiset<std::pair<ChangeOperation, std::string>> got;
    for (const auto& r : pending()) {
        got.emplace(r.operation, *r.local_path);
    }
    EXPECT_EQ(got, (std::multiset<std::pair<ChangeOperation, std::string>>{
                       {ChangeOperation::CreateFolder, full("Contacts/Ann/Tax")},
                       {ChangeOperation::CreateFolder, full("Contacts/Ann/Tax/2025")},
                       {ChangeOperation::Upload, full("Contacts/Ann/Tax/a.pdf")},
                       {ChangeOperation::Upload, full("Contacts/Ann/Tax/2025/b.pdf")}}));
    // The new folders are watched: a later file inside is seen too.
    write(drive / "Contacts/Ann/Tax/2025/c.pdf", "c");
    EXPECT_TRUE(eventually([&] { return pending_count_is(5); }));
}

TEST_F(LocalSyncTest, FilteredNamesQueueNothing) {
    start();
    fs::create_directories(drive / ".git");
    write(drive / ".git/config", "x");
    write(drive / "General/.DS_Store", "x");
    write(drive / "General/invoice.pdf.vantel", "{}");
    write(drive / "General/AUTORUN.INF", "x");
    // Written last, so its row shows that the events before it were handled; the sleep below
    // leaves time for stragglers.
    write(drive / "General/sentinel.txt", "x");
    ASSERT_TRUE(eventually([&] { return pending_count_is(1); }));
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].local_path, full("General/sentinel.txt"));
}

TEST_F(LocalSyncTest, DeletedCategoryFolderIsRestoredFromTheStore) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    track_folder("d1", "folder", "Contacts/Ann/Tax", "c-ann");
    track_file("f1", "Contacts/Ann/Tax/a.pdf", "12345", "c-ann");
    fs::create_directories(drive / "Contacts/Zed"); // unrelated, untracked: left alone
    start();
    // Deleting a category folder is undone, unlike deleting an ordinary folder: the folders are
    // made again from their rows and no Delete is queued.
    fs::remove_all(drive / "Contacts/Ann");
    std::this_thread::sleep_for(300ms);
    expire_held_removals();
    ASSERT_TRUE(eventually([&] { return fs::is_directory(drive / "Contacts/Ann/Tax"); }));
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(pending().empty());
    // The file's row stays synced although the file went with the folder. The test checks that the
    // folders come back, not the file itself.
    EXPECT_EQ(state("f1")->sync_status, "synced");
    EXPECT_EQ(state("d1")->sync_status, "synced");
    EXPECT_TRUE(fs::is_directory(drive / "Contacts/Zed"));
    EXPECT_EQ(files_changed(), 0u);
}

TEST_F(LocalSyncTest, RenamedCategoryFolderIsMovedBack) {
    track_folder("cat-ann", "category", "Contacts/Ann", "c-ann");
    track_file("f1", "Contacts/Ann/a.pdf", "12345", "c-ann");
    fs::create_directories(drive / "Contacts/Zed");
    start();
    // Annie is an untracked name at category level, which would otherwise go to the trash as a new
    // folder does. It must be recognised as the moved Ann and renamed back with its content.
    fs::rename(drive / "Contacts/Ann", drive / "Contacts/Annie");
    ASSERT_TRUE(eventually([&] { return fs::exists(drive / "Contacts/Ann/a.pdf"); }));
    EXPECT_FALSE(fs::exists(drive / "Contacts/Annie"));
    EXPECT_TRUE(fs::is_directory(drive / "Contacts/Zed"));
    // Releases the removal of Contacts/Ann, if one is still held, to show that moving the folder
    // back left no deletion behind.
    expire_held_removals();
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(trashed_paths().empty());
}

TEST_F(LocalSyncTest, UntrackedFolderAtCategoryLevelGoesToTheTrashNeverDeleted) {
    start();
    fs::create_directories(drive / "Contacts/New");
    ASSERT_TRUE(eventually([&] { return !trashed_paths().empty(); }));
    EXPECT_EQ(trashed_paths()[0], full("Contacts/New"));
    EXPECT_TRUE(fs::is_directory(base / "trash/New"));

    {
        std::lock_guard lock(trash_mutex);
        // With no trash to move it to, the untracked folder must stay where it is instead of being
        // deleted.
        trash_available = false;
    }
    clear_immutable_flag(drive / "Contacts"); // protected again after the move to the trash
    fs::create_directories(drive / "Contacts/Other");
    // The row for this later file shows that the creation of Contacts/Other has been handled by
    // the time the folder is checked.
    write(drive / "General/sentinel.txt", "x");
    ASSERT_TRUE(eventually([&] { return pending_count_is(1); }));
    EXPECT_TRUE(fs::is_directory(drive / "Contacts/Other")); // left in place
}

TEST_F(LocalSyncTest, DeletedRootFolderIsRecreatedAndProtected) {
    start();
    fs::remove_all(drive / "Contacts");
    ASSERT_TRUE(eventually([&] { return fs::is_directory(drive / "Contacts"); }));
    // Protection follows the creation as a separate step, so it gets its own wait; it shows as a
    // missing owner write bit.
    ASSERT_TRUE(eventually([&] {
        return (fs::status(drive / "Contacts").permissions() & fs::perms::owner_write) ==
               fs::perms::none;
    }));
    EXPECT_TRUE(pending().empty());
}

TEST_F(LocalSyncTest, HeldRemovalsAreQueuedWhenWatchingStops) {
    track_file("f1", "General/a.pdf", "12345");
    start();
    fs::remove(drive / "General/a.pdf");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(pending().empty()); // held for a possible rename
    // Stopping turns held removals into Delete entries instead of dropping them. The count is
    // checked without a wait, so they must be in the queue when the call returns.
    stop_watching(*slot);
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].operation, ChangeOperation::Delete);
}

TEST_F(LocalSyncTest, SuppressedEchoesAreLookedAtAgainWhenTheWindowEnds) {
    track_file("f1", "General/t.pdf", "12345");
    start();
    registry.mark("General/t.pdf");
    write(drive / "General/t.pdf", "a different size"); // a user edit during our write
    registry.unmark("General/t.pdf");
    barrier("s1");
    // The one row belongs to the barrier's own file, s1. The edit has been seen by now but is
    // suppressed, because the window outlasts unmark().
    EXPECT_EQ(pending().size(), 1u);
    // Once the window ends, the file is compared with its row: 16 bytes on disk against the 5
    // recorded, so an Update is queued.
    clock->advance(3s);
    ASSERT_TRUE(eventually([&] { return pending_count_is(2); }));
    EXPECT_EQ(pending()[1].operation, ChangeOperation::Update);
    EXPECT_EQ(pending()[1].entity_id, "f1");

    // The build pause: everything is swallowed, then compared with the store once it settles.
    registry.raise_pause();
    write(drive / "General/new.txt", "new");
    registry.release_pause();
    write(drive / "General/s2", "x"); // swallowed as well; handled in order
    // Only real time passes here. The test clock stands still, so the pause stays in force even
    // though it was released.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(pending().size(), 2u);
    clock->advance(11s);
    // The four rows are s1, the update of f1, new.txt and s2.
    ASSERT_TRUE(eventually([&] { return pending_count_is(4); }));
    std::set<std::string> paths;
    for (const auto& entry : pending()) {
        paths.insert(*entry.local_path);
    }
    EXPECT_TRUE(paths.contains(full("General/new.txt")));
}

TEST_F(LocalSyncTest, OurOwnDownloadQueuesNothing) {
    track_file("f1", "General/t.pdf", "12345");
    start();
    {
        // The guard covers just the write; leaving the block ends the mark, as unmark() does in
        // the test before.
        SelfWriteGuard guard(registry, "General/t.pdf");
        // Both contents are 5 bytes long, so the look after the window finds nothing that differs
        // from the row.
        write(drive / "General/t.pdf", "54321"); // same size: what the row records
    }
    barrier("s1");
    clock->advance(3s);
    std::this_thread::sleep_for(1200ms); // quiet spells: the window has ended, nothing differs
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].local_path, full("General/s1"));
}

// A Drive folder that is not there is waited for (a disk not mounted yet).
TEST_F(LocalSyncTest, StartTwiceRunsOneWatcherAndAMissingFolderIsWaitedFor) {
    // A separate watcher is used here, so the fixture's own one is still unstarted for the second
    // half.
    auto missing = std::make_unique<DriveWatcher>((base / "missing").string(), db);
    start_local_watcher(*missing, {});
    EXPECT_FALSE(missing->running());
    fs::create_directories(base / "missing");
    // Starting again while the first start is still waiting for the folder must be harmless.
    start_local_watcher(*missing, {});
    EXPECT_TRUE(eventually([&] { return missing->running(); }));
    stop_watching(*missing);
    EXPECT_FALSE(missing->running());
    stop_watching(*missing); // nothing running: only the log line

    start();
    // The second start finds a watcher already running; the single write below must still give one
    // row.
    start();
    write(drive / "General/once.txt", "x");
    ASSERT_TRUE(eventually([&] { return pending_count_is(1); }));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(pending().size(), 1u);
}

} // namespace
} // namespace vantel::sync::testing
