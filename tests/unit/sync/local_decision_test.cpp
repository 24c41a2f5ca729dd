/*
 * Checks how one observed file event becomes a list of sync items, and when a held removal
 * followed by a creation is a rename. tracked builds a stored row, and seen joins an event, the
 * node found at its path and that row into one observation. decide_local_change turns the
 * observation into items for a given stage and time, and shape flattens them into short texts that
 * a table can compare. The later tests look inside single items and at differs_from_row, which
 * compares a row with the file on disk.
 */
#include <gtest/gtest.h>

#include "sync/local/local_decision.hpp"
#include "utils/time_format.hpp"

// The decision alone: observations in, items out; no store and no disk.
namespace vantel::sync {
namespace {

using database::ChangeOperation;
using database::SyncStateRecord;
using database::SyncStatus;
using namespace std::chrono_literals;

// A fixed time handed to the decision, so results do not hang on the clock. It falls on a whole
// hour, so writing times derived from it as text with milliseconds loses nothing.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::hours(500000));

// A row that is downloaded and was last synced long before kNow, so it is outside the window after
// a sync unless a case changes that time.
SyncStateRecord tracked(std::string id, std::string type, std::string rel) {
    SyncStateRecord row;
    row.id = std::move(id);
    row.type = std::move(type);
    row.local_path = std::move(rel);
    // The same 5 bytes that seen gives its node, so size makes no difference unless a case sets
    // another one.
    row.size = 5;
    row.last_synced_at = "2020-01-01T00:00:00.000Z";
    row.is_downloaded = true;
    return row;
}

LocalObservation seen(std::string rel, WatchEventKind kind, NodeKind node,
                      std::optional<SyncStateRecord> row = std::nullopt) {
    LocalObservation obs;
    // Braced values are evaluated from left to right, so the full path is built before rel is
    // moved away. Swapping the two would read a moved-from string.
    obs.event = WatchEvent{"/d/" + rel, std::move(rel), kind};
    obs.node.kind = node;
    obs.node.size = 5;
    obs.row = std::move(row);
    return obs;
}

// The kinds of the items, and the operations of their change rows, in order.
std::vector<std::string> shape(const SyncItems& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        std::visit(
            [&](const auto& it) {
                using T = std::decay_t<decltype(it)>;
                // The type is picked at compile time, so each branch only has to compile for its
                // own item; in a plain if, members such as move or row would have to exist in all
                // of them.
                if constexpr (std::is_same_v<T, UploadItem>) {
                    out.push_back("upload " + it.relative_path);
                } else if constexpr (std::is_same_v<T, ChangeItem>) {
                    for (const auto& change : it.changes) {
                        // An entry either carries a change to be sent or only marks a row; with no
                        // change set, mark is read without a check. "-" stands for a change with
                        // no id yet, as for a folder just created.
                        out.push_back(
                            change.change
                                ? std::string(database::to_string(change.change->operation)) + " " +
                                      change.change->entity_id.value_or("-")
                                : "mark " + change.mark->id);
                    }
                } else if constexpr (std::is_same_v<T, MoveItem>) {
                    out.push_back("move " + it.move.id);
                } else if constexpr (std::is_same_v<T, HoldRemovalItem>) {
                    out.push_back("hold " + it.row.id);
                } else if constexpr (std::is_same_v<T, HoldCategoryItem>) {
                    out.push_back("hold category");
                } else if constexpr (std::is_same_v<T, HoldUntrackedFolderItem>) {
                    out.push_back("hold untracked " + it.relative_path);
                } else if constexpr (std::is_same_v<T, FolderItem>) {
                    // The action appears as its number: the table expects 0 for a missing root
                    // folder and 1 for an untracked folder at the category level.
                    out.push_back("folder " + std::to_string(static_cast<int>(it.action)));
                } else if constexpr (std::is_same_v<T, RecheckItem>) {
                    out.push_back("recheck");
                } else {
                    // Whatever type is not listed above ends up here as "skip", so a new kind of
                    // item needs a branch of its own to be told apart.
                    out.push_back("skip");
                }
            },
            item);
    }
    return out;
}

// obs is a complete observation, so cases that need more than seen offers are prepared as
// variables before the table.
struct Case {
    const char* name;
    LocalObservation obs;
    DecideStage stage;
    std::vector<std::string> expected;
};

TEST(DecideLocalChange, Table) {
    auto synced_3s_ago = tracked("f1", "file", "a/t.pdf");
    // Three seconds before kNow lies inside the window after a sync, where a change may still stem
    // from the sync itself; the table expects another look, not an update.
    synced_3s_ago.last_synced_at = utils::format_utc_millis(kNow - 3s);
    auto newer_waits = tracked("f1", "file", "a/t.pdf");
    // The row already describes a newer version while the old copy is still on disk.
    newer_waits.is_downloaded = false;
    auto waiting = tracked("f2", "file", "a/w.pdf");
    // This edit is already recorded, so another Modified event must not add a second change.
    waiting.sync_status = "modified";
    waiting.is_downloaded = true;
    auto with_owner = seen("Contacts/Ann/Docs", WatchEventKind::Created, NodeKind::Folder);
    // A folder is created on the service only when its owner is known; "Loose" in the table has
    // none and yields nothing.
    with_owner.owner.contact_id = "c-ann";
    // The row still says file while the disk shows a folder. The file's deletion has to come
    // before the folder's creation, since both use the same path.
    auto file_now_folder = seen("Contacts/Ann/plan", WatchEventKind::Created, NodeKind::Folder,
                                tracked("f6", "file", "Contacts/Ann/plan"));
    file_now_folder.owner.contact_id = "c-ann";
    auto upload_waits = seen("a/c.pdf", WatchEventKind::Created, NodeKind::File);
    // The upload will read the file when its turn comes, so a further Created event adds nothing.
    upload_waits.upload_waiting = true;
    auto removed_while_uploading = seen("a/c.pdf", WatchEventKind::Removed, NodeKind::Missing);
    removed_while_uploading.upload_waiting = true;
    auto removed_folder =
        seen("a/D", WatchEventKind::Removed, NodeKind::Missing, tracked("d1", "folder", "a/D"));
    // The rows are listed out of order on purpose of the result: the expected deletions are f4,
    // f3, d2, d1, so files go before folders and a folder goes after what it held.
    removed_folder.below = {tracked("d2", "folder", "a/D/E"), tracked("f3", "file", "a/D/x"),
                            tracked("f4", "file", "a/D/E/y")};
    // A company's folder has no row of its own.
    auto removed_untracked = seen("Companies/Acme", WatchEventKind::Removed, NodeKind::Missing);
    // With no row for the folder itself, only the file below is deleted once the removal has been
    // held.
    removed_untracked.below = {tracked("f5", "file", "Companies/Acme/x")};
    auto store_down = seen("a/s.pdf", WatchEventKind::Created, NodeKind::File);
    // When the store cannot be read, the missing row proves nothing: the item is reported as
    // skipped and looked at again, not uploaded as new.
    store_down.store_error = database::DbError::sqlite("disk I/O error");
    // A file as its row recorded it (5 bytes, written a minute ago), and events on it.
    auto recorded = tracked("f7", "file", "a/r.pdf");
    const auto written = kNow - 60s;
    recorded.local_updated_at = utils::format_utc_millis(written);
    // Makes an event on f7 with the file's time shifted against the recorded one: 0s leaves both
    // alike, 1s means written later, -1h an older time. The size is passed separately, 5 being the
    // recorded one.
    auto on_recorded = [&](WatchEventKind kind, std::chrono::system_clock::duration after,
                           std::int64_t size) {
        auto obs = seen("a/r.pdf", kind, NodeKind::File, recorded);
        obs.node.size = size;
        // The node holds its time as nanoseconds since the epoch while the row holds a text, so
        // the shift is applied before the conversion.
        obs.node.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                (written + after).time_since_epoch())
                                .count();
        return obs;
    };
    auto symlink = seen("a/link", WatchEventKind::Created, NodeKind::Unsupported);
    symlink.node.what = "symbolic link";

