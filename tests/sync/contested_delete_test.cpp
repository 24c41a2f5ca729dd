#include "sync/sync_harness.hpp"

// A local delete and a colleague's new version of the same file, the colleague's landing after
// the cycle pulled and before its push sent the delete: the delete must not remove a version this
// device never saw. The colleague's version stays on the service and comes back to the disk.
namespace vantel::sync::harness {
namespace {

struct ContestedDeleteCase {
    const char* name;
    // The user deletes the file before the cycle starts; else, while the cycle waits for a
    // download, the user saves the file and then deletes it.
    bool deleted_before_the_cycle;
};
void PrintTo(const ContestedDeleteCase& c, std::ostream* out) {
    *out << c.name;
}

class ContestedDelete : public SyncHarness,
                        public ::testing::WithParamInterface<ContestedDeleteCase> {
public:
    // Runs one cycle whose first storage download is held while `meanwhile` acts: the cycle
    // has pulled already, and its push is still to come.
    void cycle_with_download_held(const std::function<void()>& meanwhile) {
        (void)cycle_with_request_held("GET", "^/storage/files/", meanwhile);
    }
};

TEST_P(ContestedDelete, TheColleaguesVersionStaysAndComesBack) {
    const auto id = remote_add("memo.txt", "memo v1");
    const auto other = remote_add("other.txt", "other v1");
    converge();
    const auto rel = row_of(id).value().local_path.value();
    if (GetParam().deleted_before_the_cycle) {
        local_delete(rel);
        settle();
    }
    remote_edit(other, "other v2"); // gives the cycle a download to hold
    cycle_with_download_held([&] {
        if (!GetParam().deleted_before_the_cycle) {
            local_write(rel, "saved, then deleted");
            settle();
            local_delete(rel);
        }
        remote_edit(id, "colleague's v2");
        settle();
    });
    converge();

    const auto remote = server.file(id);
    ASSERT_TRUE(remote && !remote->deleted) << "the colleague's version was deleted";
    EXPECT_EQ(remote->content, "colleague's v2");
    EXPECT_EQ(read(drive / rel), "colleague's v2");
    EXPECT_TRUE(server.requests("DELETE", "^/v2/desktop/files/" + id + "$").empty());
    EXPECT_TRUE(pending().empty());
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(, ContestedDelete,
                         ::testing::Values(ContestedDeleteCase{"DeletedBeforeTheCycle", true},
                                           ContestedDeleteCase{"SavedAndDeletedWhileTheCycleRuns",
                                                               false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A delete that nobody contested still goes, also when the service changed other files since
// the pull.
TEST_F(ContestedDelete, AnUncontestedDeleteStillGoes) {
    const auto id = remote_add("memo.txt", "memo v1");
    const auto other = remote_add("other.txt", "other v1");
    converge();
    const auto rel = row_of(id).value().local_path.value();
    local_delete(rel);
    settle();
    remote_edit(other, "other v2");
    cycle_with_download_held([&] { remote_add("new.txt", "new v1"); });
    converge();

    const auto remote = server.file(id);
    EXPECT_TRUE(!remote || remote->deleted);
    EXPECT_FALSE(fs::exists(drive / rel));
    check_invariants();
}

// The user deletes a folder while a colleague adds a file to it, the file landing after the pull:
// the folder's delete, which would take that file along on the service, waits; the next pull
// brings the file down and the folder stays.
TEST_F(ContestedDelete, AFolderThatGainedAColleaguesFileStays) {
    const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
    const auto old = remote_add("old.txt", "old v1", {tax, ann});
    const auto other = remote_add("other.txt", "other v1");
    converge();
    const auto folder_rel = row_of(tax).value().local_path.value();
    written.erase(read(drive / row_of(old).value().local_path.value()));
    deleted_remote.insert(old);
    deleted_remote.insert(tax);
    fs::remove_all(drive / folder_rel);
    settle();
    remote_edit(other, "other v2");
    std::string added;
    cycle_with_download_held([&] {
        added = remote_add("added.txt", "colleague's new file", {tax, ann});
    });
    converge();

    const auto remote = server.file(added);
    ASSERT_TRUE(remote && !remote->deleted) << "the colleague's new file was deleted";
    EXPECT_FALSE(server.folder(tax)->deleted);
    EXPECT_EQ(read(drive / folder_rel / "added.txt"), "colleague's new file");
    EXPECT_TRUE(pending().empty());
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
