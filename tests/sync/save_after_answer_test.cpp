#include "sync/sync_harness.hpp"

#include "sync/engine/conflicts.hpp"

// The user answers a conflict by giving up the local version (keep remote, keep both) and then
// saves the file again before the chosen version has come down: that save is neither sent over
// the chosen version nor replaced by it.
namespace vantel::sync::harness {
namespace {

struct AnswerCase {
    const char* name;
    Resolution answer;
};
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveAfterAnswer : public SyncHarness, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SaveAfterAnswer, IsKeptBesideTheChosenVersion) {
    ASSERT_TRUE(db->set_setting("conflict_resolution", "ask"));
    const auto id = remote_add("memo.txt", "memo v1");
    converge();
    const auto rel = row_of(id).value().local_path.value();
    local_write(rel, "memo edited here");
    settle();
    remote_edit(id, "memo edited by a colleague");
    ASSERT_TRUE(sync());
    ASSERT_EQ(engine->pending_conflicts().size(), 1u);

    ASSERT_TRUE(engine->resolve_conflict(id, GetParam().answer));
    written.erase("memo edited here"); // given up by the answer (keep both keeps it as a copy)
    std::this_thread::sleep_for(20ms); // a save the file system tells apart from the answer
    local_write(rel, "memo saved after the answer");
    settle();
    converge();
    check_invariants();
    EXPECT_EQ(server.file(id)->content, "memo edited by a colleague");
    EXPECT_EQ(read(drive / rel), "memo edited by a colleague");
    EXPECT_EQ(local_paths_with("memo saved after the answer").size(), 1u) << "kept aside";
}

INSTANTIATE_TEST_SUITE_P(Answers, SaveAfterAnswer,
                         ::testing::Values(AnswerCase{"KeepRemote", Resolution::KeepRemote},
                                           AnswerCase{"KeepBoth", Resolution::KeepBoth}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantel::sync::harness