    // Fresh is the first look at an event and Held the second look at a removal that was kept
    // back. A fresh removal of a tracked file only marks the row and holds it; the held stage
    // deletes, unless the path exists again. For f7 a Modified event counts when the file is later
    // than recorded or has another size, whereas Created counts in any case. f1 records no local
    // time, so its Modified event counts at the same size.
    const std::vector<Case> cases = {
        // A new twin differing in case is a new file (the observation found no row for it).
        {"case twin created",
         seen("a/Report.pdf", WatchEventKind::Created, NodeKind::File),
         DecideStage::Fresh,
         {"upload a/Report.pdf"}},
        {"untracked twin deleted",
         seen("a/report.pdf", WatchEventKind::Removed, NodeKind::Missing),
         DecideStage::Fresh,
         {}},
        {"upload already waiting", upload_waits, DecideStage::Fresh, {}},
        // No row to delete yet: looked at again once the upload has written it.
        {"untracked file removed while its upload waits",
         removed_while_uploading,
         DecideStage::Fresh,
         {"recheck"}},
        {"tracked file changed",
         seen("a/t.pdf", WatchEventKind::Modified, NodeKind::File,
              tracked("f1", "file", "a/t.pdf")),
         DecideStage::Fresh,
         {"update f1"}},
        // chmod, chown: neither size nor time moved.
        {"attributes changed",
         on_recorded(WatchEventKind::Modified, 0s, 5),
         DecideStage::Fresh,
         {}},
        {"attributes changed on a copy kept with an older time",
         on_recorded(WatchEventKind::Modified, -1h, 5),
         DecideStage::Fresh,
         {}},
        {"written in place at the same size",
         on_recorded(WatchEventKind::Modified, 1s, 5),
         DecideStage::Fresh,
         {"update f7"}},
        {"written in place, another size",
         on_recorded(WatchEventKind::Modified, 0s, 6),
         DecideStage::Fresh,
         {"update f7"}},
        // A safe save (or any file moved over it) is another file, even at the recorded size
        // and time.
        {"another file moved over it",
         on_recorded(WatchEventKind::Created, 0s, 5),
         DecideStage::Fresh,
         {"update f7"}},
        {"earlier copy changed while the newer version waits for its download",
         seen("a/t.pdf", WatchEventKind::Modified, NodeKind::File, newer_waits),
         DecideStage::Fresh,
         {}},
        {"change 3 s after its sync",
         seen("a/t.pdf", WatchEventKind::Modified, NodeKind::File, synced_3s_ago),
         DecideStage::Fresh,
         {"recheck"}},
        {"already waiting to be pushed",
         seen("a/w.pdf", WatchEventKind::Modified, NodeKind::File, waiting),
         DecideStage::Fresh,
         {}},
        {"tracked removal held",
         seen("a/t.pdf", WatchEventKind::Removed, NodeKind::Missing,
              tracked("f1", "file", "a/t.pdf")),
         DecideStage::Fresh,
         {"mark f1", "hold f1"}},
        {"held removal of a folder",
         removed_folder,
         DecideStage::Held,
         {"delete f4", "delete f3", "delete_folder d2", "delete_folder d1"}},
        {"untracked folder with tracked items below removed",
         removed_untracked,
         DecideStage::Fresh,
         {"hold untracked Companies/Acme"}},
        {"held removal of an untracked folder",
         removed_untracked,
         DecideStage::Held,
         {"delete f5"}},
        {"removed but back already",
         seen("a/t.pdf", WatchEventKind::Removed, NodeKind::File, tracked("f1", "file", "a/t.pdf")),
         DecideStage::Held,
         {}},
        {"created and gone before it was seen",
         seen("a/gone.pdf", WatchEventKind::Created, NodeKind::Missing),
         DecideStage::Fresh,
         {}},
        {"new folder with owner", with_owner, DecideStage::Fresh, {"create_folder -"}},
        {"file replaced by a folder of its name",
         file_now_folder,
         DecideStage::Fresh,
         {"delete f6", "create_folder -"}},
        {"new folder without owner",
         seen("Loose", WatchEventKind::Created, NodeKind::Folder),
         DecideStage::Fresh,
         {}},
        {"store error", store_down, DecideStage::Fresh, {"skip", "recheck"}},
        {"symbolic link", symlink, DecideStage::Fresh, {"skip"}},
        {"root folder gone",
         seen("Contacts", WatchEventKind::Removed, NodeKind::Missing),
         DecideStage::Fresh,
         {"folder 0"}},
        {"untracked folder at the category level",
         seen("Contacts/New", WatchEventKind::Created, NodeKind::Folder),
         DecideStage::Fresh,
         {"folder 1"}},
        {"category folder removed",
         seen("Contacts/Ann", WatchEventKind::Removed, NodeKind::Missing,
              tracked("cat", "category", "Contacts/Ann")),
         DecideStage::Fresh,
         {"hold category"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shape(decide_local_change(c.obs, c.stage, kNow)), c.expected) << c.name;
    }
}

// Follows one early change through: first it is put off, then the file is compared with the row by
// the rule that fits that later look.
TEST(DecideLocalChange, ChangeWithinTheSyncWindowIsLookedAtWhenItEnds) {
    auto row = tracked("f1", "file", "a/t.pdf");
    const auto synced = kNow - 3s;
    row.last_synced_at = utils::format_utc_millis(synced);
    const auto items = decide_local_change(
        seen("a/t.pdf", WatchEventKind::Modified, NodeKind::File, row), DecideStage::Fresh, kNow);
    // Has to stop the test on failure, because the next line reads the first item.
    ASSERT_EQ(items.size(), 1u);
    // Strictly later than the end of the window; a look at the very end could still fall inside it
    // and be put off again.
    EXPECT_GT(std::get<RecheckItem>(items[0]).due, synced + kJustSyncedWindow);

    // Then: written after the sync means edited, even at the same size.
    NodeState node{
        NodeKind::File,
        5,
        std::chrono::duration_cast<std::chrono::nanoseconds>((synced + 1s).time_since_epoch())
            .count(),
        {}};
    // The file was written one second after the last sync, so this comparison sees an edit even
    // though 5 bytes equal the row's 5.
    EXPECT_TRUE(differs_from_row(row, node, RowCompare::LocalSyncTime));
    EXPECT_FALSE(differs_from_row(row, node, RowCompare::LocalTime)); // no local change recorded
    EXPECT_FALSE(differs_from_row(row, node, RowCompare::Size));
    node.size = 6;
    // 6 bytes against the recorded 5 is a difference by size alone.
    EXPECT_TRUE(differs_from_row(row, node, RowCompare::Size));
}

// A row waiting for the download of a newer version records that version's size: the earlier
// copy still on disk is no edit until it is written after the row's local time.
TEST(DifferencesFromRow, ARowNotDownloadedJudgesTheFileByItsTimeOnly) {
    auto row = tracked("f1", "file", "a/t.pdf");
    row.is_downloaded = false;
    // The size of the version still to come; the copy on disk has 5 bytes, which on a downloaded
    // row would look like an edit.
    row.size = 9;
    const auto written = kNow - 60s;
    row.local_updated_at = utils::format_utc_millis(written);
    auto at = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    // Written exactly at the recorded time, so it is not later and counts as the copy the row
    // already knows.
    NodeState earlier_copy{NodeKind::File, 5, at(written), {}};
    NodeState edited{NodeKind::File, 5, at(written + 1s), {}};
    // Even the comparison by size must answer no here; otherwise the old copy would be sent over
    // the newer version.
    for (const auto compare : {RowCompare::Size, RowCompare::LocalTime}) {
        EXPECT_FALSE(differs_from_row(row, earlier_copy, compare));
    }
    EXPECT_TRUE(differs_from_row(row, edited, RowCompare::LocalTime));
    // Without a local time the size is all there is to go by.
    row.local_updated_at.reset();
    // Now 5 bytes against the recorded 9 counts as an edit.
    EXPECT_TRUE(differs_from_row(row, earlier_copy, RowCompare::LocalTime));
}

TEST(DecideRename, SameFolderAndKindOnly) {
    // The held removal supplies the row, and with it the id that a rename has to keep.
    const HoldRemovalItem file{
        tracked("f1", "file", "a/report.pdf"),
        WatchEvent{"/d/a/report.pdf", "a/report.pdf", WatchEventKind::Removed}};
    // A case-only rename is a rename of the same id.
    const WatchEvent renamed{"/d/a/Report.pdf", "a/Report.pdf", WatchEventKind::Created,
                             "a/report.pdf"};
    // The Created event carries the old path as its last value, which ties it to the held removal.
    // One result holds both the row's move and the change to be sent.
    const auto move = decide_rename(file, renamed, NodeKind::File);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->move.id, "f1");
    EXPECT_EQ(move->move.new_path, "a/Report.pdf");
    EXPECT_EQ(move->change.operation, ChangeOperation::Rename);
    // The row moves to its new path at once but stays Modified, as the rename has not reached the
    // service yet.
    EXPECT_EQ(move->move.status, SyncStatus::Modified);

    // A folder that turns up under the new name cannot be the file that was removed.
    EXPECT_FALSE(decide_rename(file, renamed, NodeKind::Folder));
    const WatchEvent elsewhere{"/d/b/report.pdf", "b/report.pdf", WatchEventKind::Created,
                               "a/report.pdf"};
    EXPECT_FALSE(decide_rename(file, elsewhere, NodeKind::File)); // a delete and an upload
}

} // namespace
} // namespace vantel::sync
