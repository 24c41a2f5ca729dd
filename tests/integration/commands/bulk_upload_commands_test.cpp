#include "commands/bulk_upload_commands.hpp"

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "commands/command_table.hpp"
#include "database/change_queue.hpp"
#include "database/connection.hpp"
#include "integration/services/intake_fixture.hpp"
#include "lib/app_state.hpp"

namespace vantel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using vantel::testing::LogCapture;

// Commands called through the real table with a real store and the stand-in service.
class BulkUploadCommands : public services::testing::IntakeTest {
protected:
    void SetUp() override {
        IntakeTest::SetUp();
        // A fatal failure inside a helper only leaves that helper; the wrapper makes SetUp stop as
        // well, so no test body runs on a half-attached state.
        ASSERT_NO_FATAL_FAILURE(attach_store_and_client(*state_));
        // One level below dir_, so that a test can create siblings such as "Private" that are in
        // the temporary directory and yet outside the scanned folder.
        chosen_ = dir_.path() / "Clients";
        fs::create_directories(chosen_);
    }

    // Writes a file of exactly `size` bytes, creating its folders on the way. The sizes matter:
    // the tests add them up to get the byte totals of the progress events.
    fs::path local(const fs::path& relative, std::size_t size) {
        const auto path = chosen_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }

    // The executor given to invoke runs the job at once on the calling thread, so the answer is
    // there when invoke returns and a call blocks until its command has ended. Tests that need
    // something to happen during an upload therefore run this on a thread of their own. A command
    // that never answers makes value() throw.
    framework::CommandResult call(const std::string& name, json args) {
        std::optional<framework::CommandResult> answer;
        lib::CommandCall command{name, std::move(args), app_,
                                 [&](framework::CommandResult result) { answer = result; }};
        EXPECT_TRUE(
            table_.invoke(std::move(command), state_, [](std::function<void()> job) { job(); }));
        return answer.value();
    }

    // Builds one entry of the request as the page would send it. A missing contact or type becomes
    // an explicit null, not an absent key. The path is put together without touching the disk, so
    // an entry may name a folder that does not exist. There is no "visibility" key; a test that
    // wants one adds it.
    json assignment(const std::string& name, std::optional<std::string> contact,
                    std::optional<std::string> type = std::nullopt, bool skip = false) {
        json a{{"folderName", name},
               {"folderPath", (chosen_ / name).string()},
               {"contactId", contact ? json(*contact) : json(nullptr)},
               {"contactType", type ? json(*type) : json(nullptr)},
               {"skip", skip}};
        return a;
    }

    // Collects the events of the whole test so far, in the order they were sent; a second upload
    // in the same test would add to the first one's.
    std::vector<ordered_json> progress() const {
        std::vector<ordered_json> out;
        for (const auto& event : app_->events_named("bulk_upload_progress")) {
            out.push_back(event.payload);
        }
        return out;
    }

    // The activity rows, oldest first, as "operation entity_id local_path".
    std::vector<std::string> activity() const {
        // The rows come newest first and are walked backwards to read in the order things
        // happened. Each entry is the operation and the local path, with "-" for a row without a
        // path.
        auto rows = state_->db->list_recent_activity(100);
        EXPECT_TRUE(rows);
        std::vector<std::string> out;
        for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
            out.push_back(fmt::format("{} {}", database::to_string(it->operation),
                                      it->local_path.value_or("-")));
        }
        return out;
    }

    std::shared_ptr<lib::AppState> state_ = std::make_shared<lib::AppState>();
    lib::CommandTable table_ = lib::CommandTable::standard();
    fs::path chosen_;
};

