#include "sync/sync_harness.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync::harness {
namespace {

class SaveAfterDownload : public SyncHarness {
protected:
    // memo.pdf ("memo v1") brought down by one cycle, its echo window still open on the manual
    // clock. Gives its id.
    std::string downloaded_memo() {
        const auto memo = remote_add("memo.pdf", "memo v1");
        auto first = engine->run_sync();
        EXPECT_TRUE(first) << first.error().to_string();
        EXPECT_EQ(read(drive / "General/memo.pdf"), "memo v1");
        return memo;
    }
};

// Sets the file's modification time `after` its row's local time (the time our download wrote).
void stamp_after_row_time(const fs::path& path, const database::SyncStateRecord& row,
                          std::chrono::milliseconds after) {
    const auto recorded = utils::parse_timestamp(row.local_updated_at.value());
    ASSERT_TRUE(recorded);
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(*recorded + after));
}

// The user saves a file a moment after our download of it, while a colleague's next version is
// on its way down: the save's event is swallowed as the download's own, and the file was written
// after the row's time, so it is the user's and is kept aside, not written over.
TEST_F(SaveAfterDownload, ASaveMadeJustAfterOurDownloadIsKeptWhenTheNextVersionComes) {
    const auto memo = remote_add("memo.pdf", "memo v1");
    converge();
    const auto synced = row_of(memo);
    ASSERT_TRUE(synced && synced->local_updated_at);
    remote_edit(memo, "memo v2 from Ann");
    auto run = cycle_with_request_held("GET", "^/storage/files/", [&] {
        local_write("General/memo.pdf", "memo v1, my notes");
        stamp_after_row_time(drive / "General/memo.pdf", *synced, std::chrono::milliseconds(900));
    });
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_FALSE(local_paths_with("memo v1, my notes").empty()) << "the user's save was replaced";
    converge();
    EXPECT_EQ(server.file(memo).value().content, "memo v2 from Ann");
    check_invariants();
}

// The sync downloads a file, the app starts again within the download's echo window, and the
// user saves the file with the same size: the new watch never saw the download's events, so the
// first event it swallows is the user's save, judged by its time, and sent.
TEST_F(SaveAfterDownload, ASameSizeSaveRightAfterARestartIsSent) {
    const auto memo = downloaded_memo();
    clock->advance(std::chrono::milliseconds(500)); // still within the echo window
    restart_engine();
    local_write("General/memo.pdf", "memo V1");
    converge();
    EXPECT_EQ(server.file(memo).value().content, "memo V1");
    check_invariants();
}

// The same save of the same size, still swallowed as the download's own write, when the next
// change on the service is a colleague's delete: the file was written after the row's time, so
// it is the user's edit, kept and sent as a new file, not deleted with the service's copy.
TEST_F(SaveAfterDownload, ASaveMadeJustAfterOurDownloadOutlivesAColleaguesDelete) {
    const auto memo = downloaded_memo();
    const auto synced = row_of(memo);
    ASSERT_TRUE(synced && synced->local_updated_at);
    local_write("General/memo.pdf", "memo V1");
    stamp_after_row_time(drive / "General/memo.pdf", *synced, std::chrono::milliseconds(900));
    remote_delete(memo);
    auto pulled = engine->run_sync(); // the save's event is still within the download's echo
    ASSERT_TRUE(pulled) << pulled.error().to_string();
    EXPECT_EQ(read(drive / "General/memo.pdf"), "memo V1") << "the user's save was deleted";
    converge();
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
