/*
 * Checks what applying the service's changes does to the Drive folder and the store, both for a
 * delta (apply_changes) and for a full snapshot (build_from_snapshot). A test plants rows and
 * files, builds a response by hand, applies it, and then compares disk, rows, counts and activity.
 * Where the watcher was started first, queued_after_settling() also shows whether the apply's own
 * writes were mistaken for the user's. The thread through the tests is that local edits and
 * unknown files survive whatever the service says.
 */
#include "integration/sync/remote_tree_fixture.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "sync/remote/folder_sweeps.hpp"

namespace vantel::sync::testing {
namespace {

using database::ChangeOperation;
// The update time stored in the rows of synced_file. A listing with another time counts as new
// content, which the test of changed content relies on.
constexpr const char* kUpdated = "2026-01-01T00:00:00.000Z";

class RemoteApplyTest : public RemoteTreeTest {
protected:
    // A downloaded, synced file whose row matches the service's record of `file(...)`.
    void synced_file(const std::string& id, const std::string& rel,
                     const std::string& content = "aaaaa",
                     std::optional<std::string> contact = std::nullopt) {
        track_file(id, rel, content, std::move(contact));
        // track_file has written the row already, so it is read back and completed. With this time
        // and an equal size, a later listing of the file counts as unchanged and leaves it
        // downloaded.
        auto r = *state(id);
        r.remote_updated_at = kUpdated;
        r.parent_id.reset();
        ASSERT_TRUE(db->upsert_sync_state(r));
    }

    // The account of the category rows when the response carries no file or folder.
    void signed_in() { ASSERT_TRUE(db->set_setting("user_info", R"({"account_id":"acc"})")); }

    // Marks a row as edited or in conflict without touching the file, so the status alone must
    // protect it.
    void set_status(const std::string& id, const std::string& status) {
        ASSERT_TRUE(db->update_sync_status(id, status));
    }

