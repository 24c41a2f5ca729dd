#include "sync/sync_harness.hpp"

namespace vantel::sync::harness {
namespace {

using InterruptedDownload = SyncHarness;

// A colleague's new version of a synced file whose download is cut, then the app stops: the copy
// on disk is the earlier version, not an edit of the user's. The comparison of the Drive with the
// store at the next start must not send it over the colleague's version.
TEST_F(InterruptedDownload, TheEarlierCopyIsNotSentOverTheNewerVersionAfterACrash) {
    const auto memo = remote_add("memo.pdf", "memo v1");
    converge();
    remote_edit(memo, "memo v2, longer");
    standin::Fault cut;
    cut.path_pattern = "^/storage/files/";
    cut.drop_connection = true;
    server.add_fault(cut);
    (void)sync();
    ASSERT_EQ(read(drive / "General/memo.pdf"), "memo v1");

    restart_engine();
    server.clear_faults();
    converge();
    EXPECT_TRUE(server.requests("POST", "/files/" + memo + "/upload-url$").empty());
    EXPECT_EQ(server.file(memo).value().content, "memo v2, longer");
    EXPECT_EQ(read(drive / "General/memo.pdf"), "memo v2, longer");
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
