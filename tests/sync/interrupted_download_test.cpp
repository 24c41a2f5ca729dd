#include "sync/sync_harness.hpp"

namespace vantel::sync::harness {
namespace {

class InterruptedDownload : public SyncHarness {
protected:
    // memo.pdf synced at "memo v1", then a colleague's "memo v2, longer" whose download is cut:
    // the row knows the newer version, the disk still holds the earlier copy. Gives its id.
    std::string newer_version_cut_short() {
        const auto memo = remote_add("memo.pdf", "memo v1");
        converge();
        remote_edit(memo, "memo v2, longer");
        standin::Fault cut;
        cut.path_pattern = "^/storage/files/";
        cut.drop_connection = true;
        server.add_fault(cut);
        (void)sync();
        EXPECT_EQ(read(drive / "General/memo.pdf"), "memo v1");
        return memo;
    }
};

// A colleague's new version of a synced file whose download is cut, then the app stops: the copy
// on disk is the earlier version, not an edit of the user's. The comparison of the Drive with the
// store at the next start must not send it over the colleague's version.
TEST_F(InterruptedDownload, TheEarlierCopyIsNotSentOverTheNewerVersionAfterACrash) {
    const auto memo = newer_version_cut_short();

    restart_engine();
    server.clear_faults();
    converge();
    EXPECT_TRUE(server.requests("POST", "/files/" + memo + "/upload-url$").empty());
    EXPECT_EQ(server.file(memo).value().content, "memo v2, longer");
    EXPECT_EQ(read(drive / "General/memo.pdf"), "memo v2, longer");
    check_invariants();
}

// The same cut download, and the user then edits the earlier copy still on disk: sent as an
// update, that edit would replace the colleague's version it never saw. It is kept beside it.
TEST_F(InterruptedDownload, AnEditOfTheEarlierCopyIsKeptBesideTheNewerVersion) {
    const auto memo = newer_version_cut_short();

    local_write("General/memo.pdf", "memo v1, edited here");
    settle();
    server.clear_faults();
    converge();
    EXPECT_EQ(server.file(memo).value().content, "memo v2, longer");
    EXPECT_EQ(read(drive / "General/memo.pdf"), "memo v2, longer");
    EXPECT_EQ(local_paths_with("memo v1, edited here").size(), 1u);
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
