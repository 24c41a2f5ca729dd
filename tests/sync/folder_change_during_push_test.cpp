#include "sync/sync_harness.hpp"

// A folder changed here while the push works on what it holds: the folder's rename while a new
// file in it goes up.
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

} // namespace
} // namespace vantel::sync::harness
