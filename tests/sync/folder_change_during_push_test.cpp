#include "sync/sync_harness.hpp"

// A folder changed here while the push works on what it holds: the folder's rename while a new
// file in it goes up, and the folder's delete while a colleague saves a file in it.
namespace vantel::sync::harness {
namespace {

class FolderChangeDuringPush : public SyncHarness {};

// The folder is renamed while the new file's upload waits for its confirmation: the store ends
// tracking the file at its new place under the service copy's id, and a restart sends nothing
// again.
TEST_F(FolderChangeDuringPush, ANewFileWhoseFolderIsRenamedWhileItGoesUpIsTrackedThere) {
    const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
    remote_add("old.txt", "old v1", {tax, ann});
    converge();
    local_write("Contacts/Ann Lee/Tax/new.txt", "new here");
    settle();
    (void)cycle_with_request_held("POST", "confirm-upload", [&] {
        fs::rename(drive / "Contacts/Ann Lee/Tax", drive / "Contacts/Ann Lee/Tax renamed");
        settle();
    });
    converge();

    const auto row = row_at("Contacts/Ann Lee/Tax renamed/new.txt");
    ASSERT_TRUE(row) << "the new file is unknown to the store at its place";
    const auto sent = server.file(row->id);
    ASSERT_TRUE(sent && !sent->deleted);
    EXPECT_EQ(sent->content, "new here");
    EXPECT_EQ(server.folder(tax)->name, "Tax renamed");
    for (const auto& [rel, bytes] : local_files()) {
        EXPECT_EQ(rel.find("(2)"), std::string::npos) << rel;
    }

    restart_engine();
    converge();
    EXPECT_EQ(live_files_named("new.txt"), 1U);
    EXPECT_TRUE(server.requests("DELETE", "^/v2/desktop/files/").empty());
    EXPECT_EQ(row_at("Contacts/Ann Lee/Tax renamed/new.txt").value().id, row->id);
    check_invariants();
}

// The user deletes a folder while a colleague saves a new version of a file in it and renames
// the folder: the file waits for the user's answer, and the folder's delete, which would take
// the colleague's version along on the service, waits with it although the pull moved the
// folder's row away from the file's path. Once answered, that version comes back.
TEST_F(FolderChangeDuringPush, AFolderDeleteWaitsForAColleaguesUnseenVersionInside) {
    ASSERT_TRUE(db->set_setting("conflict_resolution", "ask"));
    const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
    const auto memo = remote_add("memo.txt", "memo v1", {tax, ann});
    converge();
    written.erase("memo v1");
    deleted_remote.insert(tax);
    fs::remove_all(drive / "Contacts/Ann Lee/Tax");
    remote_edit(memo, "colleague's v2");
    ASSERT_TRUE(server.rename_folder(tax, "Tax 2024"));
    settle();
    for (int i = 0; i < 3; ++i) {
        (void)sync();
    }

    const auto remote = server.file(memo);
    ASSERT_TRUE(remote && !remote->deleted) << "deleted before the user's answer";
    EXPECT_FALSE(server.folder(tax)->deleted);
    ASSERT_TRUE(engine->resolve_conflict(memo, Resolution::KeepRemote));
    converge();
    const auto kept = server.file(memo);
    ASSERT_TRUE(kept && !kept->deleted) << "deleted after the user's answer";
    EXPECT_EQ(kept->content, "colleague's v2");
    const auto row = row_of(memo);
    ASSERT_TRUE(row && row->local_path);
    EXPECT_EQ(read(drive / *row->local_path), "colleague's v2");
}

} // namespace
} // namespace vantel::sync::harness
