#include "sync/sync_harness.hpp"

// A local delete and a colleague's new version of the same file, the colleague's landing after
// the cycle pulled and before its push sent the delete: the delete must not remove a version this
// device never saw. The colleague's version stays on the service and comes back to the disk.
namespace vantel::sync::harness {
namespace {

// The colleague's version of `id` is still on the service and back at `rel` here: no delete of
// it was sent.
void expect_colleagues_version_kept(SyncHarness& h, const std::string& id, const std::string& rel,
                                    const std::string& content) {
    const auto remote = h.server.file(id);
    ASSERT_TRUE(remote && !remote->deleted) << "the colleague's version was deleted";
    EXPECT_EQ(remote->content, content);
    EXPECT_EQ(SyncHarness::read(h.drive / rel), content);
    EXPECT_TRUE(h.server.requests("DELETE", "^/v2/desktop/files/" + id + "$").empty());
}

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

    expect_colleagues_version_kept(*this, id, rel, "colleague's v2");
    EXPECT_TRUE(pending().empty());
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(, ContestedDelete,
                         ::testing::Values(ContestedDeleteCase{"DeletedBeforeTheCycle", true},
                                           ContestedDeleteCase{"SavedAndDeletedWhileTheCycleRuns",
                                                               false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A colleague's new version pulled while its download has not landed yet: the file on disk is
// still the older copy, and the row already names the colleague's version. The user removes
// that older copy (deletes it, moves it to another folder, deletes its folder) before the
// download lands: the delete must not remove the colleague's version, which the user never saw.
struct UnlandedVersionCase {
    const char* name;
    std::function<void(SyncHarness&, const std::string& rel)> remove;
};
void PrintTo(const UnlandedVersionCase& c, std::ostream* out) {
    *out << c.name;
}

class UnlandedVersion : public SyncHarness,
                        public ::testing::WithParamInterface<UnlandedVersionCase> {};

TEST_P(UnlandedVersion, TheColleaguesVersionIsNotDeleted) {
    const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
    const auto id = remote_add("memo.txt", "memo v1", {tax, ann});
    const auto other = remote_add("another.txt", "another v1");
    converge();
    const auto rel = row_of(id).value().local_path.value();
    remote_edit(id, "colleague's v2");
    // Downloads go by name: while the one of "another.txt" is held, memo.txt's waits behind it.
    remote_edit(other, "another v2");
    (void)cycle_with_request_held("GET", "^/storage/files/", [&] {
        GetParam().remove(*this, rel);
        settle();
    });
    converge();

    expect_colleagues_version_kept(*this, id, rel, "colleague's v2");
    EXPECT_TRUE(server.requests("DELETE", "^/v2/desktop/folders/").empty());
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(
    , UnlandedVersion,
    ::testing::Values(UnlandedVersionCase{"Deleted",
                                          [](SyncHarness& h, const std::string& rel) {
                                              h.local_delete(rel);
                                          }},
                      UnlandedVersionCase{"MovedToAnotherFolder",
                                          [](SyncHarness& h, const std::string& rel) {
                                              h.local_rename(rel, "General/memo.txt");
                                          }},
                      UnlandedVersionCase{"ItsFolderDeleted",
                                          [](SyncHarness& h, const std::string& rel) {
                                              h.written.erase(h.read(h.drive / rel));
                                              fs::remove_all((h.drive / rel).parent_path());
                                          }}),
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

// The user deletes a file whose newer version from a colleague has not come down, the colleague
// meanwhile moved it into a folder of General, and General is rebuilt from the service (it went
// missing here): the file waits for the user's answer there and is not on disk. The user then
// deletes that folder here: its delete must not take the colleague's version with it.
TEST_F(ContestedDelete, AFolderHoldingAFileAwaitingAnAnswerStays) {
    ASSERT_TRUE(db->set_setting("conflict_resolution", "ask"));
    const auto projects = server.add_folder({"Projects"});
    const auto plan = remote_add("plan.pdf", "plan v1", {projects});
    const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
    const auto memo = remote_add("memo.pdf", "memo v1", {tax, ann});
    converge();
    const auto memo_rel = row_of(memo).value().local_path.value();
    remote_edit(memo, "memo v2");
    written.erase(read(drive / "General/Projects/plan.pdf"));
    fs::remove_all(drive / "General");
    settle();
    ASSERT_TRUE(server.move_file(memo, {projects}));
    local_delete(memo_rel);
    settle();
    (void)sync(); // General is rebuilt from the service; the file waits for an answer
    deleted_remote.insert(plan);
    deleted_remote.insert(projects);
    fs::remove_all(drive / "General/Projects");
    settle();
    for (int i = 0; i < 3; ++i) {
        (void)sync();
    }

    const auto remote = server.file(memo);
    ASSERT_TRUE(remote && !remote->deleted) << "the colleague's version was deleted";
    EXPECT_EQ(remote->content, "memo v2");

    // Once answered, the file comes down where the service keeps it, which voids the delete of
    // that folder.
    ASSERT_TRUE(engine->resolve_conflict(memo, Resolution::KeepBoth));
    for (int i = 0; i < 3; ++i) {
        (void)sync();
    }
    const auto kept = server.file(memo);
    ASSERT_TRUE(kept && !kept->deleted) << "the colleague's version was deleted after the answer";
    EXPECT_EQ(kept->content, "memo v2");
    EXPECT_EQ(read(drive / "General/Projects/memo.pdf"), "memo v2");
}

} // namespace
} // namespace vantel::sync::harness