TEST_F(BulkUploadCommands, ScanMatchAndUploadAChosenFolder) {
    const auto jane = server_.add_person("Jane", "Doe");
    const auto acme = server_.add_business("Acme");
    local("Jane Doe/a.pdf", 100);
    local("Jane Doe/2024/b.pdf", 50);
    local("Acme/c.pdf", 10);
    local("Elsewhere/x.pdf", 1);
    local("notes.txt", 5);

    const auto scanned = call("bulk_scan_directory", {{"path", chosen_.string()}});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->at("totalFiles"), 5);
    const auto plan = call("bulk_match_contacts", {{"scanResult", *scanned}});
    ASSERT_TRUE(plan) << plan.error();
    // Keyed by folder name, so the checks below do not depend on the order in which the matches
    // are listed.
    std::map<std::string, ordered_json> proposed;
    for (const auto& m : plan->at("matches")) {
        proposed[m.at("folderName")] = m.at("matchResult");
    }
    EXPECT_EQ(proposed.at("Jane Doe").at("contactId"), jane);
    EXPECT_EQ(proposed.at("Acme").at("contactType"), "business");
    EXPECT_TRUE(proposed.at("Elsewhere").is_null());
    EXPECT_EQ(plan->at("rootFiles"), scanned->at("rootFiles"));

    LogCapture logs;
    json request{{"assignments",
                  {assignment("Jane Doe", jane, "individual"), assignment("Acme", acme, "business"),
                   assignment("Elsewhere", std::nullopt), assignment("Skipped", jane, {}, true),
                   assignment("Gone", jane)}},
                 {"rootFiles", plan->at("rootFiles")},
                 {"uploadRootFiles", true}};
    // Set on the first entry only. The folder for Acme, whose entry has no such key, is expected
    // to come out as "internal" further down.
    request["assignments"][0]["visibility"] = "client_visible";
    const auto result = call("bulk_execute_upload", {{"request", request}});
    ASSERT_TRUE(result) << result.error();

    const auto gone = (chosen_ / "Gone").string();
    const auto elsewhere = (chosen_ / "Elsewhere").string();
    // Errors found while planning, in the order of the assignments. "Skipped" has no folder on the
    // disk either but adds no error, since a skipped entry is not looked at. These two errors are
    // not failed files: filesFailed stays 0.
    const ordered_json planning_errors = {
        {{"fileName", "Elsewhere"},
         {"filePath", elsewhere},
         {"error", "No contact assigned: assign a contact or skip this folder"}},
        {{"fileName", "Gone"}, {"filePath", gone}, {"error", "Path is not a directory: " + gone}},
    };
    // Both sides are ordered_json, whose comparison heeds the order of the keys, so that order is
    // part of what is checked here.
    EXPECT_EQ(*result, (ordered_json{{"filesUploaded", 4},
                                     {"filesFailed", 0},
                                     {"foldersCreated", 2},
                                     {"errors", planning_errors}}));

    // One event before every file with the state before it, then "complete".
    const auto events = progress();
    ASSERT_EQ(events.size(), 6u);
    // Folder and file are dumped as JSON, so null and a quoted name stay distinct in the text. The
    // last number is how many errors the event carries.
    const auto brief = [](const ordered_json& e) {
        return fmt::format("{} {} {} {}/{} {}/{} {}", e.at("phase").get<std::string>(),
                           e.at("currentFolder").dump(), e.at("currentFile").dump(),
                           e.at("filesCompleted").get<int>(), e.at("filesTotal").get<int>(),
                           e.at("bytesCompleted").get<int>(), e.at("bytesTotal").get<int>(),
                           e.at("errors").size());
    };
    // The totals cover only what will be sent: 100 + 50 + 10 + 5 = 165 bytes, without the 1 byte
    // of x.pdf. Each event shows the sum before its file, so notes.txt starts at 100 + 50 + 10 =
    // 160. The first event goes out with no errors; the two planning errors appear from the second
    // one on.
    const std::vector<std::string> expected{
        "uploading null null 0/4 0/165 0",
        R"(uploading "Jane Doe" "a.pdf" 0/4 0/165 2)",
        R"(uploading "Jane Doe" "b.pdf" 1/4 100/165 2)",
        R"(uploading "Acme" "c.pdf" 2/4 150/165 2)",
        R"(uploading "Root files" "notes.txt" 3/4 160/165 2)",
        "complete null null 4/4 165/165 2",
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(brief(events[i]), expected[i]);
    }
    EXPECT_EQ(events.back().at("errors"), planning_errors);

    // Folders with their owners and visibility; files in them; root file without any.
    const auto jane_folder = server_.find_folder("Jane Doe");
    const auto acme_folder = server_.find_folder("Acme");
    ASSERT_TRUE(jane_folder && acme_folder);
    EXPECT_EQ(jane_folder->contact_id, jane);
    EXPECT_EQ(jane_folder->visibility, "client_visible");
    // A business owns its folder through company_id and leaves contact_id unset; a person does it
    // the other way round.
    EXPECT_EQ(acme_folder->company_id, acme);
    EXPECT_FALSE(acme_folder->contact_id);
    EXPECT_EQ(acme_folder->visibility, "internal");
    EXPECT_FALSE(server_.find_folder("Skipped"));
    EXPECT_FALSE(server_.find_folder("Elsewhere"));
    // The file lies in "Jane Doe/2024" on the disk but is found directly in the contact's remote
    // folder: subfolders are not recreated, which is also why only two folders were created.
    EXPECT_TRUE(server_.find_file("b.pdf", jane_folder->id));
    const auto notes = server_.find_file("notes.txt");
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->folder_id);

    EXPECT_EQ(activity(),
              (std::vector<std::string>{"create_folder Jane Doe", "upload a.pdf", "upload b.pdf",
                                        "create_folder Acme", "upload c.pdf", "upload notes.txt"}));
    // The count in the log is that of the request, so it includes the skipped entry and the two
    // that failed planning.
    EXPECT_TRUE(logs.contains("Executing bulk upload: 5 assignments, root_files=true"));
    EXPECT_TRUE(logs.contains("Bulk upload complete: 4 uploaded, 0 failed, 2 folders created"));
}

