#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "integration/commands/command_caller.hpp"
#include "integration/commands/commands_fixture.hpp"
#include "integration/commands/conflict_seed.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "sync/local/local_watcher.hpp"
#include "utils/keyring.hpp"

// Every command that changes something, called twice in one instant (a page reload or a second
// window message sends the same call again): each change happens once, whichever call gets it.
namespace vantel::commands::testing {
namespace {

struct Twice {
    PageAnswer first;
    PageAnswer second;

    [[nodiscard]] int successes() const {
        return static_cast<int>(first.value.has_value()) +
               static_cast<int>(second.value.has_value());
    }
};

class CalledTwice : public CommandsTest {
public:
    // Both calls are released together on two threads.
    Twice twice(const std::string& name, const json& args) {
        // The count matches the two threads: arrive_and_wait() lowers it by one and blocks until
        // it is zero, so neither call begins before both threads are running.
        std::latch go(2);
        Twice answers;
        std::thread one([&] {
            go.arrive_and_wait();
            // The threads write to different members of answers, and call() takes args by value,
            // so each works on its own copy and no lock is needed here.
            answers.first = caller->call(name, args);
        });
        std::thread two([&] {
            go.arrive_and_wait();
            answers.second = caller->call(name, args);
        });
        // Both joins must come before the return, since the lambdas hold references to go, answers
        // and the parameters.
        one.join();
        two.join();
        return answers;
    }

    PageAnswer once(const std::string& name, const json& args) { return caller->call(name, args); }

    static fs::path write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::size_t requests(std::string_view method, std::string_view pattern) const {
        return server.requests(method, pattern).size();
    }

    // The table's functions are not members of the fixture, so the protected state they need is
    // opened through these accessors and the using-declarations below.
    [[nodiscard]] fs::path home() const { return dir.path(); }
    [[nodiscard]] fs::path drive_root() const { return drive; }
    [[nodiscard]] lib::AppState& app_state() const { return *state; }
    std::string synced_file(const std::string& name) {
        return remote_file(name, "content", "Contacts/Ann Lee/" + name);
    }

    using CommandsTest::ann;
    using CommandsTest::entries;
    using CommandsTest::read;
    using CommandsTest::server;

protected:
    void SetUp() override {
        utils::set_default_secret_backend(std::make_shared<utils::MemorySecretBackend>());
        CommandsTest::SetUp();
        // The scheduler, watcher and caller take the engine, database and state that the base
        // SetUp creates, so they can't be moved above it.
        state->scheduler = std::make_shared<sync::SyncScheduler>(state->sync_engine, 5);
        state->app_data_dir = dir.path() / "data";
        state->drive_watcher = std::make_shared<sync::DriveWatcher>(drive, db);
        caller = std::make_unique<CommandCaller>(state, app);
    }
    void TearDown() override {
        CommandsTest::TearDown();
        utils::set_default_secret_backend(nullptr);
    }