    // A set, because the order in which the activity was written does not matter to the tests. A
    // missing id or path becomes an empty string, and each entry must be of remote origin.
    std::set<std::tuple<std::string, std::string, std::string>> activity_set() {
        std::set<std::tuple<std::string, std::string, std::string>> out;
        for (const auto& e : activity()) {
            EXPECT_EQ(e.origin, database::ChangeOrigin::Remote);
            out.emplace(std::string(database::to_string(e.operation)), e.entity_id.value_or(""),
                        e.local_path.value_or(""));
        }
        return out;
    }
};

TEST_F(RemoteApplyTest, DeltaCreatesMovesAndDeletesWithCountsActivityAndNoEchoes) {
    track_folder("fo-docs", "folder", "General/Docs");
    track_folder("fo-inner", "folder", "General/Docs/Inner");
    track_folder("fo-old", "folder", "General/Old");
    synced_file("f-a", "General/Docs/Inner/a.pdf");
    synced_file("f-m", "General/m.pdf");
    synced_file("f-gone", "General/gone.pdf");
    // Watching begins after the set-up and before the apply, so any echo of the apply's own moves
    // and deletions would show up in the queue checked at the end.
    start();

    services::ChangesResponse delta;
    delta.companies = std::vector{services::RemoteCompany{"co-acme", "Acme"}};
    delta.folders = {folder("fo-new", "New"),
                     // The company's folder comes into being with its first folder.
                     folder("fo-co", "Reports", std::nullopt, std::nullopt, "co-acme"),
                     // Its parent is not in the delta: only this folder moves, under the
                     // parent's stored path.
                     folder("fo-inner", "Renamed", "fo-docs"), deleted(folder("fo-old", "Old"))};
    // Two files name "fo-new" as their parent, which only comes into being in this same delta, so
    // folders have to be applied before files.
    delta.files = {file("f-n", "n.pdf", "fo-new"), file("f-a", "a.pdf", "fo-inner"),
                   file("f-m", "m.pdf", "fo-new"), deleted(file("f-gone", "gone.pdf"))};
    ::vantel::testing::LogCapture log;
    const auto outcome = apply_changes(ctx(), delta);

    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_TRUE(log.contains("Changes applied: +1f/+2d, ~2f/~1d, -1f/-1d (0 errors)"));
    // Folders: "New" and "Reports" created, "Inner" renamed, "Old" deleted. Files: n.pdf created,
    // a.pdf and m.pdf updated, gone.pdf deleted. The company's own folder "Acme" is made on the
    // way but not counted.
    EXPECT_EQ(std::tuple(outcome.folders_created, outcome.folders_updated, outcome.folders_deleted,
                         outcome.files_created, outcome.files_updated, outcome.files_deleted),
              std::tuple(2u, 1u, 1u, 1u, 2u, 1u));
    EXPECT_EQ(read(drive / "General/Docs/Renamed/a.pdf"), "aaaaa");
    EXPECT_FALSE(fs::exists(drive / "General/Docs/Inner"));
    EXPECT_EQ(read(drive / "General/New/m.pdf"), "aaaaa");
    EXPECT_FALSE(fs::exists(drive / "General/Old"));
    EXPECT_FALSE(fs::exists(drive / "General/gone.pdf"));
    EXPECT_EQ(state("f-a")->local_path, "General/Docs/Renamed/a.pdf");
    EXPECT_TRUE(state("f-a")->is_downloaded); // unchanged content stays downloaded
    EXPECT_EQ(state("f-n")->local_path, "General/New/n.pdf");
    // Applying a delta only records a new file; its content is not fetched here.
    EXPECT_FALSE(state("f-n")->is_downloaded);
    EXPECT_FALSE(state("f-gone").has_value());

    // A new item is logged with its new path, a changed one with the path its row had just before
    // its own change. So m.pdf shows "General/m.pdf", while a.pdf already shows "Renamed" because
    // the folder's move rewrote its row.
    const std::set<std::tuple<std::string, std::string, std::string>> expected = {
        {"create_folder", "fo-new", "General/New"},
        {"create_folder", "fo-co", "Companies/Acme/Reports"},
        {"move_folder", "fo-inner", "General/Docs/Inner"},
        {"delete_folder", "fo-old", "General/Old"},
        {"upload", "f-n", "General/New/n.pdf"},
        {"update", "f-a", "General/Docs/Renamed/a.pdf"}, // its folder moved first
        {"update", "f-m", "General/m.pdf"},
        {"delete", "f-gone", "General/gone.pdf"},
    };
    EXPECT_EQ(activity_set(), expected);
    EXPECT_TRUE(queued_after_settling().empty());
    EXPECT_TRUE(fs::is_directory(drive / "Companies/Acme/Reports")); // not taken for a stray
    // Removals asked for by the service do not go through the trash callback.
    EXPECT_TRUE(trashed_paths().empty());
}

TEST_F(RemoteApplyTest, ChangedContentOnTheServiceIsFetchedAgain) {
    synced_file("f-size", "General/size.pdf");
    synced_file("f-time", "General/time.pdf");
    auto bigger = file("f-size", "size.pdf");
    // The row holds size 5 from its content, so 9 differs. The other file keeps its size and
    // differs only in time; either difference alone must be enough.
    bigger.size = 9;
    auto newer = file("f-time", "time.pdf");
    newer.updated_at = "2026-02-01T00:00:00.000Z";
    services::ChangesResponse delta;
    delta.files = {bigger, newer};
    apply_changes(ctx(), delta);
    for (const auto* id : {"f-size", "f-time"}) {
        // Not downloaded but still "synced" means that the content is out of date here, without
        // any edit of the user's to protect.
        EXPECT_FALSE(state(id)->is_downloaded) << id;
        EXPECT_EQ(state(id)->sync_status, "synced") << id;
    }
}

TEST_F(RemoteApplyTest, LocalEditSurvivesRemoteUpdateAndRemoteDelete) {
    synced_file("f-upd", "General/upd.pdf", "local edit");
    synced_file("f-del", "General/del.pdf", "local edit");
    synced_file("f-queued", "General/queued.pdf", "edit");
    // A local edit can show in three ways, and each file has one: status "modified", status
    // "conflict", or, for the third, a queued change while its row still says "synced".
    set_status("f-upd", "modified");
    set_status("f-del", "conflict");
    ASSERT_TRUE(db->queue_local_change("update", "file", "f-queued", full("General/queued.pdf"),
                                       std::nullopt));
    start();
    ::vantel::testing::LogCapture log;

    auto changed = file("f-upd", "upd.pdf");
    changed.size = 99;
    changed.updated_at = "2026-03-01T00:00:00.000Z";
    services::ChangesResponse delta;
    delta.files = {changed, deleted(file("f-del", "del.pdf")),
                   deleted(file("f-queued", "queued.pdf"))};
    const auto outcome = apply_changes(ctx(), delta);

    EXPECT_TRUE(outcome.errors.empty());
    const auto upd = *state("f-upd");
    EXPECT_EQ(upd.sync_status, "modified");
    EXPECT_TRUE(upd.is_downloaded);
    // "local edit" has 10 bytes; the service's 99 must not be written into the row while the
    // user's version is the one on disk.
    EXPECT_EQ(upd.size, 10); // the local content's size
    EXPECT_EQ(read(drive / "General/upd.pdf"), "local edit");

    // Both count as deleted although their files stay, because it is the rows that go. The files
    // are then unknown to the service.
    EXPECT_EQ(outcome.files_deleted, 2u);
    EXPECT_FALSE(state("f-del").has_value());
    EXPECT_FALSE(state("f-queued").has_value());
    EXPECT_EQ(read(drive / "General/del.pdf"), "local edit");
    EXPECT_EQ(read(drive / "General/queued.pdf"), "edit");
    EXPECT_TRUE(log.contains("General/del.pdf was deleted on the service but holds local changes"));

    // The "update" queued for queued.pdf pointed at an item that no longer exists, so only uploads
    // may remain, one for each kept file.
    std::set<std::string> uploads;
    for (const auto& e : queued_after_settling()) {
        ASSERT_EQ(e.operation, ChangeOperation::Upload) << e.local_path.value_or("");
        uploads.insert(e.local_path.value_or(""));
    }
    EXPECT_EQ(uploads,
              (std::set<std::string>{full("General/del.pdf"), full("General/queued.pdf")}));
}

// A rename onto a name that is taken (a user's file, another item's row whose file is not
// downloaded yet) goes to the first free name beside it, as a new item would; the next listing
// of the same item leaves it there.
TEST_F(RemoteApplyTest, MovesNeverReplaceWhatStandsAtTheTarget) {
    synced_file("f-r", "General/a.pdf", "service copy");
    write(drive / "General/b.pdf", "user's own");
    auto waiting = row("f-w", "file", "General/b (2).pdf");
    // Nothing is on disk under this name; only the row claims it. A check of the disk alone would
    // hand the name out twice.
    waiting.is_downloaded = false;
    ASSERT_TRUE(db->upsert_sync_state(waiting));
    services::ChangesResponse delta;
    delta.files = {file("f-r", "b.pdf")};
    const auto outcome = apply_changes(ctx(), delta);

    EXPECT_TRUE(outcome.errors.empty());
    // "b.pdf" is the user's file and "b (2).pdf" belongs to the waiting row, so "b (3).pdf" is the
    // first free name.
    EXPECT_EQ(read(drive / "General/b (3).pdf"), "service copy");
    EXPECT_EQ(read(drive / "General/b.pdf"), "user's own");
    EXPECT_EQ(state("f-r")->local_path, "General/b (3).pdf");

    // The service still calls the file "b.pdf", which is still taken. Without regard to where the
    // item already stands, each listing would move it on to another number.
    const auto again = apply_changes(ctx(), delta);
    EXPECT_TRUE(again.errors.empty());
    EXPECT_EQ(state("f-r")->local_path, "General/b (3).pdf");
    EXPECT_EQ(again.files_updated, 0u) << "nothing changed: no rewrite, no activity";
}

// The service deletes a file the user has just changed, before any change of it was queued: the
// file is looked at again right before it would be removed, and kept as the user's.
TEST_F(RemoteApplyTest, ARemoteDeleteKeepsAFileChangedSinceItsRowWasWritten) {
    synced_file("f-changed", "General/changed.pdf", "aaaaa");
    // The row still says "synced" with size 5 while the file now has 21 bytes, and start() is not
    // called here, so only a look at the file itself can reveal the edit.
    write(drive / "General/changed.pdf", "the user's newer text");
    synced_file("f-same", "General/same.pdf", "aaaaa");
    services::ChangesResponse delta;
    delta.files = {deleted(file("f-changed", "changed.pdf")), deleted(file("f-same", "same.pdf"))};
    const auto outcome = apply_changes(ctx(), delta);

    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(read(drive / "General/changed.pdf"), "the user's newer text");
    EXPECT_FALSE(fs::exists(drive / "General/same.pdf"));
    // The row goes in both cases; the edit decides only whether the file stays on disk.
    EXPECT_FALSE(state("f-changed").has_value());
    auto queued = pending();
    // With no watcher started, this upload was queued by the apply itself, so the kept file
    // reaches the service again as a new one.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, ChangeOperation::Upload);
    EXPECT_EQ(queued[0].local_path, full("General/changed.pdf"));
}

TEST_F(RemoteApplyTest, DeletedFolderKeepsWhatTheUserPutInIt) {
    track_folder("fo-keep", "folder", "General/Keep");
    synced_file("f-in", "General/Keep/tracked.pdf");
    // This file has no row, so the service's deletion of the folder says nothing about it.
    write(drive / "General/Keep/mine.txt", "mine");
    services::ChangesResponse delta;
    delta.folders = {deleted(folder("fo-keep", "Keep"))};
    delta.files = {deleted(file("f-in", "tracked.pdf", "fo-keep"))};
    const auto outcome = apply_changes(ctx(), delta);
    // The folder counts as deleted because its row is gone, even though the directory stays for
    // the sake of mine.txt.
    EXPECT_EQ(outcome.folders_deleted, 1u);
    EXPECT_FALSE(state("fo-keep").has_value());
    EXPECT_FALSE(fs::exists(drive / "General/Keep/tracked.pdf"));
    EXPECT_EQ(read(drive / "General/Keep/mine.txt"), "mine");
}

// The folder's entries are looked at one by one as they are removed: only placeholders,
// system litter and empty folders go. A user's file that merely ends in ".vantel" stays, and
// so does the folder holding it.
TEST_F(RemoteApplyTest, DeletedFolderRemovesOnlyPlaceholdersAndLitter) {
    track_folder("fo-gone", "folder", "General/Gone");
    fs::create_directories(drive / "General/Gone/Empty");
    write(drive / "General/Gone/.DS_Store", "litter");
    // The name looks like a placeholder's but the content is not one, so judging by the extension
    // alone would delete the user's text.
    write(drive / "General/Gone/notes.vantel", "the user's own notes");
    services::ChangesResponse delta;
    delta.folders = {deleted(folder("fo-gone", "Gone"))};
    const auto outcome = apply_changes(ctx(), delta);
    EXPECT_EQ(outcome.folders_deleted, 1u);
    EXPECT_EQ(read(drive / "General/Gone/notes.vantel"), "the user's own notes");

    track_folder("fo-litter", "folder", "General/Litter");
    fs::create_directories(drive / "General/Litter/Empty");
    write(drive / "General/Litter/Thumbs.db", "litter");
    // The assignment replaces the first folder, so this second apply concerns "Litter" only.
    delta.folders = {deleted(folder("fo-litter", "Litter"))};
    apply_changes(ctx(), delta);
    // An empty subfolder and Thumbs.db are all it held, so nothing keeps the directory.
    EXPECT_FALSE(fs::exists(drive / "General/Litter"));
}

TEST_F(RemoteApplyTest, RenamedContactMovesItsFolderAndTheRowsBelowIt) {
    track_folder("category_contact_c1", "category", "Contacts/Jane Doe", "c1");
    synced_file("f-j", "Contacts/Jane Doe/j.pdf", "jjjjj", "c1");
    signed_in();
    start();
    services::ChangesResponse delta;
    // Only the contact is listed, not its file. The row of j.pdf must therefore follow from the
    // folder's move, by having the start of its path rewritten.
    delta.contacts = std::vector{contact("c1", "Jane", "Smith")};
    apply_changes(ctx(), delta);
    EXPECT_EQ(read(drive / "Contacts/Jane Smith/j.pdf"), "jjjjj");
    EXPECT_FALSE(fs::exists(drive / "Contacts/Jane Doe"));
    EXPECT_EQ(state("f-j")->local_path, "Contacts/Jane Smith/j.pdf");
    EXPECT_EQ(state("category_contact_c1")->local_path, "Contacts/Jane Smith");
    // The watcher saw the folder disappear under one name and appear under another, yet none of it
    // may be queued as the user's change.
    EXPECT_TRUE(queued_after_settling().empty());
}

TEST_F(RemoteApplyTest, NewItemsAdoptTheirOwnAndNeverTakeTheUsersFiles) {
    // The folder exists on disk without a row, so the service's folder of the same name takes it
    // over where it stands; a file in the same position is not taken over.
    fs::create_directories(drive / "General/Shared");
    write(drive / "General/Shared/user.txt", "user");
    write(drive / "General/report.pdf", "user's report");
    write(drive / "General/report (2).pdf", "another");
    write(drive / "General/notes.txt", "lower-case twin");
    // The id inside matches the one listed below, which marks this as the item's own placeholder
    // and not as a user's file of that name.
    write(drive / "General/stub.pdf",
          R"({"id":"f-stub","name":"stub.pdf","remote_updated_at":"x"})");
    start();

    services::ChangesResponse delta;
    delta.folders = {folder("fo-shared", "Shared")};
    delta.files = {file("f-rep", "report.pdf"), file("f-notes", "Notes.txt"),
                   file("f-stub", "stub.pdf"), file("f-twin1", "same.pdf"),
                   file("f-twin2", "same.pdf")};
    const auto outcome = apply_changes(ctx(), delta);

    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(state("fo-shared")->local_path, "General/Shared"); // adopted, content kept
    EXPECT_EQ(read(drive / "General/Shared/user.txt"), "user");
    // "report.pdf" and "report (2).pdf" are both on disk, so the new item gets number 3.
    EXPECT_EQ(state("f-rep")->local_path, "General/report (3).pdf");
    EXPECT_EQ(state("f-notes")->local_path, "General/Notes.txt"); // a second file beside the twin
    EXPECT_EQ(read(drive / "General/notes.txt"), "lower-case twin");
    EXPECT_EQ(state("f-stub")->local_path, "General/stub.pdf"); // its placeholder is adopted
    EXPECT_EQ(state("f-twin1")->local_path, "General/same.pdf");
    // Two items of the service share one name: the first in the list takes it, the second gets the
    // next free number.
    EXPECT_EQ(state("f-twin2")->local_path, "General/same (2).pdf");
    EXPECT_EQ(read(drive / "General/report.pdf"), "user's report");
    EXPECT_TRUE(queued_after_settling().empty());
}

TEST_F(RemoteApplyTest, SweepsRemoveOnlyFoldersWithoutLocalData) {
    fs::create_directories(drive / "Companies");
    // A company gone from the list, holding only what the service has and ignorable files.
    synced_file("f-gone", "Companies/Gone/g.pdf", "ggggg");
    write(drive / "Companies/Gone/.DS_Store", "x");
    // One holding a file the store does not know, one holding a link out of the Drive.
    fs::create_directories(drive / "Companies/Kept");
    write(drive / "Companies/Kept/mine.pdf", "mine");
    fs::create_directories(base / "outside");
    write(base / "outside/precious.txt", "precious");
    fs::create_directories(drive / "Companies/Linked");
    // A sweep that followed this link would delete files outside the Drive, so the link must count
    // as something to keep.
    fs::create_directory_symlink(base / "outside", drive / "Companies/Linked/link");
    // A live company.
    fs::create_directories(drive / "Companies/Acme");
    // A contact that left the list with an edit below it, and a stray folder of junk.
    track_folder("category_contact_old", "category", "Contacts/Old Client", "old");
    synced_file("f-old", "Contacts/Old Client/o.pdf", "ooooo", "old");
    set_status("f-old", "modified");
    // No row knows this folder, and all it holds is a file that may be ignored, so nothing speaks
    // for keeping it.
    fs::create_directories(drive / "Contacts/Stray");
    write(drive / "Contacts/Stray/Thumbs.db", "x");
    signed_in();
    start();

    services::ChangesResponse delta;
    // A list that is present but lacks a company marks that company's folder as a candidate for
    // removal; here only "Acme" is live.
    delta.companies = std::vector{services::RemoteCompany{"co-acme", "Acme"}};
    // Equal first and last names and a business without a name keep their folders.
    delta.contacts =
        std::vector{contact("c-ann", "Ann", "Ann"), contact("c-bo", "Bo", "", "business", "")};
    ::vantel::testing::LogCapture log;
    auto outcome = apply_changes(ctx(), delta);

    // The two are "Companies/Gone" and "Contacts/Stray". "Kept" has an unknown file, "Linked" has
    // a link, and "Old Client" has an edit not yet synced.
    EXPECT_EQ(outcome.folders_deleted, 2u);
    EXPECT_FALSE(fs::exists(drive / "Companies/Gone"));
    EXPECT_FALSE(state("f-gone").has_value());
    EXPECT_EQ(read(drive / "Companies/Kept/mine.pdf"), "mine");
    EXPECT_TRUE(fs::is_symlink(drive / "Companies/Linked/link"));
    EXPECT_EQ(read(base / "outside/precious.txt"), "precious");
    EXPECT_TRUE(fs::exists(drive / "Companies/Acme"));
    EXPECT_FALSE(fs::exists(drive / "Contacts/Stray"));
    EXPECT_EQ(read(drive / "Contacts/Old Client/o.pdf"), "ooooo");
    EXPECT_TRUE(state("category_contact_old").has_value());
    // Equal first and last names give the folder "Ann", and the business without a name falls back
    // to "Bo". A sweep that worked out other names would take both live folders for strays.
    EXPECT_TRUE(fs::exists(drive / "Contacts/Ann"));
    EXPECT_TRUE(fs::exists(drive / "Contacts/Bo"));
    EXPECT_TRUE(log.contains("reconcile: kept category Old Client (category_contact_old): has "
                             "descendants with un-synced local changes — revoked"));

    // The kept category is warned about once.
    ::vantel::testing::LogCapture again;
    // The same delta again finds nothing left to remove, and the folders it created the first time
    // are not swept.
    outcome = apply_changes(ctx(), delta);
    EXPECT_EQ(outcome.folders_deleted, 0u);
    EXPECT_FALSE(again.contains("revoked client's files remain on disk"));
    EXPECT_TRUE(fs::exists(drive / "Contacts/Ann"));
    EXPECT_TRUE(queued_after_settling().empty());
}

TEST_F(RemoteApplyTest, SnapshotOverAnExistingStoreMergesAndRetiresWhatIsGone) {
    track_folder("fo-a", "folder", "General/A");
    track_folder("fo-stale", "folder", "General/Stale");
    synced_file("f-keep", "General/A/keep.pdf");
    synced_file("f-edit", "General/A/edit.pdf", "edited!");
    set_status("f-edit", "modified");
    synced_file("f-stale", "General/stale.pdf");
    synced_file("f-moved-away", "General/A/gone.pdf"); // its folder moves, the file is gone
    synced_file("f-stale-edit", "General/stale-edit.pdf", "mine now");
    set_status("f-stale-edit", "modified");
    start();

    // Unlike a delta, a snapshot is complete: a row it does not mention is gone on the service,
    // with no deleted record to say so.
    services::ChangesResponse snapshot;
    snapshot.folders = {folder("fo-a", "Renamed A")};
    snapshot.files = {file("f-keep", "keep.pdf", "fo-a"), file("f-edit", "edit.pdf", "fo-a"),
                      file("f-new", "new.pdf", "fo-a")};
    const auto outcome = build_from_snapshot(ctx(), snapshot);

    EXPECT_TRUE(outcome.errors.empty());
    // Created: new.pdf. Updated: keep.pdf and edit.pdf, which move with their folder. Deleted:
    // stale.pdf, gone.pdf and stale-edit.pdf. Among the folders, "A" is renamed and "Stale" is
    // retired.
    EXPECT_EQ(std::tuple(outcome.files_created, outcome.files_updated, outcome.files_deleted,
                         outcome.folders_updated, outcome.folders_deleted),
              std::tuple(1u, 2u, 3u, 1u, 1u));
    EXPECT_TRUE(state("f-keep")->is_downloaded);
    EXPECT_EQ(state("f-edit")->sync_status, "modified");
    EXPECT_EQ(read(drive / "General/Renamed A/edit.pdf"), "edited!");
    EXPECT_EQ(state("f-edit")->local_path, "General/Renamed A/edit.pdf");
    EXPECT_FALSE(fs::exists(drive / "General/Renamed A/gone.pdf"));
    EXPECT_FALSE(state("f-stale").has_value());
    EXPECT_FALSE(fs::exists(drive / "General/stale.pdf"));
    EXPECT_FALSE(fs::exists(drive / "General/Stale"));
    EXPECT_EQ(read(drive / "General/stale-edit.pdf"), "mine now");
    EXPECT_TRUE(activity().empty()); // a build writes no activity

    const auto queued = queued_after_settling();
    // Only stale-edit.pdf is queued, since its row was retired and the file has to go up as a new
    // one. edit.pdf keeps its row and its "modified" status, so it needs no upload entry.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, ChangeOperation::Upload);
    EXPECT_EQ(queued[0].local_path, full("General/stale-edit.pdf"));
}

TEST_F(RemoteApplyTest, SnapshotBuildsParentsFirstAndReleasesThePause) {
    start();
    services::ChangesResponse snapshot;
    snapshot.contacts = std::vector{contact("c1", "Jane", "Doe")};
    // The child comes before its parent, two folders name each other as parent, and one lies below
    // a deleted folder. The order of the list must not matter, and the loop must not keep the
    // build from ending.
    snapshot.folders = {
        folder("fo-child", "Child", "fo-parent"), folder("fo-parent", "Parent", std::nullopt, "c1"),
        folder("fo-loop1", "L1", "fo-loop2"),     folder("fo-loop2", "L2", "fo-loop1"),
        deleted(folder("fo-dead", "Dead")),       folder("fo-under-dead", "Under", "fo-dead")};
    snapshot.files = {file("f-1", "one.pdf", "fo-child", "c1"), deleted(file("f-dead", "d.pdf"))};
    const auto outcome = build_from_snapshot(ctx(), snapshot);

    EXPECT_TRUE(outcome.errors.empty());
    // Only "Parent" and "Child" are built. The loop never reaches a root and "Under" has no living
    // parent, and all three are left out without an error.
    EXPECT_EQ(outcome.folders_created, 2u);
    EXPECT_EQ(outcome.files_created, 1u);
    EXPECT_TRUE(fs::is_directory(drive / "Contacts/Jane Doe/Parent/Child"));
    EXPECT_EQ(state("f-1")->local_path, "Contacts/Jane Doe/Parent/Child/one.pdf");
    EXPECT_FALSE(state("fo-loop1").has_value());
    EXPECT_FALSE(state("fo-under-dead").has_value()) << "built below a deleted folder";
    EXPECT_FALSE(fs::exists(drive / "General/Under"));
    // The pause outlasts the build, so events that arrive late are still covered. It holds at 9
    // seconds on the manual clock and is over at 11.
    EXPECT_TRUE(registry.pause_active());
    clock->advance(9s);
    EXPECT_TRUE(registry.pause_active());
    clock->advance(2s);
    EXPECT_FALSE(registry.pause_active());
    EXPECT_TRUE(queued_after_settling().empty());
}

TEST_F(RemoteApplyTest, FailedDriveSetUpEndsTheBuildAndStillReleasesThePause) {
    fs::remove_all(drive / "Contacts");
    // A plain file at this path keeps the root folder from being created, which makes the set-up
    // of the Drive fail.
    write(drive / "Contacts", "a file where the folder belongs");
    const auto outcome = build_from_snapshot(ctx(), services::ChangesResponse{});
    // There is exactly one error, and it concerns the Drive itself: the build stops there and does
    // not go on to report each item.
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].entity_type, "drive");
    EXPECT_TRUE(outcome.errors[0].message.starts_with("Failed to initialize drive: "));
    // The early end must still let the pause run out; if it stayed active, local changes would go
    // on being held back.
    clock->advance(11s);
    EXPECT_FALSE(registry.pause_active());
}