// Separates two kinds of failure. When the folder cannot be created its files are never tried and
// do not count as failed; when a file's own upload is refused it does count, and the run goes on
// to its end in both cases.
TEST_F(BulkUploadCommands, AFailedFolderCreationSkipsItsFilesAndAFailedUploadCounts) {
    const auto jane = server_.add_person("Jane", "Doe");
    const auto bob = server_.add_person("Bob", "Roe");
    local("Jane/a.pdf", 10);
    local("Jane/b.pdf", 10);
    local("Jane/c.pdf", 10);
    local("Bob/d.pdf", 7);
    ASSERT_TRUE(call("bulk_scan_directory", {{"path", chosen_.string()}}));

    standin::Fault drop;
    drop.method = "POST";
    drop.path_pattern = "/desktop/folders$";
    drop.drop_connection = true;
    // Only the first folder request is dropped, so Jane's folder fails and Bob's, asked for next,
    // succeeds.
    drop.times = 1;
    server_.add_fault(drop);
    standin::Fault refuse_put;
    refuse_put.method = "PUT";
    refuse_put.path_pattern = "^/storage/";
    refuse_put.status = 403;
    server_.add_fault(refuse_put);

    const json request{{"assignments", {assignment("Jane", jane), assignment("Bob", bob)}},
                       {"rootFiles", json::array()},
                       {"uploadRootFiles", false}};
    const auto result = call("bulk_execute_upload", {{"request", request}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("filesUploaded"), 0);
    // Only d.pdf counts. Jane's three files appear neither here nor under filesUploaded; the
    // single folder error stands for them.
    EXPECT_EQ(result->at("filesFailed"), 1);
    EXPECT_EQ(result->at("foldersCreated"), 1);
    const auto& errors = result->at("errors");
    ASSERT_EQ(errors.size(), 2u);
    // Compared by its beginning only, as the rest is the network layer's own wording.
    EXPECT_TRUE(errors[0].at("error").get<std::string>().starts_with(
        "Failed to create folder: Failed to create folder: Network error: "))
        << errors[0];
    EXPECT_EQ(errors[1].at("fileName"), "d.pdf");
    EXPECT_EQ(errors[1].at("error"), "S3 upload failed with status: 403 Forbidden");

    const auto events = progress();
    // The opening event, one for d.pdf and "complete". The files of the failed folder send none.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].at("currentFile"), "d.pdf");
    EXPECT_EQ(events[1].at("errors").size(), 1u);
    // A failed file still counts as completed, with its 7 bytes. The total was fixed at 4 files
    // during planning and is not lowered for Jane's three, so this run ends at 1 of 4.
    EXPECT_EQ(events[2].at("filesCompleted"), 1);
    EXPECT_EQ(events[2].at("filesTotal"), 4);
    EXPECT_EQ(events[2].at("bytesCompleted"), 7);
    // Neither the failed folder nor the refused upload leaves an activity row; only what succeeded
    // is recorded.
    EXPECT_EQ(activity(), (std::vector<std::string>{"create_folder Bob"}));
}

TEST_F(BulkUploadCommands, PathsOutsideTheScannedFolderAreRefused) {
    const auto jane = server_.add_person("Jane", "Doe");
    local("Jane/a.pdf", 3);
    local("root.txt", 3);
    const auto outside = dir_.path() / "Private";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.pdf") << "secret";
    // The link lies inside the scanned folder while its target does not, so a check that compares
    // the path as text would let it through.
    fs::create_directory_symlink(outside, chosen_ / "Jane" / "escape");

    // Before any scan nothing is taken.
    const json nothing_scanned{{"assignments", {assignment("Jane", jane)}},
                               {"rootFiles", json::array()},
                               {"uploadRootFiles", false}};
    // The command itself succeeds and reports the refusal as an entry of its errors, so one bad
    // path does not sink the rest of a request.
    auto result = call("bulk_execute_upload", {{"request", nothing_scanned}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("foldersCreated"), 0);
    EXPECT_EQ(result->at("errors").size(), 1u);

    ASSERT_TRUE(call("bulk_scan_directory", {{"path", chosen_.string()}}));
    auto escape = assignment("Jane", jane);
    escape["folderPath"] = (chosen_ / "Jane" / "escape").string(); // resolves outside
    auto parent = assignment("Up", jane);
    parent["folderPath"] = (chosen_ / "..").string();
    // One entry for each case: a true root file, a file outside the folder, and a file inside it
    // that is not directly at its root. Only the first may be sent; the third is refused although
    // it was scanned, because it belongs to "Jane".
    const json root_files = {
        {{"name", "root.txt"},
         {"path", (chosen_ / "root.txt").string()},
         {"size", 3},
         {"mimeType", "text/plain"}},
        {{"name", "secret.pdf"},
         {"path", (outside / "secret.pdf").string()},
         {"size", 6},
         {"mimeType", "application/pdf"}},
        {{"name", "a.pdf"},
         {"path", (chosen_ / "Jane/a.pdf").string()},
         {"size", 3},
         {"mimeType", "application/pdf"}},
    };
    const json request{
        {"assignments", {escape, parent}}, {"rootFiles", root_files}, {"uploadRootFiles", true}};
    result = call("bulk_execute_upload", {{"request", request}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("filesUploaded"), 1);
    EXPECT_EQ(result->at("foldersCreated"), 0);
    std::vector<std::string> refused;
    for (const auto& e : result->at("errors")) {
        refused.push_back(e.at("error"));
    }
    // Four refusals, the assignments first and then the root files, each in the order of the
    // request. Folders and files have different wording.
    EXPECT_EQ(refused,
              (std::vector<std::string>{"Refused: " + escape["folderPath"].get<std::string>() +
                                            " is not inside the scanned folder",
                                        "Refused: " + parent["folderPath"].get<std::string>() +
                                            " is not inside the scanned folder",
                                        "Refused: " + (outside / "secret.pdf").string() +
                                            " is not a file of the scanned folder",
                                        "Refused: " + (chosen_ / "Jane/a.pdf").string() +
                                            " is not a file of the scanned folder"}));
    EXPECT_FALSE(server_.find_file("secret.pdf"));
    EXPECT_TRUE(server_.find_file("root.txt"));
}

// Names that differ only in invalid UTF-8 share one displayed path; each file is still read by
// its real name, so every file's own bytes reach the service.
TEST_F(BulkUploadCommands, NamesThatDifferOnlyInInvalidBytesAreEachUploadedByTheirRealName) {
    const auto jane = server_.add_person("Jane", "Doe");
    fs::create_directories(chosen_ / "Jane");
    // In each pair the first name holds a lone invalid byte and the second holds the valid
    // encoding of U+FFFD, the character such bytes are shown as. Reading by the displayed path
    // would therefore open the second file twice and never the first, without any error.
    const std::pair<fs::path, std::string> files[] = {
        {chosen_ / "Jane" / "a\xff.txt", "first"},
        {chosen_ / "Jane" / "a\xEF\xBF\xBD.txt", "second"},
        {chosen_ / "r\xff.txt", "root-first"},
        {chosen_ / "r\xEF\xBF\xBD.txt", "root-second"},
    };
    for (const auto& [path, content] : files) {
        std::ofstream(path, std::ios::binary) << content;
    }
    const auto scanned = call("bulk_scan_directory", {{"path", chosen_.string()}});
    ASSERT_TRUE(scanned) << scanned.error();
    ASSERT_EQ(scanned->at("rootFiles").size(), 2u);
    // Makes sure the names really do collide; without that the test would prove nothing.
    EXPECT_EQ(scanned->at("rootFiles")[0].at("path"), scanned->at("rootFiles")[1].at("path"));

    const json request{{"assignments", {assignment("Jane", jane)}},
                       {"rootFiles", scanned->at("rootFiles")},
                       {"uploadRootFiles", true}};
    const auto result = call("bulk_execute_upload", {{"request", request}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("filesUploaded"), 4) << result->dump();
    EXPECT_EQ(result->at("filesFailed"), 0);
    // A multiset, so that one file sent twice in place of another shows up as a difference.
    std::multiset<std::string> received;
    for (const auto& file : server_.files()) {
        received.insert(file.content);
    }
    EXPECT_EQ(received,
              (std::multiset<std::string>{"first", "second", "root-first", "root-second"}));
}

// Folders whose names are not valid UTF-8 (two that differ only in their invalid bytes) are
// each read by their real name: every file below them reaches the service once.
TEST_F(BulkUploadCommands, FoldersNamedInInvalidUtf8AreEachUploadedByTheirRealName) {
    const auto jane = server_.add_person("Jane", "Doe");
    const auto bob = server_.add_person("Bob", "Roe");
    // Neither name is valid UTF-8, so unlike in the test above no folder exists under the
    // displayed path. One file lies a level deeper, to cover the walk below such a folder too.
    fs::create_directories(chosen_ / "J\xff" / "2024");
    fs::create_directories(chosen_ / "J\xfe");
    std::ofstream(chosen_ / "J\xff" / "2024" / "a.pdf", std::ios::binary) << "first";
    std::ofstream(chosen_ / "J\xfe" / "b.pdf", std::ios::binary) << "second";
    const auto scanned = call("bulk_scan_directory", {{"path", chosen_.string()}});
    ASSERT_TRUE(scanned) << scanned.error();
    const auto& folders = scanned->at("folders");
    ASSERT_EQ(folders.size(), 2u);
    // The two assignments below will carry the same path, so the run has to tell them apart by
    // something other than that text.
    EXPECT_EQ(folders[0].at("path"), folders[1].at("path"));

    json assignments = json::array();
    for (const auto& [folder, contact] :
         {std::pair{folders[0], jane}, std::pair{folders[1], bob}}) {
        assignments.push_back({{"folderName", folder.at("folderName")},
                               {"folderPath", folder.at("path")},
                               {"contactId", contact},
                               {"contactType", "individual"},
                               {"skip", false}});
    }
    const json request{
        {"assignments", assignments}, {"rootFiles", json::array()}, {"uploadRootFiles", false}};
    const auto result = call("bulk_execute_upload", {{"request", request}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("filesUploaded"), 2) << result->dump();
    EXPECT_EQ(result->at("filesFailed"), 0);
    EXPECT_TRUE(result->at("errors").empty()) << result->dump();
    std::multiset<std::string> received;
    for (const auto& file : server_.files()) {
        received.insert(file.content);
    }
    // Only the contents are compared, not which contact got which: the scan does not tell by name
    // which of the two folders is listed first.
    EXPECT_EQ(received, (std::multiset<std::string>{"first", "second"}));
}

// A folder swapped for a link to somewhere else while the upload runs is not followed: the
// first file's upload slot is held until the swap is done.
TEST_F(BulkUploadCommands, AFolderSwappedForALinkDuringTheUploadIsNotFollowed) {
    const auto jane = server_.add_person("Jane", "Doe");
    local("Anna/first.pdf", 3);
    local("Jane/sub/b.pdf", 4);
    const auto outside = dir_.path() / "Private";
    fs::create_directories(outside);
    std::ofstream(outside / "b.pdf") << "secret";
    ASSERT_TRUE(call("bulk_scan_directory", {{"path", chosen_.string()}}));

    // Has to be in place before the run starts. It keeps the run waiting on Anna's file, which
    // comes before Jane's because of the order of the assignments.
    const auto held = hold_first_upload_slot();
    const json request{{"assignments", {assignment("Anna", jane), assignment("Jane", jane)}},
                       {"rootFiles", json::array()},
                       {"uploadRootFiles", false}};
    std::optional<framework::CommandResult> result;
    std::thread run([&] { result = call("bulk_execute_upload", {{"request", request}}); });
    // Kept in a variable and asserted only after the join: a failed ASSERT returns from the test,
    // and destroying a std::thread that is still joinable ends the whole process.
    const bool slot_asked =
        server_.wait_for_requests("POST", "/files/upload-url$", 1, std::chrono::seconds(10));
    // By now the plan is made and b.pdf has not been read. The link takes the place of the real
    // "sub" and leads to a file of the same name, so the planned path still opens something.
    fs::rename(chosen_ / "Jane" / "sub", chosen_ / "Jane" / "sub-before");
    fs::create_directory_symlink(outside, chosen_ / "Jane" / "sub");
    // Lets the run go on, so it must come after the swap.
    server_.remove_fault(held);
    run.join();
    ASSERT_TRUE(slot_asked);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->at("filesUploaded"), 1) << (*result)->dump();
    EXPECT_EQ((*result)->at("filesFailed"), 1);
    // The message names the planned path, not the place the link leads to, and the failure is
    // confined to this file: Anna's was uploaded.
    EXPECT_EQ((*result)->at("errors")[0].at("error"),
              "Failed to read file b.pdf: " + (chosen_ / "Jane/sub/b.pdf").string() +
                  " changed since the scan");
    for (const auto& file : server_.files()) {
        EXPECT_NE(file.content, "secret");
    }
}

// A second run while one runs is refused: one remote folder for the contact, one upload per
// file. The first run is held at its first upload-slot request while the second call arrives.
TEST_F(BulkUploadCommands, ASecondRunWhileOneRunsIsRefused) {
    const auto jane = server_.add_person("Jane", "Doe");
    local("Jane/a.pdf", 3);
    local("Jane/b.pdf", 4);
    ASSERT_TRUE(call("bulk_scan_directory", {{"path", chosen_.string()}}));
    const auto held = hold_first_upload_slot();
    const json request{{"assignments", {assignment("Jane", jane)}},
                       {"rootFiles", json::array()},
                       {"uploadRootFiles", false}};
    auto first = std::async(std::launch::async, [&] {
        return call("bulk_execute_upload", {{"request", request}});
    });
    ASSERT_TRUE(
        server_.wait_for_requests("POST", "/files/upload-url$", 1, std::chrono::seconds(10)));
    // Started while the first run is still held, so the two surely overlap. Were the fault removed
    // earlier, the first could finish and the second would rightly be accepted.
    auto second = std::async(std::launch::async, [&] {
        return call("bulk_execute_upload", {{"request", request}});
    });
    (void)second.wait_for(std::chrono::seconds(10)); // a run of its own ends unhindered
    server_.remove_fault(held);
    const auto one = first.get();
    const auto two = second.get();

    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->at("filesUploaded"), 2);
    // The refusal is an error of the whole command, not an entry in a result's error list.
    ASSERT_FALSE(two) << two->dump();
    EXPECT_EQ(two.error(), "A bulk upload is already running");
    // Counts on the server show that the refused call created nothing before it was turned away.
    EXPECT_EQ(server_.folders().size(), 1u);
    EXPECT_EQ(server_.files().size(), 2u);
}

// The scanned folder itself swapped for a link to another folder with the same layout between
// the scan and the run: nothing is read from behind the link, nothing reaches the service.
TEST_F(BulkUploadCommands, AScannedFolderSwappedForALinkBeforeTheRunIsRefused) {
    const auto jane = server_.add_person("Jane", "Doe");
    local("Jane/a.pdf", 3);
    local("root.txt", 3);
    const auto scanned = call("bulk_scan_directory", {{"path", chosen_.string()}});
    ASSERT_TRUE(scanned) << scanned.error();
    const auto other = dir_.path() / "Other";
    fs::create_directories(other / "Jane");
    std::ofstream(other / "Jane" / "a.pdf") << "secret";
    std::ofstream(other / "root.txt") << "secret";
    // Moved aside, not deleted, and replaced by a link under the same path. The other folder has
    // the same names in it, so every path in the request still exists and only the identity of the
    // folder has changed.
    fs::rename(chosen_, dir_.path() / "Clients-before");
    fs::create_directory_symlink(other, chosen_);

    const json request{{"assignments", {assignment("Jane", jane)}},
                       {"rootFiles", scanned->at("rootFiles")},
                       {"uploadRootFiles", true}};
    const auto result = call("bulk_execute_upload", {{"request", request}});
    // Here the whole command fails, unlike a single path outside the folder, which is only listed
    // among the errors. Not even the opening progress event is sent.
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), "The folder changed since it was scanned: " + chosen_.string());
    EXPECT_TRUE(server_.files().empty());
    EXPECT_TRUE(server_.folders().empty());
    EXPECT_TRUE(progress().empty());
}

TEST_F(BulkUploadCommands, AllSkippedSendsTwoEventsAndNothingToTheService) {
    local("Jane/a.pdf", 3);
    ASSERT_TRUE(call("bulk_scan_directory", {{"path", chosen_.string()}}));
    // Forgets what was received up to here, so the check at the end covers the upload alone.
    server_.clear_requests();
    // "c1" is no contact of the server. That does not matter, as a skipped entry's contact is not
    // looked up.
    const json request{{"assignments", {assignment("Jane", "c1", {}, true)}},
                       {"rootFiles", json::array()},
                       {"uploadRootFiles", false}};
    const auto result = call("bulk_execute_upload", {{"request", request}});
    ASSERT_TRUE(result);
    // Comparing the dumped text pins down the order of the keys and that an empty error list is
    // written as [] and not left out.
    EXPECT_EQ(result->dump(),
              R"({"filesUploaded":0,"filesFailed":0,"foldersCreated":0,"errors":[]})");
    const auto events = progress();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(
        events[0].dump(),
        R"({"phase":"uploading","currentFolder":null,"currentFile":null,)"
        R"("filesCompleted":0,"filesTotal":0,"bytesCompleted":0,"bytesTotal":0,"errors":[]})");
    EXPECT_EQ(events[1].at("phase"), "complete");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(BulkUploadCommands, BadArgumentsAndAFailedContactFetchAreErrors) {
    // "rootFiles" is a number where a list is expected. The arguments are refused before the
    // upload begins, and the message names both the argument and the command.
    const auto bad = call("bulk_execute_upload",
                          {{"request", {{"assignments", json::array()}, {"rootFiles", 1}}}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `request` for command `bulk_execute_upload`"))
        << bad.error();
    // An explicit null for "visibility", where other requests leave the key out. Only the failure
    // is checked, not its message.
    const auto null_visibility = call("bulk_execute_upload", {{"request",
                                                               {{"assignments",
                                                                 {{{"folderName", "A"},
                                                                   {"folderPath", "/a"},
                                                                   {"skip", false},
                                                                   {"visibility", nullptr}}}},
                                                                {"rootFiles", json::array()},
                                                                {"uploadRootFiles", false}}}});
    EXPECT_FALSE(null_visibility);

    standin::Fault fail;
    fail.path_pattern = "/contacts";
    fail.status = 500;
    server_.add_fault(fail);
    // The scan result is empty, yet the contacts are still fetched, so the server's 500 reaches
    // the caller as an error and not as an empty plan.
    const auto plan = call("bulk_match_contacts", {{"scanResult",
                                                    {{"folders", json::array()},
                                                     {"rootFiles", json::array()},
                                                     {"totalFiles", 0},
                                                     {"totalSize", 0}}}});
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().starts_with("Failed to fetch contacts: ")) << plan.error();
}

} // namespace
} // namespace vantel::commands
