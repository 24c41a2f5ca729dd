#include "sync/sync_harness.hpp"

// A file removed and a folder of its name made in its place, with the app running or closed: the
// file's delete goes to the service and the folder is tracked in its place. When a colleague
// saved a version of the file meanwhile, the delete is contested and that version comes back
// beside the folder under a free name (both kept), since the folder holds the file's own name.
namespace vantel::sync::harness {
namespace {

struct ReplacedCase {
    const char* name;
    bool while_closed;
    bool colleague_saves;
};
void PrintTo(const ReplacedCase& c, std::ostream* out) {
    *out << c.name;
}

class FileReplacedByFolder : public SyncHarness,
                             public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(FileReplacedByFolder, TheFolderIsTrackedAndNoVersionIsLost) {
    const auto& c = GetParam();
    ASSERT_TRUE(db->set_setting("conflict_resolution", "keep_both"));
    const auto plan = remote_add("plan.txt", "plan v1", {std::nullopt, ann, std::nullopt});
    ASSERT_NO_FATAL_FAILURE(converge());
    const auto plan_path = row_of(plan).value().local_path.value();

    if (c.while_closed) {
        stop_engine();
    }
    written.erase("plan v1");
    fs::remove(drive / plan_path);
    local_write(plan_path + "/part one.txt", "part one");
    if (c.while_closed) {
        start_engine();
    } else {
        settle();
    }
    if (c.colleague_saves) {
        remote_edit(plan, "plan v2 by a colleague");
    } else {
        deleted_remote.insert(plan);
    }
    converge();
    converge();

    const auto folder = row_at(plan_path);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, "folder");
    EXPECT_TRUE(fs::is_directory(drive / plan_path));
    const auto part = row_at(plan_path + "/part one.txt");
    ASSERT_TRUE(part);
    EXPECT_EQ(server.file(part->id)->folder_id, folder->id);
    const auto old = server.file(plan);
    if (c.colleague_saves) {
        ASSERT_TRUE(old && !old->deleted) << "the colleague's version was deleted";
        const auto kept = local_paths_with("plan v2 by a colleague");
        ASSERT_EQ(kept.size(), 1u) << "the colleague's version is not on disk";
        EXPECT_EQ(kept.front(), row_of(plan).value().local_path.value());
        EXPECT_NE(kept.front(), plan_path);
    } else {
        EXPECT_TRUE(!old || old->deleted) << "the replaced file stays on the service";
    }
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileReplacedByFolder,
    ::testing::Values(ReplacedCase{"WhileRunning", false, false},
                      ReplacedCase{"WhileRunningAColleagueSaves", false, true},
                      ReplacedCase{"WhileClosedAColleagueSaves", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantel::sync::harness
