#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "database/connection.hpp"
#include "integration/database/store_fixture.hpp"
#include "services/api_client.hpp"
#include "standin/standin_server.hpp"
#include "sync/push/change_queue_processor.hpp"
#include "unit/sync/manual_clock.hpp"

namespace vantel::sync::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// A fault of the stand-in: `times` matching calls answered with `status` (0: every later call),
// with `body` or the service's error envelope.
inline standin::Fault fault(std::string method, std::string pattern, int status, int times = 0,
                            std::string body = {}) {
    standin::Fault f;
    f.method = std::move(method);
    f.path_pattern = std::move(pattern);
    f.status = status;
    f.times = times;
    f.body = std::move(body);
    // Returned by value, so a test can narrow it further in the same expression, as with
    // .nth_call(7).
    return f;
}

// A started stand-in with a signed-in client, a real store and a Drive folder in which the
// contact "Ann Lee" has her folder "Contacts/Ann Lee" (known to the store as a category row).
class PushTest : public ::testing::Test {
protected:
    void SetUp() override {
        ann = server.add_person("Ann", "Lee");
        acme = server.add_company("Acme");
        ASSERT_TRUE(server.start());
        api.emplace(platform::InstallationSettings{server.api_base_url(), server.desktop_secret()},
                    std::make_shared<utils::MemorySecretBackend>());
        api->set_access_token(server.issue_tokens(server.add_user("me@firm.test")).access_token);
        drive = dir.path() / "Drive";
        fs::create_directories(drive / "Contacts" / "Ann Lee");
        fs::create_directories(drive / "Companies" / "Acme");
        fs::create_directories(drive / "General");
        // The database lies beside the Drive folder, not in it, so it is never among the files to
        // be synced.
        auto opened = database::open_database(dir.path() / "vantel.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        db = *opened;
        owner_row("cat-ann", "Contacts/Ann Lee", ann, std::nullopt);
        owner_row("cat-acme", "Companies/Acme", std::nullopt, acme);
    }

    // A category row ties a path to its owner. The callers set either the contact or the company
    // and leave the other empty.
    void owner_row(const std::string& id, const std::string& path,
                   std::optional<std::string> contact, std::optional<std::string> company) {
        database::SyncStateRecord row;
        row.id = id;
        row.type = "category";
        row.contact_id = std::move(contact);
        row.company_id = std::move(company);
        row.name = fs::path(path).filename().string();
        row.local_path = path;
        ASSERT_TRUE(db->upsert_sync_state(row));
    }

    // A file in the Drive (folders created as needed); returns its full path.
    std::string write(const std::string& relative, const std::string& bytes) {
        const auto path = drive / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the path is returned and queued.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // The entity id stays empty for a new file, which the service does not know yet. A failed
    // insert is reported without ending the test and gives -1.
    std::int64_t queue(std::string_view operation, std::optional<std::string> entity_id,
                       std::optional<std::string> local_path,
                       std::optional<std::string> payload = std::nullopt,
                       std::string_view entity_type = "file") {
        auto id = db->queue_local_change(operation, entity_type, entity_id, local_path, payload);
        EXPECT_TRUE(id) << id.error().to_string();
        return id.value_or(-1);
    }

    // Selects by id whatever the status is, so a test can still look at a row after it was
    // completed.
    database::ChangeQueueEntry row(std::int64_t id) {
        auto rows = db->with_connection([&](database::Connection& c) {
            return database::query_all(c,
                                       std::string("SELECT ") +
                                           std::string(database::kChangeQueueColumns) +
                                           " FROM change_queue WHERE id = ?1",
                                       database::map_change_queue_row, id);
        });
        EXPECT_TRUE(rows && rows->size() == 1);
        // An empty entry stands in when the row is missing, as the check above reports the failure
        // but does not stop the test.
        return rows && rows->size() == 1 ? rows->front() : database::ChangeQueueEntry{};
    }

    std::optional<database::SyncStateRecord> state(const std::string& id) {
        // A failed read and an unknown id both come back as no row.
        return db->get_sync_state(id).value_or(std::nullopt);
    }

    // Runs one pass and returns how many changes it completed: with 20 queued and one upload
    // failing it gives 19, and the next call gives 1.
    std::uint32_t push() {
        const PushContext context{*db, *api, [this] { return drive.string(); }, {}, clock};
        auto pushed = process_change_queue(context);
        EXPECT_TRUE(pushed) << pushed.error().to_string();
        return pushed.value_or(0);
    }

    std::size_t api_requests(std::string_view method, std::string_view pattern) const {
        return server.requests(method, pattern).size();
    }

    // Members are destroyed in reverse order, so the client goes before the server it talks to,
    // and the fixture's hold on the database goes before the temporary folder.
    standin::StandinServer server;
    // The wall clock of the retry pauses.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Optional because it can only be built once the server has started.
    std::optional<services::ApiClient> api;
    database::testing::TempDir dir;
    fs::path drive;
    std::shared_ptr<database::Database> db;
    std::string ann;
    std::string acme;
};

} // namespace vantel::sync::testing
