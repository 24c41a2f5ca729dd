/*
 * Follows a PDF through print capture: a watcher on the print folder announces it with a
 * print_pdf_detected event, and the upload or dismiss command then deals with it. Settings in the
 * store steer this: the folder path, the enabled flag and whether an upload deletes its file. The
 * fixture keeps the watcher in the shared AppState and runs the loops begun through start() on its
 * own threads, so capture has to be stopped before those threads are joined. The tests watch
 * events, logs, stored settings, files and the server's requests, and a good part of them checks
 * which paths the commands refuse.
 */
#include "commands/print_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "commands/command_table.hpp"
#include "database/connection.hpp"
#include "integration/commands/command_caller.hpp"
#include "integration/services/intake_fixture.hpp"
#include "lib/app_state.hpp"
#include "lib/settings_access.hpp"
#include "platform/folders.hpp"

namespace vantel::commands {
namespace {

using namespace std::chrono_literals;
using vantel::testing::LogCapture;

// An AppState with a real store and the stand-in's API client; spawned event loops run on
// threads of the test.
class PrintCommands : public services::testing::IntakeTest {
protected:
    void SetUp() override {
        IntakeTest::SetUp();
        // A fatal assertion inside a helper returns from that helper only. The wrapper makes SetUp
        // stop as well, so the setting below is not written without a store.
        ASSERT_NO_FATAL_FAILURE(attach_store_and_client(*state_));
        // The folder is only named here. Starting capture creates it, as does print_file, so a
        // test that does neither has no such folder on disk.
        print_folder_ = (dir_.path() / "Print to Vantel").string();
        ASSERT_TRUE(state_->db->set_setting("print_folder_path", print_folder_));
    }
    void TearDown() override {
        // Stopping comes first because a loop runs until its watcher is stopped; joining before
        // that would wait for good. The joins are needed too, since destroying a joinable
        // std::thread ends the process.
        stop_print_capture(*state_);
        for (auto& loop : loops_) {
            loop.join();
        }
    }

