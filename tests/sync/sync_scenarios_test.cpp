#include "sync/sync_harness.hpp"

#include <functional>

#include "database/push_results.hpp"
#include "sync/engine/conflicts.hpp"

namespace vantel::sync::harness {
namespace {

// A Drive in step with the service: a file of Ann's, one of Acme's, one in General.
class Scenarios : public SyncHarness {
public:
    void seed_and_first_sync() {
        ann_file = remote_add("brief.pdf", "ann v1", {std::nullopt, ann, std::nullopt});
        acme_file = remote_add("ledger.pdf", "acme v1", {std::nullopt, std::nullopt, acme});
        general_file = remote_add("memo.pdf", "memo v1");
        converge();
    }
    std::string path_of(const std::string& id) { return row_of(id).value().local_path.value(); }
    // Holds the next request matching `pattern` for a minute, until the fault is removed.
    standin::FaultId hold_next(const std::string& pattern) {
        standin::Fault held;
        held.path_pattern = pattern;
        held.delay = 60s;
        held.times = 1;
        return server.add_fault(held);
    }

    std::string ann_file;
    std::string acme_file;
    std::string general_file;
};

struct Scenario {
    const char* name;
    void (*act)(Scenarios&);
};
// Test listings show the case by its name.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

const Scenario kOneSideChanges[] = {
    {"RemoteAdd", [](Scenarios& h) { h.remote_add("new.pdf", "new remote"); }},
    {"RemoteModify", [](Scenarios& h) { h.remote_edit(h.general_file, "memo v2"); }},
    {"RemoteRename", [](Scenarios& h) { h.server.rename_file(h.acme_file, "books.pdf"); }},
    {"RemoteMove",
     [](Scenarios& h) {
         h.server.move_file(h.general_file, {std::nullopt, h.ann, std::nullopt});
     }},
    {"RemoteDelete", [](Scenarios& h) { h.remote_delete(h.ann_file); }},
    {"LocalAdd", [](Scenarios& h) { h.local_write("General/mine.txt", "local new"); }},
    {"LocalModify", [](Scenarios& h) { h.local_write(h.path_of(h.general_file), "memo edit"); }},
    {"LocalRename",
     [](Scenarios& h) { h.local_rename(h.path_of(h.general_file), "General/renamed.pdf"); }},
    {"LocalMove",
     [](Scenarios& h) { h.local_rename(h.path_of(h.general_file), "Contacts/Ann Lee/moved.pdf"); }},
    {"LocalDelete", [](Scenarios& h) { h.local_delete(h.path_of(h.acme_file)); }},
    {"CaseOnlyRename",
     [](Scenarios& h) { h.local_rename(h.path_of(h.general_file), "General/MEMO.pdf"); }},
    {"NameThatNeedsSanitising", [](Scenarios& h) { h.remote_add("a:b?c.pdf", "odd name"); }},
};

TEST_F(Scenarios, FirstSyncBuildsTheTreeAndDownloadsEveryFile) {
    seed_and_first_sync();
    EXPECT_EQ(read(drive / path_of(ann_file)), "ann v1");
    EXPECT_EQ(path_of(ann_file), "Contacts/Ann Lee/brief.pdf");
    EXPECT_EQ(path_of(acme_file), "Companies/Acme/ledger.pdf");
    check_invariants();
}

class ChangeScenario : public Scenarios, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ChangeScenario, TheOtherSideFollows) {
    seed_and_first_sync();
    GetParam().act(*this);
    converge();
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(OneSide, ChangeScenario, ::testing::ValuesIn(kOneSideChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// Both sides edit the General file. The client's clock runs 10 minutes ahead of the service's
// and the local edit is copied in with its old modification time (as `cp -p` does): neither may
// hide the conflict.
struct ConflictCase {
    const char* name;
    std::optional<const char*> setting; // nullopt: "ask"
    std::optional<Resolution> choice;   // what the user answers when asked
};
void PrintTo(const ConflictCase& c, std::ostream* out) {
    *out << c.name;
}

class BothSidesEdit : public Scenarios, public ::testing::WithParamInterface<ConflictCase> {
public:
    // The service's clock runs 10 minutes behind the client's from the start.
    void SetUp() override {
        Scenarios::SetUp();
        server.advance_clock(-600s);
    }

    void edit_both_sides() {
        const auto rel = path_of(general_file);
        local_write(rel, "local edit");
        fs::last_write_time(drive / rel, fs::file_time_type::clock::now() - 24h * 365);
        settle();
        remote_edit(general_file, "remote edit");
    }
};

TEST_P(BothSidesEdit, NoVersionIsLost) {
    const auto& c = GetParam();
    ASSERT_TRUE(db->set_setting("conflict_resolution", c.setting.value_or("ask")));
    seed_and_first_sync();
    edit_both_sides();
    const auto rel = path_of(general_file);
    auto first = sync();
    ASSERT_TRUE(first) << first.error().to_string();

    if (!c.setting) {
        // Held for the user: one event, one entry, neither side touched, nothing sent.
        EXPECT_EQ(app->events_named("sync_conflict").size(), 1u);
        ASSERT_EQ(engine->pending_conflicts().size(), 1u);
        EXPECT_EQ(row_of(general_file)->sync_status, "conflict");
        EXPECT_EQ(read(drive / rel), "local edit");
        EXPECT_EQ(server.file(general_file)->content, "remote edit");
        ASSERT_TRUE(sync());
        EXPECT_EQ(engine->pending_conflicts().size(), 1u) << "one entry per file";
        EXPECT_EQ(server.file(general_file)->content, "remote edit");
        ASSERT_TRUE(engine->resolve_conflict(general_file, *c.choice));
        EXPECT_FALSE(engine->resolve_conflict(general_file, *c.choice));
    }
    const auto kept = c.choice.value_or(Resolution::KeepBoth);
    if (c.setting && std::string_view(*c.setting) == "keep_local") {
        written.erase("remote edit");
    } else if (c.setting && std::string_view(*c.setting) == "keep_remote") {
        written.erase("local edit");
    } else if (!c.setting && kept == Resolution::KeepLocal) {
        written.erase("remote edit");
    } else if (!c.setting && kept == Resolution::KeepRemote) {
        written.erase("local edit");
    }
    converge();
    check_invariants();
    const bool both = (c.setting && std::string_view(*c.setting) == "keep_both") ||
                      (!c.setting && kept == Resolution::KeepBoth);
    if (both) {
        EXPECT_EQ(read(drive / rel), "remote edit");
        const auto copies = local_paths_with("local edit");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_NE(copies[0].find("memo (conflict "), std::string::npos) << copies[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, BothSidesEdit,
    ::testing::Values(ConflictCase{"AskKeepLocal", std::nullopt, Resolution::KeepLocal},
                      ConflictCase{"AskKeepRemote", std::nullopt, Resolution::KeepRemote},
                      ConflictCase{"AskKeepBoth", std::nullopt, Resolution::KeepBoth},
                      ConflictCase{"SettingKeepLocal", "keep_local", std::nullopt},
                      ConflictCase{"SettingKeepRemote", "keep_remote", std::nullopt},
                      ConflictCase{"SettingKeepBoth", "keep_both", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialog shows the local file as the disk holds it when it is offered, not the size the
// row kept: the user saved again (a longer text) while the conflict waited, then restarted.
TEST_F(BothSidesEdit, AnOfferedConflictShowsTheLocalFileAsItIsOnDisk) {
    seed_and_first_sync();
    edit_both_sides();
    ASSERT_TRUE(sync());
    const auto rel = path_of(general_file);
    const auto offered = app->events_named("sync_conflict");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].payload["local_size"], fs::file_size(drive / rel));

    local_write(rel, "a much longer local edit, saved while the conflict waited");
    settle();
    restart_engine();
    app->clear();
    ASSERT_TRUE(sync());
    const auto again = app->events_named("sync_conflict");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].payload["local_size"], fs::file_size(drive / rel));
    EXPECT_NE(again[0].payload["local_modified_at"], offered[0].payload["local_modified_at"]);
}

// "Skip for now" leaves the conflict listed and the next cycle offers it again, as a restart
// does; the event's payload keeps the record's field order.
TEST_F(BothSidesEdit, AHeldConflictIsOfferedAgainAfterASkipAndAfterARestart) {
    seed_and_first_sync();
    edit_both_sides();
    ASSERT_TRUE(sync());
    const auto first = app->events_named("sync_conflict");
    ASSERT_EQ(first.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first[0].payload.items()) {
        keys.push_back(key);
    }
    const std::vector<std::string> in_field_order{
        "file_id",    "file_name",          "local_path",  "local_modified_at",
        "local_size", "remote_modified_at", "remote_size", "remote_modified_by"};
    EXPECT_EQ(keys, in_field_order);
    ASSERT_TRUE(engine->resolve_conflict(general_file, Resolution::Skip)); // "Skip for now"
    EXPECT_EQ(engine->pending_conflicts().size(), 1u);
    EXPECT_EQ(row_of(general_file)->sync_status, "conflict");
    app->clear();
    ASSERT_TRUE(sync());
    EXPECT_EQ(app->events_named("sync_conflict").size(), 1u) << "offered again";
    EXPECT_EQ(engine->pending_conflicts().size(), 1u);
    app->clear();
    ASSERT_TRUE(sync());
    EXPECT_TRUE(app->events_named("sync_conflict").empty()) << "offered once per skip";

    restart_engine();
    app->clear();
    ASSERT_TRUE(sync());
    ASSERT_EQ(engine->pending_conflicts().size(), 1u);
    EXPECT_EQ(engine->pending_conflicts()[0].file_id, general_file);
    EXPECT_EQ(app->events_named("sync_conflict").size(), 1u);
    EXPECT_EQ(server.file(general_file)->content, "remote edit") << "held out of the push";

    ASSERT_TRUE(engine->resolve_conflict(general_file, Resolution::KeepBoth));
    converge();
    check_invariants();
}

TEST_F(Scenarios, LocalEditAgainstARemoteDeleteComesBackAsANewFile) {
    seed_and_first_sync();
    local_write(path_of(ann_file), "ann local edit");
    settle();
    remote_delete(ann_file);
    converge();
    check_invariants();
    EXPECT_EQ(local_paths_with("ann local edit").size(), 1u);
}

TEST_F(Scenarios, OfflineEditsArePushedOnceBackOnline) {
    seed_and_first_sync();
    go_offline();
    local_write(path_of(general_file), "edited offline");
    local_write("General/new offline.txt", "created offline");
    auto offline_run = sync();
    ASSERT_FALSE(offline_run);
    EXPECT_EQ(offline_run.error().to_string(), "Offline");
    EXPECT_EQ(engine->reported_status(), "offline");
    go_online();
    converge();
    check_invariants();
    EXPECT_EQ(engine->reported_status(), "idle");
    EXPECT_EQ(server.requests("POST", "/files/" + general_file + "/upload-url$").size(), 1u)
        << "one upload per edit";
}

TEST_F(Scenarios, AnOwnEditIsNotDownloadedBackAfterItsUpload) {
    seed_and_first_sync();
    server.clear_requests();
    local_write(path_of(general_file), "memo edited here, longer than before");
    converge();
    check_invariants();
    EXPECT_EQ(server.requests("POST", "/files/" + general_file + "/confirm-upload$").size(), 1u);
    EXPECT_TRUE(server.requests("GET", "/files/" + general_file + "/download$").empty())
        << "the change feed's report of our own upload is no one else's edit";
}

TEST_F(Scenarios, ServiceResetRebuildsWithoutLosingLocalWork) {
    seed_and_first_sync();
    server.require_reset();
    remote_add("after reset.pdf", "after reset");
    local_write("General/local during reset.txt", "local during reset");
    converge();
    check_invariants();
}

// The rebuild after a reset holds every file event back, and the path is looked at again once
// the hold ends. A save of the same length made meanwhile is unchanged since its held-back event
// and has the row's size; it was written after the row's last sync, so it is the user's.
TEST_F(Scenarios, SaveOfSameLengthDuringResetRebuildIsPushed) {
    seed_and_first_sync();
    const auto memo = path_of(general_file);
    std::this_thread::sleep_for(20ms); // the save is written after the download, on any clock
    server.require_reset();
    settle();
    ASSERT_TRUE(engine->run_sync()); // the rebuild's hold lasts past the cycle
    local_write(memo, "memo v2");
    converge();
    EXPECT_EQ(server.file(general_file).value().content, "memo v2");
    check_invariants();
}

TEST_F(Scenarios, CrashBetweenPullAndPushLosesNothing) {
    seed_and_first_sync();
    local_write(path_of(general_file), "edit before crash");
    remote_add("pulled before crash.pdf", "pulled before crash");
    settle();
    standin::Fault push_fails;
    push_fails.path_pattern = "/upload-url$";
    push_fails.drop_connection = true;
    server.add_fault(push_fails);
    (void)sync(); // pulls and applies, the push gets no answer
    restart_engine();
    server.clear_faults();
    converge();
    check_invariants();
}

// Each loop fails one call (or one store write) of a cycle that has work on both sides, then
// runs without faults: the second run converges with no loss.
TEST_F(Scenarios, FailingTheNthHttpCallThenRunningAgainConverges) {
    seed_and_first_sync();
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        local_write("General/local " + std::to_string(n) + ".txt", "local " + std::to_string(n));
        local_write(path_of(general_file), "memo " + std::to_string(n));
        remote_add("remote " + std::to_string(n) + ".pdf", "remote " + std::to_string(n),
                   {std::nullopt, ann, std::nullopt});
        settle();
        server.clear_requests();
        fail_nth_http_call(n);
        (void)sync();
        const auto calls = server.requests().size();
        server.clear_faults();
        converge();
        check_invariants();
        if (calls < static_cast<std::size_t>(n) || HasFailure()) {
            break;
        }
    }
}

TEST_F(Scenarios, FailingTheNthStoreWriteThenRunningAgainConverges) {
    seed_and_first_sync();
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        restart_engine(); // a fresh connection without the previous fault
        local_write("General/local " + std::to_string(n) + ".txt", "local " + std::to_string(n));
        local_write(path_of(general_file), "memo " + std::to_string(n));
        remote_add("remote " + std::to_string(n) + ".pdf", "remote " + std::to_string(n),
                   {std::nullopt, ann, std::nullopt});
        settle();
        fail_nth_store_write(n);
        (void)engine->run_sync();
        const bool fired = store_fault_fired();
        converge();
        check_invariants();
        if (!fired || HasFailure()) {
            break;
        }
    }
}

// A download is the engine's own write until the store records it. Between the file landing on
// disk and its row being updated, the disk is flushed, which can take seconds on a busy machine;
// had the echo window run out by then, the local-change task would compare the new file with the
// old row and send the service's own version back as the user's edit. The store's update of the
// row is where that time is made to pass here.
TEST_F(Scenarios, ADownloadStaysOurOwnWriteUntilTheStoreRecordsIt) {
    seed_and_first_sync();
    remote_edit(general_file, "memo v2");
    struct Recording {
        SelfWriteRegistry* registry;
        ManualClock* clock;
        std::vector<std::pair<std::string, bool>> seen;
        static void record(sqlite3_context* ctx, int, sqlite3_value** args) {
            auto* self = static_cast<Recording*>(sqlite3_user_data(ctx));
            const std::string path = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
            self->clock->advance(30s);
            self->seen.emplace_back(path, self->registry->is_self_write(path));
            sqlite3_result_int(ctx, 0);
        }
    } recording{&registry, clock.get(), {}};
    auto installed = db->with_connection([&](database::Connection& c) -> database::DbResult<void> {
        sqlite3_create_function(c.raw(), "harness_download_recorded", 1, SQLITE_UTF8, &recording,
                                &Recording::record, nullptr, nullptr);
        return c.execute("CREATE TEMP TRIGGER harness_download_recorded AFTER UPDATE OF "
                         "is_downloaded ON main.sync_state WHEN NEW.is_downloaded = 1 BEGIN "
                         "SELECT harness_download_recorded(NEW.local_path); END");
    });
    ASSERT_TRUE(installed) << installed.error().to_string();

    server.clear_requests();
    converge();
    const std::vector<std::pair<std::string, bool>> expected{{path_of(general_file), true}};
    EXPECT_EQ(recording.seen, expected);
    EXPECT_TRUE(server.requests("POST", "/upload-url$").empty()) << "the download went back";
    check_invariants();
}

// ---- the push -----------------------------------------------------------------------------

// The user saves again (same size) while the previous version is still going up: the second
// save is sent too, never marked synced unsent.
TEST_F(Scenarios, AnEditSavedDuringASlowUploadIsSentToo) {
    seed_and_first_sync();
    const auto rel = path_of(general_file);
    local_write(rel, "memo edit A");
    settle();
    const auto confirm = "/files/" + general_file + "/confirm-upload$";
    const auto held = hold_next(confirm);
    std::expected<SyncSummary, SyncError> first = SyncSummary{};
    std::thread running([&] { first = engine->run_sync(); });
    ASSERT_TRUE(server.wait_for_requests("POST", confirm, 1, 20s));
    local_write(rel, "memo edit B");
    settle();
    server.remove_fault(held);
    running.join();
    ASSERT_TRUE(first) << first.error().to_string();
    converge();
    check_invariants();
    EXPECT_EQ(server.file(general_file)->content, "memo edit B");
}

// A new file is deleted while its bytes go up (before it has a row): once the service has taken
// it, the delete follows it there; it is neither left on the service only nor brought back.
TEST_F(Scenarios, ANewFileDeletedWhileItGoesUpIsDeletedOnTheServiceToo) {
    seed_and_first_sync();
    const std::string rel = "Companies/Acme/draft.txt";
    local_write(rel, "deleted on its way up");
    settle();
    const auto hold = hold_next("/files/confirm-upload$");
    std::expected<SyncSummary, SyncError> first = SyncSummary{};
    std::thread running([&] { first = engine->run_sync(); });
    ASSERT_TRUE(server.wait_for_requests("POST", "/files/confirm-upload$", 1, 20s));
    ASSERT_FALSE(row_at(rel));
    local_delete(rel);
    settle();
    server.remove_fault(hold);
    running.join();
    ASSERT_TRUE(first) << first.error().to_string();
    converge();

    std::vector<standin::File> stored;
    for (const auto& file : server.files(true)) {
        if (file.content == "deleted on its way up") {
            stored.push_back(file);
            deleted_remote.insert(file.id); // the user's own delete
        }
    }
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].deleted);
    EXPECT_FALSE(fs::exists(drive / rel));
    EXPECT_FALSE(row_of(stored[0].id));
    check_invariants();
}

// A new file queued in Ann's folder; before it is pushed the service renames Ann, and her folder
// with it: the queued upload follows the file to the new folder.
TEST_F(Scenarios, AnUploadQueuedUnderAContactTheServiceRenamesIsSent) {
    seed_and_first_sync();
    local_write("Contacts/Ann Lee/queued.pdf", "queued under Ann");
    settle();
    rename_contact(ann, "Anna");
    // A change set with an item in it applies the contact's new name.
    remote_add("from the service.pdf", "service file", {std::nullopt, ann, std::nullopt});
    converge();
    check_invariants();
    ASSERT_TRUE(row_at("Contacts/Anna Lee/queued.pdf"));
    EXPECT_EQ(server.file(row_at("Contacts/Anna Lee/queued.pdf")->id)->content, "queued under Ann");
}

// The service renames Ann, the sync renames her folder, and the user saves a file in it right
// after, while the events of the rename are still passed over as the sync's own: the save, of
// the same length as the version before it, goes up.
TEST_F(Scenarios, ASaveRightAfterTheSyncRenamedItsFolderIsPushed) {
    seed_and_first_sync();
    std::this_thread::sleep_for(20ms); // the save is written after the download, on any clock
    rename_contact(ann, "Anna");
    // A change set with an item in it applies the contact's new name.
    remote_add("from the service.pdf", "service file", {std::nullopt, ann, std::nullopt});
    ASSERT_TRUE(engine->run_sync());
    ASSERT_EQ(path_of(ann_file), "Contacts/Anna Lee/brief.pdf");
    local_write("Contacts/Anna Lee/brief.pdf", "ann v2");
    converge();
    EXPECT_EQ(server.file(ann_file).value().content, "ann v2");
    check_invariants();
}

// New files in folders of "General", one the service holds and one made on disk: each goes up
// into its folder and stays where the user put it, never moved to the top of "General".
TEST_F(Scenarios, ANewFileInAGeneralFolderGoesUpIntoThatFolder) {
    const auto projects = server.add_folder({"Projects"});
    remote_add("plan.pdf", "plan v1", {projects});
    converge();
    ASSERT_TRUE(fs::is_directory(drive / "General/Projects"));
    local_write("General/Projects/budget.pdf", "budget v1");
    local_write("General/Projects/New/Q1/notes.txt", "notes v1");
    settle();
    converge();
    converge(); // a pull after the upload leaves both files in place

    const auto budget = row_at("General/Projects/budget.pdf");
    ASSERT_TRUE(budget) << "moved away from its folder";
    EXPECT_EQ(server.file(budget->id).value().folder_id, projects);
    const auto notes = row_at("General/Projects/New/Q1/notes.txt");
    ASSERT_TRUE(notes) << "moved away from its folder";
    const auto quarter = server.file(notes->id).value().folder_id;
    ASSERT_TRUE(quarter);
    const auto created = server.folder(*quarter).value();
    EXPECT_EQ(created.name, "Q1");
    EXPECT_FALSE(created.contact_id);
    EXPECT_FALSE(created.company_id);
    EXPECT_EQ(server.folder(created.parent_id.value()).value().parent_id, projects);
    EXPECT_FALSE(fs::exists(drive / "General/budget.pdf"));
    EXPECT_FALSE(fs::exists(drive / "General/notes.txt"));
    check_invariants();
}

// The upload URL answers 503 four times: the new file is not given up. It waits, counted as
// pending with its error listed, and goes up once the service is back.
TEST_F(Scenarios, AnUploadThatFailsFourTimesIsRetriedCountedAndShown) {
    seed_and_first_sync();
    local_write("General/after outage.txt", "sent after the outage");
    settle();
    standin::Fault outage;
    outage.path_pattern = "/files/upload-url$";
    outage.status = 503;
    outage.times = 4;
    server.add_fault(outage);
    for (int run = 1; run <= 4; ++run) {
        ASSERT_TRUE(sync()) << run;
    }
    EXPECT_EQ(server.requests("POST", "/files/upload-url$").size(), 4u);
    EXPECT_EQ(db->count_pending_changes().value_or(0), 1);
    const auto errors = database::list_change_errors(*db, 10).value();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].error_message.find("Network error"), std::string::npos);
    converge();
    check_invariants();
    EXPECT_EQ(db->count_pending_changes().value_or(-1), 0);
}