TEST_F(RemoteApplyTest, CollidingContactFolderNamesAreReportedOncePerSet) {
    services::ChangesResponse response;
    // The contacts are given as c2, c1 but the warning lists c1, c2, so its text does not depend
    // on the order of the response. The names differ only in case and meet in "jane doe".
    response.contacts = std::vector{contact("c2", "jane", "doe"), contact("c1", "Jane", "Doe")};
    const std::string warning = "contact folder name collision: 2 contacts share "
                                "\"Contacts/jane doe\" (c1, c2). Their files will share one "
                                "directory.";
    {
        ::vantel::testing::LogCapture log;
        load_folder_map(*db, response);
        EXPECT_TRUE(log.contains(warning)) << log.joined();
    }
    {
        ::vantel::testing::LogCapture log;
        // The same set of contacts again stays silent, so what was reported is remembered beyond a
        // single call.
        load_folder_map(*db, response);
        EXPECT_FALSE(log.contains("contact folder name collision"));
    }
    // A third contact makes this a different set, so the collision is reported anew with all three
    // ids.
    response.contacts->push_back(contact("c3", "JANE", "DOE"));
    ::vantel::testing::LogCapture log;
    load_folder_map(*db, response);
    EXPECT_TRUE(log.contains("3 contacts share \"Contacts/jane doe\" (c1, c2, c3)"));
}

} // namespace
} // namespace vantel::sync::testing
