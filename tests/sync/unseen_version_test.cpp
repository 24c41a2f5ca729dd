#include "sync/sync_harness.hpp"

#include "sync/engine/conflicts.hpp"

// A colleague's save that lands on the service after this device's pull and before its push of
// an edit of the same file: the push must not write over it; the conflict rule decides.
namespace vantel::sync::harness {
namespace {

class UnseenVersions : public SyncHarness {
public:
    void SetUp() override {
        SyncHarness::SetUp();
        file = remote_add("memo.pdf", "memo v1");
        ASSERT_NO_FATAL_FAILURE(converge());
    }
    std::string path_of(const std::string& id) { return row_of(id).value().local_path.value(); }

    // Runs one sync whose `method` request matching `pattern` is held; `meanwhile` runs while
    // it waits.
    void sync_holding(const std::string& method, const std::string& pattern,
                      const std::function<void()>& meanwhile) {
        const auto run = cycle_with_request_held(method, pattern, meanwhile);
        ASSERT_TRUE(run) << run.error().to_string();
        settle();
    }

    // The colleague's version is still on the service, and the user's edit still on disk.
    void expect_neither_written_over(const std::string& local_edit) {
        EXPECT_EQ(server.file(file)->content, "colleague edit");
        EXPECT_FALSE(local_paths_with(local_edit).empty());
    }

    std::string file;
};

struct WindowCase {
    const char* name;
    const char* setting;
    const char* held; // the request of the push that waits while the colleague saves
};
void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.name;
}

class PullPushWindow : public UnseenVersions, public ::testing::WithParamInterface<WindowCase> {};

// The edit is queued before the cycle; the colleague saves while its upload waits for its
// storage address or its bytes are on their way. The next pull brings the colleague's version to
// the conflict rule: keep both keeps both, keep remote gives the local edit up, keep local sends
// it over the colleague's version by choice, ask holds it for the user.
TEST_P(PullPushWindow, TheUploadWaitsAndTheConflictRuleDecides) {
    const auto& c = GetParam();
    ASSERT_TRUE(db->set_setting("conflict_resolution", c.setting));
    const std::string rel = path_of(file);
    local_write(rel, "local edit");
    settle();
    const bool at_storage = std::string_view(c.held) == "storage";
    ASSERT_NO_FATAL_FAILURE(
        sync_holding(at_storage ? "PUT" : "POST",
                     at_storage ? "^/storage/uploads/" : "/files/" + file + "/upload-url$",
                     [&] { remote_edit(file, "colleague edit"); }));
    expect_neither_written_over("local edit");

    const std::string_view setting = c.setting;
    if (setting == "ask") {
        ASSERT_TRUE(sync());
        ASSERT_EQ(engine->pending_conflicts().size(), 1u);
        EXPECT_EQ(server.file(file)->content, "colleague edit") << "held for the user";
        ASSERT_TRUE(engine->resolve_conflict(file, Resolution::KeepBoth));
    } else if (setting == "keep_local") {
        written.erase("colleague edit");
    } else if (setting == "keep_remote") {
        written.erase("local edit");
    }
    converge();
    check_invariants();
    if (setting == "keep_both" || setting == "ask") {
        EXPECT_EQ(read(drive / rel), "colleague edit");
        EXPECT_EQ(local_paths_with("local edit").size(), 1u) << "kept as a conflict copy";
    }
    if (setting == "keep_local") {
        EXPECT_EQ(server.file(file)->content, "local edit");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PullPushWindow,
    ::testing::Values(WindowCase{"KeepBothHeldAtUploadUrl", "keep_both", "upload-url"},
                      WindowCase{"KeepBothHeldAtStorage", "keep_both", "storage"},
                      WindowCase{"KeepRemote", "keep_remote", "upload-url"},
                      WindowCase{"KeepLocal", "keep_local", "upload-url"},
                      WindowCase{"Ask", "ask", "upload-url"}),
    [](const auto& info) { return std::string(info.param.name); });

// The colleague saves while this cycle still downloads another file, before the push begins:
// the upload is held back before any byte of it goes to storage, so the conflict copy that keep
// both makes later is the only upload of the local edit.
TEST_F(UnseenVersions, AColleaguesSaveSeenBeforeThePushCostsNoTransfer) {
    ASSERT_TRUE(db->set_setting("conflict_resolution", "keep_both"));
    local_write(path_of(file), "local edit");
    settle();
    const auto other = remote_add("other.pdf", "other v1");
    const auto before = server.requests().size();
    ASSERT_NO_FATAL_FAILURE(sync_holding("GET", "^/storage/files/" + other + "/",
                                         [&] { remote_edit(file, "colleague edit"); }));
    expect_neither_written_over("local edit");
    const auto requests = server.requests();
    const auto stored = std::count_if(
        requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
        [](const auto& r) { return r.method == "PUT" && r.path.starts_with("/storage/uploads/"); });
    EXPECT_EQ(stored, 0) << "the held-back edit went to storage";
    converge();
    check_invariants();
    EXPECT_EQ(local_paths_with("local edit").size(), 1u) << "kept as a conflict copy";
}

// The user edits and then renames the file; the colleague saves it while this cycle's first
// request of the push waits. The rename goes up; the edit does not write over the colleague's
// version: under keep both, both stay, the colleague's under the new name.
TEST_F(UnseenVersions, AnEditThenRenameDoesNotSendTheEditOverAColleaguesSave) {
    ASSERT_TRUE(db->set_setting("conflict_resolution", "keep_both"));
    local_write(path_of(file), "local edit");
    settle();
    local_rename(path_of(file), "General/café.txt");
    deleted_remote.erase(file);
    settle();
    ASSERT_NO_FATAL_FAILURE(sync_holding("POST", "/files/" + file + "/upload-url$",
                                         [&] { remote_edit(file, "colleague edit"); }));
    expect_neither_written_over("local edit");
    converge();
    check_invariants();
    EXPECT_EQ(server.file(file)->name, "café.txt");
    EXPECT_EQ(read(drive / "General/café.txt"), "colleague edit");
    EXPECT_EQ(local_paths_with("local edit").size(), 1u);
}

// This device's own rename, sent in the same cycle just before the edit, gives the file a new
// update time on the service: that is no colleague's version, and no conflict.
TEST_F(UnseenVersions, AnOwnRenameBeforeTheEditIsNoConflict) {
    local_rename(path_of(file), "General/renamed.pdf");
    deleted_remote.erase(file);
    settle();
    local_write("General/renamed.pdf", "local edit");
    settle();
    converge();
    check_invariants();
    EXPECT_TRUE(app->events_named("sync_conflict").empty());
    EXPECT_EQ(server.file(file)->content, "local edit");
    EXPECT_EQ(server.file(file)->name, "renamed.pdf");
    EXPECT_EQ(local_files().size(), 1u) << "no conflict copy";
}

} // namespace
} // namespace vantel::sync::harness