// The service stores a new file but its answer is cut off (and the app then stops): the retry
// adopts the stored file instead of sending a second one, and no "(2)" copy comes down.
TEST_F(Scenarios, AnUploadWhoseAnswerWasLostIsNotSentTwice) {
    seed_and_first_sync();
    local_write("General/report.pdf", "answer lost");
    settle();
    standin::Fault cut;
    cut.path_pattern = "/files/confirm-upload$";
    cut.malformed_body = true;
    cut.times = 1;
    server.add_fault(cut);
    ASSERT_TRUE(sync());
    restart_engine();
    converge();
    check_invariants();
    std::size_t stored = 0;
    for (const auto& file : server.files()) {
        stored += file.content == "answer lost" ? 1 : 0;
    }
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(local_paths_with("answer lost"), std::vector<std::string>{"General/report.pdf"});
}

// A name that is not valid UTF-8 (Latin-1 "café"): the file is read by its real name and sent
// under the name made valid. Where that valid name already belongs to another file beside it,
// the file is skipped and its error listed with the failed changes; never silently.
TEST_F(Scenarios, AFileNameThatIsNotValidUtf8IsUploadedMadeValidOrSkippedVisibly) {
    seed_and_first_sync();
    local_write("General/caf\xe9.txt", "latin-1 name");
    converge();
    check_invariants();
    const auto sent = server.find_file("caf\uFFFD.txt");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->content, "latin-1 name");

    local_write("General/r\xe9sum\xe9.txt", "twin of a valid name");
    local_write("General/r\uFFFDsum\uFFFD.txt", "the valid name");
    settle();
    ASSERT_TRUE(sync());
    ASSERT_TRUE(sync());
    EXPECT_FALSE(server.find_file("r\uFFFDsum\uFFFD.txt") &&
                 server.find_file("r\uFFFDsum\uFFFD.txt")->content == "twin of a valid name");
    const auto errors = database::list_change_errors(*db, 10).value();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].error_message.find("not valid UTF-8"), std::string::npos)
        << errors[0].error_message;
    EXPECT_EQ(read(drive / "General/r\xe9sum\xe9.txt"), "twin of a valid name") << "kept";
}

} // namespace
} // namespace vantel::sync::harness