    // Shared by both threads; call() keeps its answer and CommandCall in locals, so the table, the
    // state and the app handle are what the two calls have in common.
    std::unique_ptr<CommandCaller> caller;
};

struct Case {
    const char* command;
    // Prepares the state and gives the call's arguments.
    std::function<json(CalledTwice&)> arrange;
    // Checks that the change was made once, given both answers.
    std::function<void(CalledTwice&, const Twice&)> made_once;
};

// Test listings show the case by its command.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.command;
}

// CalledTwice already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class EachCommand : public CalledTwice, public ::testing::WithParamInterface<Case> {};

// Rows that expect 2 successes require the repeated call to be answered with a value as well. Rows
// that accept 1 let the other call fail, and judge by the state left behind.
const Case kCases[] = {
    {"resolve_conflict",
     [](CalledTwice& f) {
         seed_conflict(f.app_state(), f.drive_root());
         return json{{"fileId", "f1"}, {"resolution", "keep_both"}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_GE(answers.successes(), 1);
         // A copy kept by each call under its own name would make this 2.
         std::size_t copies = 0;
         for (const auto& entry : fs::directory_iterator(f.drive_root() / "General")) {
             copies += entry.path().filename().string().starts_with("report (conflict ") ? 1 : 0;
         }
         EXPECT_EQ(copies, 1u);
     }},
    {"print_upload_file",
     [](CalledTwice& f) {
         const auto folder = f.home() / "Print";
         EXPECT_TRUE(f.app_state().db->set_setting("print_folder_path", folder.string()));
         const auto pdf = f.write(folder / "Invoice.pdf", "%PDF-1.4");
         return json{{"request", {{"filePath", pdf.string()}, {"fileName", "Invoice.pdf"}}}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_EQ(answers.successes(), 2);
         // The values are JSON texts, so the page must get the identical result from both calls
         // although one upload was requested.
         EXPECT_EQ(answers.first.value, answers.second.value);
         EXPECT_EQ(f.requests("POST", "/files/upload-url$"), 1u);
     }},
    {"print_dismiss_file",
     [](CalledTwice& f) {
         const auto folder = f.home() / "Print";
         EXPECT_TRUE(f.app_state().db->set_setting("print_folder_path", folder.string()));
         EXPECT_TRUE(f.app_state().db->set_setting("print_delete_after_upload", "true"));
         return json{{"path", f.write(folder / "Invoice.pdf", "%PDF-1.4").string()}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_GE(answers.successes(), 1);
         for (const auto* answer : {&answers.first, &answers.second}) {
             if (answer->error) {
                 EXPECT_TRUE(answer->error->starts_with("Refused: ")) << *answer->error;
             }
         }
         EXPECT_FALSE(fs::exists(f.home() / "Print" / "Invoice.pdf"));
     }},
    {"set_print_folder",
     [](CalledTwice& f) {
         return json{{"path", (f.home() / "Chosen" / "Print").string()}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_EQ(answers.successes(), 2);
         EXPECT_EQ(f.app_state().db->get_setting("print_folder_path").value(),
                   (f.home() / "Chosen" / "Print").string());
         EXPECT_TRUE(fs::is_directory(f.home() / "Chosen" / "Print"));
     }},
    {"bulk_execute_upload",
     [](CalledTwice& f) {
         const auto chosen = f.home() / "Clients";
         f.write(chosen / "Ann Lee" / "a.pdf", "a");
         f.write(chosen / "Ann Lee" / "b.pdf", "b");
         EXPECT_TRUE(f.once("bulk_scan_directory", {{"path", chosen.string()}}).value);
         return json{{"request",
                      {{"assignments",
                        {{{"folderName", "Ann Lee"},
                          {"folderPath", (chosen / "Ann Lee").string()},
                          {"contactId", f.ann},
                          {"skip", false}}}},
                       {"rootFiles", json::array()},
                       {"uploadRootFiles", false}}}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_GE(answers.successes(), 1);
         EXPECT_EQ(f.server.folders().size(), 1u);
         // a.pdf and b.pdf need one upload URL each; a full second run would make it 4.
         EXPECT_EQ(f.requests("POST", "/files/upload-url$"), 2u);
     }},
    {"set_drive_folder",
     [](CalledTwice& f) {
         f.write(f.drive_root() / "General" / "memo.txt", "memo");
         return json{{"path", (f.home() / "Moved" / "Drive").string()}};
     },
     [](CalledTwice& f, const Twice& answers) {
         const auto target = f.home() / "Moved" / "Drive";
         EXPECT_GE(answers.successes(), 1);
         EXPECT_EQ(f.read(target / "General" / "memo.txt"), "memo");
         EXPECT_EQ(f.app_state().db->get_setting("drive_folder_path").value(), target.string());
         EXPECT_FALSE(fs::exists(f.drive_root()));
     }},
    {"update_setting",
     [](CalledTwice&) {
         return json{{"key", "sync_interval_seconds"}, {"value", "30"}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_EQ(answers.successes(), 2);
         EXPECT_EQ(f.app_state().db->get_setting("sync_interval_seconds").value(), "30");
     }},
    {"lock_file",
     [](CalledTwice& f) {
         return json{{"fileId", f.synced_file("report.pdf")}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_GE(answers.successes(), 1);
         EXPECT_EQ(f.server.locks().size(), 1u);
         // The server's lock and the client's renewal task are counted apart, because a second
         // task could be registered while the server still holds one lock.
         EXPECT_EQ(f.entries(f.app_state().lock_keepalives), 1u);
     }},
    {"unlock_file",
     [](CalledTwice& f) {
         const auto id = f.synced_file("report.pdf");
         // Locking through the command also registers the keepalive, which gives the unlock an
         // entry to remove; with a lock seeded on the server alone, the check for 0 entries would
         // prove nothing.
         EXPECT_TRUE(f.once("lock_file", {{"fileId", id}}).value);
         return json{{"fileId", id}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_GE(answers.successes(), 1);
         EXPECT_TRUE(f.server.locks().empty());
         EXPECT_EQ(f.entries(f.app_state().lock_keepalives), 0u);
     }},
    {"pin_file",
     [](CalledTwice& f) {
         return json{{"fileId", f.synced_file("report.pdf")}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_EQ(answers.successes(), 2);
         // The seeded row has no local file yet, so pinning has to download it; two GETs would
         // mean both calls fetched it.
         EXPECT_EQ(f.requests("GET", "/download$"), 1u);
         EXPECT_EQ(f.read(f.drive_root() / "Contacts" / "Ann Lee" / "report.pdf"), "content");
     }},
    {"unpin_file",
     [](CalledTwice& f) {
         const auto id = f.synced_file("report.pdf");
         EXPECT_TRUE(f.app_state().db->add_pinned_file(id));
         return json{{"fileId", id}};
     },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_EQ(answers.successes(), 2);
         EXPECT_TRUE(f.app_state().db->list_pinned_file_ids().value().empty());
     }},
    {"signout", [](CalledTwice&) { return json::object(); },
     [](CalledTwice& f, const Twice& answers) {
         EXPECT_EQ(answers.successes(), 2);
         // Requests the server turned down are left out: statuses 200 and 401 give 1, while two
         // accepted sign-outs give 2 and fail.
         std::size_t ended = 0;
         for (const auto& request : f.server.requests("POST", "/auth/signout$")) {
             ended += request.status == 200 ? 1 : 0;
         }
         EXPECT_EQ(ended, 1u);
     }},
};

TEST_P(EachCommand, TwoCallsInOneInstantMakeTheChangeOnce) {
    const auto& c = GetParam();
    const auto args = c.arrange(*this);
    // Clearing comes after arrange, so requests made while preparing don't enter the counts that
    // made_once checks.
    server.clear_requests();
    const auto answers = twice(c.command, args);
    c.made_once(*this, answers);
}

// The command becomes part of the test name, so it must be unique in the table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(StateChangingCommands, EachCommand, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.command); });

} // namespace
} // namespace vantel::commands::testing