    std::expected<void, std::string> start() {
        // start_print_capture hands its event loop to the callback as a job. Each call adds a
        // thread to loops_, and a replaced loop's thread stays there until TearDown joins it.
        return start_print_capture(app_, *state_, [this](std::function<void()> job) {
            loops_.emplace_back(std::move(job));
        });
    }
    bool running() {
        // The slot is read under its mutex because commands replace the watcher in it. An empty
        // slot and a watcher that has stopped both count as not running.
        std::lock_guard lock(state_->print_watcher->mutex);
        return state_->print_watcher->value && state_->print_watcher->value->running();
    }
    std::filesystem::path print_file(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(print_folder_);
        const auto path = std::filesystem::path(print_folder_) / name;
        // The temporary stream is closed at the end of this statement, so the whole content is
        // written before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::shared_ptr<lib::AppState> state_ = std::make_shared<lib::AppState>();
    std::string print_folder_;
    std::vector<std::thread> loops_;
};

TEST_F(PrintCommands, StartEmitsDetectedPdfsAndRestartsReplaceTheLoop) {
    LogCapture logs;
    ASSERT_TRUE(start());
    EXPECT_TRUE(running());
    // The extension is in capitals on purpose: detection must not depend on its case.
    print_file("Invoice.PDF", "%PDF-1.4");
    // Polls for at most 40 * 100 ms = 4 s and leaves as soon as the event is there. A timeout
    // shows up in the size check below.
    for (int i = 0; i < 40 && app_->events_named("print_pdf_detected").empty(); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    const auto events = app_->events_named("print_pdf_detected");
    ASSERT_EQ(events.size(), 1u);
    // The first 30 characters end just after the quote that opens the path. This fixes the order
    // of name and path and leaves out the temporary folder and whatever follows.
    EXPECT_EQ(events[0].payload.dump().substr(0, 30), R"({"name":"Invoice.PDF","path":")");
    EXPECT_TRUE(logs.contains("Detected PDF: Invoice.PDF (" + print_folder_ + "/Invoice.PDF)"));

    // set_print_folder while running restarts on the new folder; the old loop ends.
    const auto other = (dir_.path() / "elsewhere" / "print").string();
    // Neither `elsewhere` nor `print` exists yet, so the directory check below also shows that
    // missing parents are created.
    ASSERT_TRUE(set_print_folder(app_, *state_, other));
    EXPECT_TRUE(std::filesystem::is_directory(other));
    EXPECT_EQ(get_print_folder(*state_).value(), other);
    EXPECT_TRUE(running());
    // The old loop ends on its own thread, possibly after set_print_folder has returned, so its
    // log line is awaited for up to 40 * 50 ms = 2 s.
    for (int i = 0; i < 40 && !logs.contains("Print watcher event loop ended"); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(logs.contains("Print watcher event loop ended"));

    ASSERT_TRUE(stop_print_watcher(*state_));
    EXPECT_FALSE(running());
    EXPECT_TRUE(logs.contains("info vantel_desktop_lib::commands::print_commands: Print watcher "
                              "stopped"));
}

// The user moves the watched print folder into the Drive, leaving a link at the old place:
// capture stops and says why, and a PDF saved there afterwards is not announced.
TEST_F(PrintCommands, APrintFolderMovedIntoTheDriveIsNoLongerWatched) {
    namespace fs = std::filesystem;
    const auto drive = dir_.path() / "Vantel Drive";
    fs::create_directories(drive / "General");
    // Stored before capture starts, because the watched folder is judged against this setting.
    ASSERT_TRUE(state_->db->set_setting("drive_folder_path", drive.string()));
    ASSERT_TRUE(start());
    const auto moved = drive / "General" / "Print to Vantel";
    // After the move and the link, the stored print path still opens a folder, but one that lies
    // in the Drive. A check on the path's text alone would notice nothing.
    fs::rename(print_folder_, moved);
    fs::create_directory_symlink(moved, print_folder_);

    for (int i = 0; i < 100 && app_->events_named("print_watcher_stopped").empty(); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    const auto stopped = app_->events_named("print_watcher_stopped");
    ASSERT_EQ(stopped.size(), 1u);
    // The message names the place the link leads to, not the configured path, so the user can see
    // where the folder went.
    EXPECT_EQ(stopped[0].payload,
              "Print capture stopped: the print folder now lies in the Vantel Drive folder: " +
                  moved.string());
    print_file("Invoice.pdf", "%PDF-1.4"); // through the link
    std::this_thread::sleep_for(1500ms);   // past the announcement delay
    EXPECT_TRUE(app_->events_named("print_pdf_detected").empty());
    // Shows that the file did arrive through the link, so the missing event above comes from the
    // stopped capture and not from a failed write.
    EXPECT_TRUE(fs::exists(moved / "Invoice.pdf"));
}

TEST_F(PrintCommands, TheEnabledFlagAndTheSlotFollowEachCommand) {
    // One row of the sequence below. `flag_after` is null where print_enabled has never been
    // stored, which is different from a stored "false".
    struct Step {
        const char* what;
        std::function<PrintResult()> run;
        bool ok;
        bool running_after;
        const char* flag_after; // stored print_enabled
    };
    // A regular file stands where a parent folder would be needed, so creating `blocker/print`
    // beneath it must fail.
    const auto blocked = (dir_.path() / "blocker").string();
    std::ofstream(blocked) << "x";
    // The rows share one state and run in order, each starting from what the one before left.
    // Stopping leaves the flag at "true" and disabling sets it to "false", so the last row can
    // show that enabling stores "true" even when the folder cannot be made and nothing runs.
    // Moving a row changes what the later ones prove.
    const Step steps[] = {
        {"set_print_folder while off",
         [&] { return set_print_folder(app_, *state_, print_folder_); }, true, false, nullptr},
        {"enable", [&] { return set_print_enabled(app_, *state_, true); }, true, true, "true"},
        {"enable again replaces", [&] { return set_print_enabled(app_, *state_, true); }, true,
         true, "true"},
        {"stop_print_watcher keeps the flag", [&] { return stop_print_watcher(*state_); }, true,
         false, "true"},
        {"start_print_watcher ignores the flag", [&] { return start_print_watcher(app_, *state_); },
         true, true, "true"},
        {"disable", [&] { return set_print_enabled(app_, *state_, false); }, true, false, "false"},
        {"enable on a folder that cannot be made",
         [&] {
             EXPECT_TRUE(state_->db->set_setting("print_folder_path", blocked + "/print"));
             return set_print_enabled(app_, *state_, true);
         },
         false, false, "true"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto result = step.run();
        EXPECT_EQ(result.has_value(), step.ok) << (result ? "" : result.error());
        if (!step.ok) {
            EXPECT_TRUE(result.error().starts_with("Failed to create print folder: "));
        }
        EXPECT_EQ(running(), step.running_after);
        const auto flag = state_->db->get_setting("print_enabled").value();
        // Presence is compared first; the text is read only when both sides have one, so an absent
        // flag is never dereferenced.
        EXPECT_EQ(flag.has_value(), step.flag_after != nullptr);
        if (flag && step.flag_after) {
            EXPECT_EQ(*flag, step.flag_after);
        }
    }
}

TEST_F(PrintCommands, FlagsReadTrueOnlyForTrueAndOne) {
    // The match is exact, without trimming or folding of case: " true" and "TRUE" both read as
    // off.
    for (const auto& [stored, on] : std::vector<std::pair<std::string, bool>>{
             {"true", true}, {"1", true}, {"TRUE", false}, {" true", false}, {"yes", false}}) {
        ASSERT_TRUE(state_->db->set_setting("print_enabled", stored));
        EXPECT_EQ(get_print_enabled(*state_).value(), on) << stored;
    }
}

TEST_F(PrintCommands, UploadSendsTheOwnerEmitsAndDeletesWhenAsked) {
    const auto acme = server_.add_business("Acme");
    ASSERT_TRUE(state_->db->set_setting("print_delete_after_upload", "1"));
    const auto path = print_file("Invoice.pdf", "%PDF-1.4 invoice");
    // The owner is given as an id plus the kind "business", and the slot request must carry it as
    // companyId. The MIME type is not part of the call, so the command supplies it.
    const auto answer = print_upload_file(
        app_, *state_, {path.string(), "Invoice.pdf", acme, "business", std::nullopt});
    ASSERT_TRUE(answer) << answer.error();
    const auto id = answer->at("fileId").get<std::string>();
    EXPECT_EQ(answer->dump(), R"({"fileId":")" + id + R"(","success":true})");
    EXPECT_EQ(only_body("POST", "/files/upload-url$").at("companyId"), acme);
    EXPECT_EQ(only_body("POST", "/files/upload-url$").at("mimeType"), "application/pdf");
    // The delete setting was stored as "1", which counts as on just like "true".
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto events = app_->events_named("print_upload_complete");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.dump(), R"({"fileId":")" + id + R"(","fileName":"Invoice.pdf"})");
}

// The same PDF uploaded twice at once (a page reload, a second window message): the service
// gets it once and both calls are given that upload's answer. The first upload is held at its
// upload-slot request while the second call arrives.
TEST_F(PrintCommands, TwoUploadsOfOnePdfAtOnceSendItOnceAndShareTheAnswer) {
    const auto path = print_file("Invoice.pdf", "%PDF-1.4 invoice");
    const auto held = hold_first_upload_slot();
    const PrintUploadRequest request{path.string(), "Invoice.pdf", {}, {}, {}};
    auto first =
        std::async(std::launch::async, [&] { return print_upload_file(app_, *state_, request); });
    // The second call may start only once the first is known to be waiting at the server.
    // Otherwise the two could run one after the other and the test would not cover the overlap.
    ASSERT_TRUE(server_.wait_for_requests("POST", "/files/upload-url$", 1, 10s));
    auto second =
        std::async(std::launch::async, [&] { return print_upload_file(app_, *state_, request); });
    // A second upload of its own would ask for its slot now.
    (void)server_.wait_for_requests("POST", "/files/upload-url$", 2, 3s);
    // Released only after the wait above, which is expected to run its full 3 s without seeing a
    // second request. Its result is ignored because the counts below decide.
    server_.remove_fault(held);
    const auto one = first.get();
    const auto two = second.get();

    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(two) << two.error();
    // Both callers get the same answer, file id included, while the server holds one file, saw one
    // slot request and the page gets one completion event.
    EXPECT_EQ(*one, *two);
    EXPECT_EQ(server_.files().size(), 1u);
    EXPECT_EQ(server_.requests("POST", "/files/upload-url$").size(), 1u);
    EXPECT_EQ(app_->events_named("print_upload_complete").size(), 1u);
}

TEST_F(PrintCommands, AFileThatChangedSinceItsAnnouncementIsKept) {
    ASSERT_TRUE(state_->db->set_setting("print_delete_after_upload", "true"));
    const auto path = print_file("grown.pdf", "%PDF-1.4 longer now");
    // The record says 4 while the file holds 19 bytes, so the file is no longer the one that was
    // announced. The upload still succeeds and emits its event; only the deletion is left out,
    // although the setting asks for it.
    state_->detected_pdfs->record({"grown.pdf", path.string(), 4, "2026-01-01T00:00:00+00:00"});
    ASSERT_TRUE(print_upload_file(app_, *state_, {path.string(), "grown.pdf", {}, {}, {}}));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(app_->events_named("print_upload_complete").size(), 1u);
}

TEST_F(PrintCommands, PathsOutsideThePrintFolderAreRefusedAndNothingIsTouched) {
    // With deletion on, a path wrongly accepted for upload would also lose its file, which the
    // existence checks at the end would show.
    ASSERT_TRUE(state_->db->set_setting("print_delete_after_upload", "true"));
    print_file("keep.pdf", "%PDF");
    const auto folder = std::filesystem::path(print_folder_);
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "inner.pdf") << "%PDF";
    std::filesystem::create_directories(folder / "dir.pdf");
    std::filesystem::create_symlink(folder / "keep.pdf", folder / "link.pdf");
    // Opening a pipe for reading blocks until a writer appears, so a command that opened this path
    // before checking its type would hang here.
    ASSERT_EQ(::mkfifo((folder / "pipe.pdf").c_str(), 0600), 0);
    const auto outside = write_file("outside.pdf", "%PDF");
    // Only a regular file directly in the folder is accepted. The list covers a file elsewhere,
    // one a level too deep, a path that starts with the folder but leaves it through `..`, a
    // directory, a link, a pipe and the folder itself. The link is refused although its target,
    // keep.pdf, would be accepted by its own path.
    const std::string refused[] = {
        outside.string(),
        (folder / "sub" / "inner.pdf").string(),
        (folder / ".." / "outside.pdf").string(),
        (folder / "dir.pdf").string(),
        (folder / "link.pdf").string(),
        (folder / "pipe.pdf").string(),
        print_folder_,
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        const auto dismissed = print_dismiss_file(*state_, path);
        ASSERT_FALSE(dismissed);
        EXPECT_EQ(dismissed.error(), "Refused: " + path + " is not a file in the print folder");
        const auto uploaded = print_upload_file(app_, *state_, {path, "x.pdf", {}, {}, {}});
        ASSERT_FALSE(uploaded);
        EXPECT_TRUE(uploaded.error().starts_with("Refused: ")) << uploaded.error();
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(folder / "sub" / "inner.pdf"));
    EXPECT_TRUE(std::filesystem::exists(folder / "keep.pdf"));
    // No upload slot was requested, so the refusal comes before the service is contacted.
    EXPECT_TRUE(server_.requests("POST", "/files/upload-url$").empty());

    // Inside the folder: a missing file is a metadata failure for the upload, and no file of
    // the folder for the dismissal; dismissing deletes.
    const auto gone = (folder / "gone.pdf").string();
    EXPECT_EQ(print_upload_file(app_, *state_, {gone, "g", {}, {}, {}}).error(),
              "Failed to read file metadata: No such file or directory");
    EXPECT_EQ(print_dismiss_file(*state_, gone).error(),
              "Refused: " + gone + " is not a file in the print folder");
    EXPECT_TRUE(print_dismiss_file(*state_, (folder / "keep.pdf").string()));
    EXPECT_FALSE(std::filesystem::exists(folder / "keep.pdf"));
}

// The print dialog deletes from the print folder: one inside the Drive would delete Drive files
// locally and, at the next sync, on the service. A folder no reader would use is refused too.
TEST_F(PrintCommands, FoldersThatWouldNotServeOrLieInTheDriveAreRefused) {
    namespace fs = std::filesystem;
    const auto drive = dir_.path() / "Vantel Drive";
    fs::create_directories(drive / "General");
    ASSERT_TRUE(state_->db->set_setting("drive_folder_path", drive.string()));
    fs::create_directory_symlink(drive, dir_.path() / "drive-link");
    const auto file = write_file("a-file", "x");
    const auto home = platform::home_dir().value_or("/nonexistent-home").string();
    // Links to the home and root folders make sure that the place a path leads to is compared, not
    // its spelling.
    const auto home_link = dir_.path() / "home-link";
    const auto root_link = dir_.path() / "root-link";
    fs::create_directory_symlink(home, home_link);
    fs::create_directory_symlink("/", root_link);
    // Each error repeats the path as the caller wrote it, even when a link or a trailing slash had
    // to be resolved to judge it. In the last case `New` does not exist, so the check has to
    // resolve the existing part, `drive-link`, to find that the folder would land in the Drive.
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"/", "Print folder cannot be the root folder: /"},
        {"relative/Print", "Print folder must be an absolute path: relative/Print"},
        {"", "Print folder must be an absolute path: "},
        {home, "Print folder cannot be the home folder: " + home},
        {home_link.string(), "Print folder cannot be the home folder: " + home_link.string()},
        {root_link.string() + "/",
         "Print folder cannot be the root folder: " + root_link.string() + "/"},
        {file.string(), "Print folder is not a folder: " + file.string()},
        {drive.string(),
         "Print folder cannot be inside the Vantel Drive folder: " + drive.string()},
        {(drive / "General").string(),
         "Print folder cannot be inside the Vantel Drive folder: " + (drive / "General").string()},
        {(dir_.path() / "drive-link" / "New").string(),
         "Print folder cannot be inside the Vantel Drive folder: " +
             (dir_.path() / "drive-link" / "New").string()},
    };
    testing::CommandCaller caller(state_, app_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto set = set_print_folder(app_, *state_, c.path);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error(), c.error);
        // The general settings command can write the same key, so it must refuse with the same
        // text. Otherwise the rule would depend on which command was used.
        const auto updated =
            caller.call("update_setting", {{"key", "print_folder_path"}, {"value", c.path}});
        EXPECT_EQ(updated.error, c.error);
        // After every refusal the earlier folder is still the configured one.
        EXPECT_EQ(*get_print_folder(*state_), print_folder_);
    }
    // A refused path must not leave a folder behind, neither in the working directory nor, through
    // the link, in the Drive.
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_FALSE(fs::exists(dir_.path() / "drive-link" / "New"));

