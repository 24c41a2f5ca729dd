#include "sync/sync_harness.hpp"

// A path another row still holds, though its file is not there: a new file of the service takes
// a numbered name beside it, and a download never takes the file another row tracks for the
// user's.
namespace vantel::sync::harness {
namespace {

class HeldPath : public SyncHarness {
public:
    std::string path_of(const std::string& id) { return row_of(id).value().local_path.value(); }

    int service_files_with(const std::string& content) {
        int count = 0;
        for (const auto& file : server.files()) {
            count += file.content == content ? 1 : 0;
        }
        return count;
    }

    void answer_conflicts(Resolution resolution) {
        for (const auto& conflict : engine->pending_conflicts()) {
            ASSERT_TRUE(engine->resolve_conflict(conflict.file_id, resolution));
        }
    }
};

// The user moves a colleague's file out of a contact (a delete and a new file); before that
// delete goes, a colleague adds a namesake in the contact and moves the first file, which holds
// the delete for the user's answer. The namesake must not take the path the first file's row
// still holds: "keep both" would copy the namesake as the local version and the first file's
// download would then write over it.
TEST_F(HeldPath, ANewFileTakesANumberedNameBesideAMovedAwayFilesRow) {
    const auto projects = server.add_folder({"Projects"});
    const auto first = remote_add("a:b.txt", "the first a:b", {std::nullopt, ann});
    converge();
    ASSERT_EQ(path_of(first), "Contacts/Ann Lee/a_b.txt");
    local_rename("Contacts/Ann Lee/a_b.txt", "General/a_b.txt");
    settle();
    const auto second = remote_add("a:b.txt", "the second a:b", {std::nullopt, ann});
    ASSERT_TRUE(server.move_file(first, {projects}));
    ASSERT_TRUE(sync());
    EXPECT_EQ(path_of(second), "Contacts/Ann Lee/a_b (2).txt");

    answer_conflicts(Resolution::KeepBoth);
    converge();
    check_invariants();
    EXPECT_EQ(local_paths_with("the second a:b").size(), 1u);
    EXPECT_EQ(service_files_with("the second a:b"), 1) << "the namesake was uploaded again";
}

// The user deletes x.txt, a colleague edits it (held for the answer), and the user renames y.txt
// to x.txt before answering "keep remote": both rows name General/x.txt. The download of x.txt
// leaves y's file as it is: neither kept aside as the user's nor written over.
TEST_F(HeldPath, ADownloadLeavesAFileAnotherRowTracks) {
    const auto x = remote_add("x.txt", "x from a colleague");
    const auto y = remote_add("y.txt", "y from a colleague");
    converge();
    fs::remove(drive / path_of(x));
    settle();
    remote_edit(x, "x edited by a colleague");
    ASSERT_TRUE(sync());
    ASSERT_EQ(engine->pending_conflicts().size(), 1u);
    fs::rename(drive / "General/y.txt", drive / "General/x.txt");
    settle();
    ASSERT_EQ(path_of(y), "General/x.txt");
    ASSERT_TRUE(engine->resolve_conflict(x, Resolution::KeepRemote));
    ASSERT_TRUE(sync());
    ASSERT_TRUE(sync());

    EXPECT_EQ(local_files(),
              (std::map<std::string, std::string>{{"General/x.txt", "y from a colleague"}}));
    EXPECT_EQ(server.file(y)->content, "y from a colleague");
    EXPECT_EQ(server.file(x)->content, "x edited by a colleague");
    EXPECT_EQ(service_files_with("y from a colleague"), 1) << "y was uploaded as a copy";
}

} // namespace
} // namespace vantel::sync::harness
