/*
 * Stands up what a command needs to run against a local server, then gives tests the means to seed
 * files, run commands by name and look at the results. SetUp builds in order of dependence: the
 * server, the client that talks to it, the Drive folder and database, and last the engine and
 * AppState, which share the same client and database. The renewal period, monitor timings and file
 * launcher live outside the fixture, so TearDown resets them for the next test.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "commands/command_group.hpp"
#include "commands/file_commands.hpp"
#include "commands/lock_commands.hpp"
#include "database/connection.hpp"
#include "fixtures/inside_folder.hpp"
#include "framework/recording_app_handle.hpp"
#include "integration/database/store_fixture.hpp"
#include "lib/app_state.hpp"
#include "lib/file_monitor.hpp"
#include "services/api_client.hpp"
#include "standin/standin_server.hpp"
#include "sync/engine/sync_engine.hpp"

namespace vantel::commands::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A signed-in client against a started stand-in, a real store whose Drive folder setting names
// a temp folder, the sync engine on it, and the AppState the commands receive. Renewals come
// every 150 ms and the file monitor checks every 100 ms.
class CommandsTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown still runs,
    // so it must not rely on members that may still be null.
    void SetUp() override {
        set_keepalive_period(150ms);
        services::set_file_monitor_timings({100ms, 100ms});
        ann = server.add_person("Ann", "Lee");
        me = server.add_user("me@firm.test");
        ASSERT_TRUE(server.start());
        api = std::make_shared<services::ApiClient>(
            platform::InstallationSettings{server.api_base_url(), server.desktop_secret()},
            std::make_shared<utils::MemorySecretBackend>());
        api->set_access_token(server.issue_tokens(me).access_token);
        drive = (dir.path() / "Drive").string();
        fs::create_directories(drive);
        auto opened = database::open_database(dir.path() / "vantel.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        db = *opened;
        ASSERT_TRUE(db->set_setting("drive_folder_path", drive));
        // Checked before the engine is built: if the setting resolved to a folder outside the temp
        // directory, the tests could touch files that are not theirs.
        ASSERT_TRUE(vantel::testing::resolves_inside(dir.path(), db->resolve_drive_folder()));
        state = std::make_shared<lib::AppState>();
        state->db = db;
        state->api_client = api;
        state->sync_engine = std::make_shared<sync::SyncEngine>(api, db, drive, nullptr);
    }

    void TearDown() override {
        set_file_launcher({});
        set_keepalive_period(std::chrono::minutes(5));
        services::set_file_monitor_timings({});
    }

    static standin::Fault fault(std::string method, std::string pattern, int status) {
        standin::Fault f;
        f.method = std::move(method);
        f.path_pattern = std::move(pattern);
        f.status = status;
        return f;
    }

    // A file on the service with `content` and its synced, not yet downloaded row.
    std::string remote_file(const std::string& name, const std::string& content,
                            const std::string& local_path) {
        standin::FileSeed seed;
        seed.name = name;
        seed.placement.contact_id = ann;
        seed.content = content;
        // The row takes the id that add_file returns, so the server and the store speak of the
        // same file. Nothing is written to the Drive folder.
        const std::string id = server.add_file(seed);
        database::SyncStateRecord row;
        row.id = id;
        row.type = "file";
        row.name = name;
        row.local_path = local_path;
        row.visibility = "internal";
        row.sync_status = "synced";
        EXPECT_TRUE(db->upsert_sync_state(row));
        return id;
    }

    // Searches the lock and file commands alone and runs the match directly, without the command
    // table. Another name fails the test and returns an error, so the caller still gets a result.
    CommandResult run(std::string_view name, json args = json::object()) {
        auto rows = lock_commands();
        for (auto& row : file_commands()) {
            rows.push_back(std::move(row));
        }
        for (const auto& row : rows) {
            if (row.name == name) {
                return row.run(CommandContext{name, app, state}, CommandPayload(std::move(args)));
            }
        }
        ADD_FAILURE() << "no command " << name;
        return std::unexpected(std::string("no command"));
    }

    database::SyncStateRecord row(const std::string& id) {
        auto found = db->get_sync_state(id);
        EXPECT_TRUE(found && *found);
        // The lookup gives a result around an optional, so both layers are tested before the
        // double dereference; a missing row fails the test and yields an empty record.
        return found && *found ? **found : database::SyncStateRecord{};
    }

    // A file that can't be opened reads as an empty string, the same as an empty file.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::size_t entries(const lib::TaskRegistry& registry) {
        std::lock_guard lock(registry->mutex);
        return registry->value.size();
    }

    // Waits for a condition checked every 20 ms; false after `limit`, which leaves room for a
    // machine busy with other tests (no caller waits for something not to happen).
    template <class Pred> static bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        // One last check after the deadline, so a condition that came true during the final sleep
        // still counts, and a limit of zero still tests once.
        return pred();
    }

    // Members are destroyed in reverse order, so server and dir, declared first, outlive the
    // fixture's own hold on the client, database and state.
    standin::StandinServer server;
    database::testing::TempDir dir;
    std::string ann;
    std::string me;
    std::string drive;
    std::shared_ptr<services::ApiClient> api;
    std::shared_ptr<database::Database> db;
    std::shared_ptr<lib::AppState> state;
    std::shared_ptr<framework::RecordingAppHandle> app =
        std::make_shared<framework::RecordingAppHandle>();
};

} // namespace vantel::commands::testing
