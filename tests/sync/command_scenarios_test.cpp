#include "sync/sync_harness.hpp"

#include <atomic>
#include <fstream>
#include <thread>

#include "integration/commands/command_caller.hpp"
#include "lib/app_state.hpp"
#include "sync/engine/sync_scheduler.hpp"

// The front-end's commands against the real engine, store and watcher.
namespace vantel::sync::harness {
namespace {

using commands::testing::CommandCaller;
using nlohmann::json;
using namespace std::chrono_literals;

class CommandScenarios : public SyncHarness {
public:
    void SetUp() override {
        SyncHarness::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so this stops the
        // wiring below from using a half-built harness.
        if (HasFatalFailure()) {
            return;
        }
        state->db = db;
        ASSERT_TRUE(db->set_setting("drive_folder_path", drive.string()));
        state->api_client = api;
        state->sync_engine = engine;
        // Left idle so that cycles run only when a test or a command asks for one.
        state->scheduler = std::make_shared<SyncScheduler>(engine, 5); // not started
        // The application's watcher slot takes over from the harness's own.
        stop_watching(*slot);
        slot.reset();
        state->drive_watcher = std::make_shared<DriveWatcher>(drive.string(), db);
        // The watcher shares the harness's registry and clock, so its timing follows test time.
        // The callback removes the path outright and reports success whatever the removal
        // returned.
        state->drive_watcher->set_context_overrides(&registry, clock, [](const std::string& p) {
            std::error_code ec;
            fs::remove(p, ec);
            return std::expected<void, std::string>{};
        });
        start_local_watcher(*state->drive_watcher, {});
        // Added once the new watcher runs and converged at once, so the tests start with a row and
        // a local path for it.
        memo = remote_add("memo.pdf", "memo v1");
        converge();
    }
    void TearDown() override {
        stop_watching(*state->drive_watcher);
        SyncHarness::TearDown();
    }

    std::string path_of(const std::string& id) { return row_of(id).value().local_path.value(); }

    // The file changed on both sides since the last sync: the cycle leaves it to the user.
    void make_conflict() {
        local_write(path_of(memo), "local edit");
        remote_edit(memo, "remote edit");
        (void)sync();
        // The cycle's own result is ignored above; this count is what proves the conflict was held
        // for an answer.
        ASSERT_EQ(engine->pending_conflicts().size(), 1U);
    }

