#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <httplib.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "commands/auth_commands.hpp"
#include "database/connection.hpp"
#include "fixtures/inside_folder.hpp"
#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/tray.hpp"
#include "services/api_client.hpp"
#include "standin/standin_server.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/engine/offline_manager.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "sync/local/local_watcher.hpp"
#include "unit/lib/log_capture.hpp"
#include "utils/keyring.hpp"

// The session commands against the in-process stand-in: a whole AppState (real store, engine,
// scheduler, watcher) on a temp Drive, the keychain in memory so that its failures can be
// scripted, and the tray recorded.
namespace vantel::commands::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The condition is tried before the clock, so it runs at least once and once more after the last
// sleep. The limit is not exact: a slow condition can overrun it.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A file that cannot be opened reads as an empty string, so compare with expected content rather
// than with "".
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first entry named `name` below `root`.
inline std::optional<fs::path> find_named(const fs::path& root, const std::string& name) {
    // With the error code, a missing root or a folder that disappears during the walk ends the
    // search without a match instead of throwing. Tests poll this while a sync is changing the
    // tree.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == name) {
            return it->path();
        }
    }
    return std::nullopt;
}

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // out before the caller goes on. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

// Tests may assign user and app. The new user counts from the next sign_in, the new app for the
// client and engine only after the next start_process.
class SessionFixture : public ::testing::Test {
protected:
    // The server starts before start_process, which builds the client from its base URL. The
    // secret backend and the tray mark are set outside the fixture object, so TearDown has to undo
    // both.
    void SetUp() override {
        user = server.add_user("ann@firm.test", "Ann Example");
        jane = server.add_person("Jane", "Doe");
        ASSERT_TRUE(server.start());
        utils::set_default_secret_backend(keychain);
        lib::mark_tray_created(true);
        start_process();
    }

    // The process stops first, while the server and keychain it may still be using are in place.
    void TearDown() override {
        stop_process();
        lib::mark_tray_created(false);
        utils::set_default_secret_backend(nullptr);
        server.stop();
        for (const auto& root : {"Contacts", "Companies"}) {
            // A folder that is still flagged immutable could not be deleted along with the temp
            // folder.
            sync::clear_immutable_flag(drive() / root);
        }
    }

    fs::path drive() const { return dir.path() / "Vantel Drive"; }
    fs::path data_dir() const { return dir.path() / "data"; }

    // One run of the application on the same store and keychain.
    void start_process() {
        auto opened = database::open_database(dir.path() / "vantel.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        auto db = *opened;
        ASSERT_TRUE(db->seed_default_settings());
        ASSERT_TRUE(db->set_setting("drive_folder_path", drive().string()));
        // Guards the developer's own files: sign-out deletes folders below the Drive, so the test
        // stops here unless the stored path resolves inside the temp folder.
        ASSERT_TRUE(vantel::testing::resolves_inside(dir.path(), db->resolve_drive_folder()));
        state = std::make_shared<lib::AppState>();
        state->db = db;
        state->app_data_dir = data_dir();
        state->api_client = std::make_shared<services::ApiClient>(
            platform::InstallationSettings{server.api_base_url(), server.desktop_secret()},
            keychain);
        state->api_client->set_app_handle(app);
        state->offline_manager =
            std::make_shared<sync::OfflineManager>((dir.path() / "offline").string(), db);
        state->sync_engine = std::make_shared<sync::SyncEngine>(
            state->api_client, db, drive().string(), state->offline_manager);
        state->sync_engine->set_app_handle(app);
        state->scheduler = std::make_shared<sync::SyncScheduler>(state->sync_engine, 3600);
        // The scheduler and the watcher are only created here; a sign-in or a resumed session
        // starts them.
        state->drive_watcher = std::make_shared<sync::DriveWatcher>(drive().string(), db);
    }

    // May be called twice: after a test has stopped the process itself, TearDown finds no state
    // and returns.
    void stop_process() {
        if (!state) {
            return;
        }
        // The watcher and scheduler stop before the wait, so that no new timed cycle begins while
        // the last one is finishing.
        sync::stop_watching(*state->drive_watcher);
        state->scheduler->stop_scheduler();
        // The first sync of a sign-in runs on the executor; it ends before the store goes.
        EXPECT_TRUE(eventually([&] { return !state->sync_engine->is_running(); }));
        state.reset();
    }

    // An unknown name fails the test but still returns an error result, so the caller gets a value
    // it can check.
    CommandResult run(std::string_view name, const json& args = json::object()) {
        for (auto& row : auth_commands()) {
            if (row.name == name) {
                return row.run(CommandContext{name, app, state}, args);
            }
        }
        ADD_FAILURE() << "no row " << name;
        return std::unexpected(std::string("no row"));
    }

    // The browser part of a sign-in: the stand-in's web page answers with the callback URL.
    lib::PendingAuthCallback browser_sign_in(const std::string& challenge, const std::string& st) {
        // This client does not follow redirects unless told to, so the 302 and its Location
        // header, which holds the callback, can be read here.
        httplib::Client web("127.0.0.1", server.web_port());
        // Both values go into the query unescaped, which works because they use only letters,
        // digits, "-" and "_".
        auto page = web.Get("/desktop-auth?code_challenge=" + challenge + "&state=" + st);
        EXPECT_TRUE(page && page->status == 302);
        auto pair = lib::parse_auth_callback(page->get_header_value("Location"));
        EXPECT_TRUE(pair);
        return pair.value_or(lib::PendingAuthCallback{});
    }

    // A whole sign-in with a code issued for the user; waits for the first sync.
    void sign_in() {
        // Skips the web page: the code is issued directly for the challenge, and the exchange then
        // has to present the matching verifier.
        const auto pkce = generate_pkce();
        const auto code = server.issue_auth_code(user, pkce.code_challenge);
        auto answer =
            run("exchange_code",
                {{"request",
                  {{"code", code}, {"code_verifier", pkce.code_verifier}, {"state", pkce.state}}}});
        ASSERT_TRUE(answer && (*answer)["success"] == true) << (answer ? answer->dump() : "");
        // An idle engine alone proves nothing, since it is also idle before the first cycle
        // begins; the snapshot request shows that one did.
        ASSERT_TRUE(eventually([&] {
            return server.requests("GET", "/sync/snapshot").size() >= 1 &&
                   !state->sync_engine->is_running();
        }));
    }

    std::int64_t rows(const std::string& table) {
        return state->db
            ->with_connection([&](database::Connection& c) {
                // The table name is joined into the SQL as it stands, so pass only fixed names.
                return database::query_int64(c, "SELECT COUNT(*) FROM " + table);
            })
            .value_or(-1);
    }

    ::vantel::testing::TempDir dir;
    standin::StandinServer server;
    std::shared_ptr<utils::MemorySecretBackend> keychain =
        std::make_shared<utils::MemorySecretBackend>();
    std::shared_ptr<framework::RecordingAppHandle> app =
        std::make_shared<framework::RecordingAppHandle>();
    // Null between stop_process and the next start_process.
    std::shared_ptr<lib::AppState> state;
    ::vantel::testing::LogCapture logs;
    // Ids given out by the server in SetUp. sign_in uses whichever id is in user, so assigning
    // another one switches the account.
    std::string user;
    std::string jane;
};

} // namespace vantel::commands::testing