    // A folder that cannot be made is refused by both commands alike.
    for (const auto& path : {std::string("/proc/x"), "/" + std::string(10 << 20, 'p')}) {
        // The second path is over 10 million characters long, so the trace shows just its first
        // 20.
        SCOPED_TRACE(path.substr(0, 20));
        const auto set = set_print_folder(app_, *state_, path);
        ASSERT_FALSE(set);
        EXPECT_TRUE(set.error().starts_with("Failed to create directory: ")) << set.error();
        const auto updated =
            caller.call("update_setting", {{"key", "print_folder_path"}, {"value", path}});
        EXPECT_EQ(updated.error, set.error());
        EXPECT_TRUE(*get_print_folder(*state_) == print_folder_); // no 10 MB text on failure
    }

    // The Drive may not move onto or above the print folder either.
    const auto onto = caller.call("set_drive_folder", {{"path", print_folder_}});
    EXPECT_EQ(onto.error, "Target folder contains the print folder: " + print_folder_);
    // The parent of both the print folder and the current Drive.
    const auto above = dir_.path().string();
    EXPECT_EQ(caller.call("set_drive_folder", {{"path", above}}).error,
              "Target folder contains the print folder: " + above);
    EXPECT_EQ(caller.call("update_setting", {{"key", "drive_folder_path"}, {"value", above}}).error,
              "Target folder contains the print folder: " + above);
    // Three refused moves later, the Drive is still the folder stored at the start.
    EXPECT_EQ(lib::configured_drive_folder(*state_), drive);