    // Must stay declared above `caller`, which is initialised from it; SetUp later fills this same
    // object.
    std::shared_ptr<lib::AppState> state = std::make_shared<lib::AppState>();
    CommandCaller caller{state};
    std::string memo;
};

TEST_F(CommandScenarios, KeepRemoteEndsWithTheServiceVersionOnDisk) {
    make_conflict();
    EXPECT_EQ(
        caller.call("resolve_conflict", {{"fileId", memo}, {"resolution", "keep_remote"}}).value,
        "null");
    converge();
    EXPECT_EQ(read(drive / path_of(memo)), "remote edit");
    written.erase("local edit"); // given up by the user's choice
    check_invariants();
}

TEST_F(CommandScenarios, KeepBothEndsWithTheServiceVersionAndTheLocalCopyOnBothSides) {
    make_conflict();
    EXPECT_EQ(
        caller.call("resolve_conflict", {{"fileId", memo}, {"resolution", "keep_both"}}).value,
        "null");
    converge();
    EXPECT_EQ(read(drive / path_of(memo)), "remote edit");
    ASSERT_EQ(local_paths_with("local edit").size(), 1U);
    // The copy is looked up by content because its exact name is not known here, only that it
    // carries the conflict mark.
    EXPECT_TRUE(local_paths_with("local edit")[0].find("(conflict ") != std::string::npos);
    check_invariants();
}

TEST_F(CommandScenarios, KeepLocalSendsTheLocalVersion) {
    make_conflict();
    EXPECT_EQ(
        caller.call("resolve_conflict", {{"fileId", memo}, {"resolution", "keep_local"}}).value,
        "null");
    converge();
    EXPECT_EQ(server.file(memo)->content, "local edit");
    written.erase("remote edit");
    check_invariants();
}

// A print upload goes to the service from outside the Drive folder; the next sync brings the
// file into the Drive. The activity tells it once, as this device's upload.
TEST_F(CommandScenarios, APrintUploadThatTheSyncBringsBackIsListedOnceAsAnUpload) {
    const auto print_folder = base / "Print to Vantel";
    fs::create_directories(print_folder);
    ASSERT_TRUE(db->set_setting("print_folder_path", print_folder.string()));
    std::ofstream(print_folder / "Invoice.pdf", std::ios::binary) << "%PDF-1.4 invoice";
    // The file is written directly, not through local_write(), so its content is recorded by hand.
    written.insert("%PDF-1.4 invoice");
    const auto uploaded =
        caller.call("print_upload_file", {{"request",
                                           {{"filePath", (print_folder / "Invoice.pdf").string()},
                                            {"fileName", "Invoice.pdf"},
                                            {"contactId", acme},
                                            {"contactType", "business"}}}});
    ASSERT_TRUE(uploaded.value) << uploaded.error.value_or("");
    const auto id = json::parse(*uploaded.value).at("fileId").get<std::string>();

    converge();
    ASSERT_EQ(read(drive / path_of(id)), "%PDF-1.4 invoice") << "the sync did not bring it back";
    const auto activity = caller.call("get_recent_activity", {{"limit", 50}});
    ASSERT_TRUE(activity.value) << activity.error.value_or("");
    const auto items = json::parse(*activity.value).at("items");
    // Collecting every matching entry catches duplicates: an extra download entry would make two
    // elements and fail the comparison.
    std::vector<std::string> told;
    for (const auto& item : items) {
        if (item.at("file_name") == "Invoice.pdf") {
            told.push_back(item.at("action").get<std::string>() + "/" +
                           item.at("origin").get<std::string>());
        }
    }
    EXPECT_EQ(told, std::vector<std::string>{"uploaded/local"});
    check_invariants();
}

TEST_F(CommandScenarios, TheDriveMoveWaitsForARunningSyncAndQueuedUploadsFollowIt) {
    // A sync that is slow to hear from the service is running when the move starts.
    standin::Fault slow;
    // Matches any request path; nth_call(1) below limits the delay to the first call.
    slow.path_pattern = ".";
    slow.delay = 1500ms;
    server.add_fault(slow.nth_call(1));
    std::atomic<bool> sync_done{false};
    std::thread running([&] {
        (void)engine->run_sync();
        sync_done = true;
    });
    // The move must start while the sync runs; `sync_done` ends the wait if the cycle finished
    // unseen.
    while (!engine->is_running() && !sync_done) {
        std::this_thread::sleep_for(5ms);
    }
    const auto target = base / "moved" / "Drive";
    const auto answer = caller.call("set_drive_folder", {{"path", target.string()}});
    EXPECT_TRUE(sync_done) << "the move did not wait for the running sync";
    // Joined after `sync_done` is checked, since joining first would make that check pass
    // regardless, and before the ASSERT, whose early return would destroy a joinable thread and
    // terminate the program.
    running.join();
    ASSERT_EQ(answer.value, "null") << answer.error.value_or("");

    // Harness helpers build paths from `drive`, so it follows each move.
    drive = target;
    EXPECT_EQ(engine->drive_root(), target.string());

    // A change queued under the old folder's path follows a second move.
    local_write("General/queued.txt", "queued before the move");
    settle();
    ASSERT_EQ(pending().size(), 1U);
    const auto second = base / "second" / "Drive";
    ASSERT_EQ(caller.call("set_drive_folder", {{"path", second.string()}}).value, "null");
    drive = second;
    // The queued row's path must change from moved/Drive/General/queued.txt to
    // second/Drive/General/queued.txt.
    EXPECT_EQ(pending().at(0).local_path, (second / "General" / "queued.txt").string());

    // Held off while a maintenance operation holds the guard.
    {
        // The scope releases the guard before the converge() below needs to sync.
        auto guard = engine->enter_maintenance();
        EXPECT_EQ(caller.call("trigger_sync").error, "Drive under maintenance");
    }

    local_write("General/after.txt", "written after the move");
    converge();
    check_invariants();
    const auto status = caller.call("get_sync_status").value.value_or("");
    EXPECT_NE(status.find(R"("pending_changes":0)"), std::string::npos) << status;
}

} // namespace
} // namespace vantel::sync::harness
