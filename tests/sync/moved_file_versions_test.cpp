#include "sync/sync_harness.hpp"

#include "sync/drive/path_mapper.hpp"

// A file the user renamed or moved while a colleague edited it, a file edited right after its
// rename, and the other cases where a version used to be lost around a local move.
namespace vantel::sync::harness {
namespace {

class MovedFileVersions : public SyncHarness {
public:
    std::string path_of(const std::string& id) { return row_of(id).value().local_path.value(); }

    // memo.txt in General, edited on both sides and held for the user's answer ("ask").
    std::string file_held_in_conflict() {
        const auto id = remote_add("memo.txt", "memo v1");
        converge();
        local_write(path_of(id), "memo edited here");
        settle();
        remote_edit(id, "memo edited by a colleague");
        EXPECT_TRUE(sync());
        EXPECT_EQ(engine->pending_conflicts().size(), 1u);
        return id;
    }

    // A local move the service is not to see as a delete: the file keeps its id.
    void move_keeping_the_file(const std::string& id, const std::string& to) {
        local_rename(path_of(id), to);
        deleted_remote.erase(id);
        settle();
    }
};

// The edit saved after a rename waits behind the rename; sending the rename must not mark the
// file as sent.
TEST_F(MovedFileVersions, AnEditSavedAfterARenameIsSent) {
    const auto id = remote_add("memo.txt", "memo v1");
    converge();
    move_keeping_the_file(id, "General/renamed.txt");
    ASSERT_EQ(path_of(id), "General/renamed.txt");
    local_write("General/renamed.txt", "memo v2 edited here");
    settle();
    converge();
    check_invariants();
    EXPECT_EQ(server.file(id)->content, "memo v2 edited here");
}

// A file held for the user's answer stays held when the user moves it elsewhere meanwhile: its
// queued delete must not remove the colleague's version before the answer.
TEST_F(MovedFileVersions, AFileHeldInConflictIsNotDeletedByALaterMove) {
    const auto id = file_held_in_conflict();
    move_keeping_the_file(id, "Contacts/Ann Lee/memo.txt");
    ASSERT_TRUE(sync());
    ASSERT_FALSE(server.file(id)->deleted)
        << "the colleague's version was deleted before the answer";

    ASSERT_TRUE(engine->resolve_conflict(id, Resolution::KeepBoth));
    converge();
    check_invariants();
    EXPECT_EQ(server.file(id)->content, "memo edited by a colleague");
}

// The conflict names the file where it stood when it was found; the user renames it and saves
// again before answering. "Keep both" keeps that local version beside the renamed file before
// the service's version takes its place.
TEST_F(MovedFileVersions, KeepBothKeepsTheLocalVersionOfAFileRenamedSinceTheConflict) {
    const auto id = file_held_in_conflict();
    move_keeping_the_file(id, "General/renamed.txt");
    local_write("General/renamed.txt", "memo edited again after the rename");
    settle();
    ASSERT_TRUE(engine->resolve_conflict(id, Resolution::KeepBoth));
    converge();
    check_invariants();
    EXPECT_EQ(local_paths_with("memo edited again after the rename").size(), 1u);
}

// The user removes a folder while a colleague edits a file in it. The file's delete waits for
// the user's answer; the folder's delete must not take the colleague's version with it on the
// service meanwhile, nor after an answer that brought the file back.
class FolderDeleteAgainstAnEdit : public MovedFileVersions,
                                  public ::testing::WithParamInterface<Resolution> {};

TEST_P(FolderDeleteAgainstAnEdit, WaitsForTheAnswerAndLeavesTheKeptFile) {
    const auto folder = server.add_folder({"Reports"});
    const auto id = remote_add("r.pdf", "report v1", {folder, std::nullopt, std::nullopt});
    converge();
    const auto folder_rel = parent_key(path_of(id));
    written.erase("report v1");
    fs::remove_all(drive / folder_rel);
    settle();
    remote_edit(id, "report edited by a colleague");
    ASSERT_TRUE(sync());
    ASSERT_EQ(engine->pending_conflicts().size(), 1u);
    ASSERT_TRUE(sync());
    ASSERT_FALSE(server.file(id)->deleted) << "the folder's delete took the file with it";

    ASSERT_TRUE(engine->resolve_conflict(id, GetParam()));
    converge();
    check_invariants();
    EXPECT_EQ(read(drive / path_of(id)), "report edited by a colleague");
}

INSTANTIATE_TEST_SUITE_P(Answers, FolderDeleteAgainstAnEdit,
                         ::testing::Values(Resolution::KeepBoth, Resolution::KeepRemote),
                         [](const auto& info) {
                             return info.param == Resolution::KeepBoth ? "KeepBoth" : "KeepRemote";
                         });

// The user removed a folder while a colleague edited a file in it, answers "keep both" (the
// colleague's version is to come back), and removes the folder above it at the same moment.
// The version chosen has not reached the disk: the removal does not delete it on the service.
TEST_F(MovedFileVersions, ARemovalRightAfterKeepBothLeavesTheChosenVersion) {
    const auto reports = server.add_folder({"Reports"});
    const auto year = server.add_folder({"2024", {reports}});
    const auto id = remote_add("r.pdf", "report v1", {year, std::nullopt, std::nullopt});
    converge();
    const auto year_rel = parent_key(path_of(id));
    written.erase("report v1");
    fs::remove_all(drive / year_rel);
    settle();
    remote_edit(id, "report edited by a colleague");
    ASSERT_TRUE(sync());
    ASSERT_EQ(engine->pending_conflicts().size(), 1u);

    fs::remove_all(drive / parent_key(year_rel));
    ASSERT_TRUE(engine->resolve_conflict(id, Resolution::KeepBoth));
    settle();
    converge();
    ASSERT_FALSE(server.file(id)->deleted) << "the colleague's version chosen was deleted";
    check_invariants();
    EXPECT_EQ(read(drive / path_of(id)), "report edited by a colleague");
}

} // namespace
} // namespace vantel::sync::harness