    // A folder inside the Drive, or a link to the home folder, stored before it was refused is
    // not used.
    ASSERT_TRUE(state_->db->set_setting("print_folder_path", (drive / "General").string()));
    // Written straight to the store, these values never passed the commands' checks, so the reader
    // has to apply the rules again. The test asks only that the stored folder is not returned.
    EXPECT_NE(lib::print_folder_setting(*state_), (drive / "General").string());
    ASSERT_TRUE(state_->db->set_setting("print_folder_path", home_link.string()));
    EXPECT_NE(lib::print_folder_setting(*state_), home_link.string());
}

TEST_F(PrintCommands, FetchContactsAnswersTheList) {
    server_.add_person("Jane", "Doe");
    const auto contacts = fetch_contacts_answer(*state_);
    ASSERT_TRUE(contacts) << contacts.error();
    ASSERT_EQ(contacts->size(), 1u);
    EXPECT_EQ((*contacts)[0].at("firstName"), "Jane");
    // The answer keeps its key order, so the first key can be tested: `_id` leads.
    EXPECT_EQ((*contacts)[0].begin().key(), "_id");
}

TEST_F(PrintCommands, TheTableDecodesTheRequestBeforeTheBodyRuns) {
    const auto table = lib::CommandTable::standard();
    // Runs one command through the table as the page would. The spawner calls the job at once on
    // this thread, so the answer is set when invoke returns, and value() throws if the command
    // never answered.
    const auto call = [&](const std::string& name, nlohmann::json args) {
        std::optional<framework::CommandResult> answer;
        lib::CommandCall command{name, std::move(args), app_,
                                 [&](framework::CommandResult result) { answer = result; }};
        EXPECT_TRUE(
            table.invoke(std::move(command), state_, [](std::function<void()> job) { job(); }));
        return answer.value();
    };
    const auto path = print_file("a.pdf", "%PDF");
    struct Case {
        nlohmann::json request;
        std::string error; // empty: uploaded
    };
    // A missing field and a wrong type are refused with the argument, command and field named. The
    // third request is accepted: a null optional field counts as absent and the unknown key `x` is
    // ignored.
    const Case cases[] = {
        {{{"fileName", "a.pdf"}},
         "invalid args `request` for command `print_upload_file`: filePath: missing required "
         "field"},
        {{{"filePath", path.string()}, {"fileName", 7}},
         "invalid args `request` for command `print_upload_file`: fileName: expected a string, "
         "found an integer"},
        {{{"filePath", path.string()}, {"fileName", "a.pdf"}, {"contactType", nullptr}, {"x", 1}},
         ""},
    };
    for (const auto& c : cases) {
        const auto answer = call("print_upload_file", {{"request", c.request}});
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer->at("success"), true);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
        }
    }
    // One slot request for three calls: the two that failed to decode never reached the upload.
    EXPECT_EQ(server_.requests("POST", "/files/upload-url$").size(), 1u);
    EXPECT_EQ(call("get_print_folder", nlohmann::json::object()).value(), print_folder_);
    EXPECT_EQ(call("scanner_fetch_contacts", nlohmann::json::object()).value(),
              nlohmann::ordered_json::array());
}

} // namespace
} // namespace vantel::commands
