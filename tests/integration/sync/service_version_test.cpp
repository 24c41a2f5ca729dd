#include "integration/sync/push_fixture.hpp"

#include <thread>

#include "sync/push/service_version.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync::testing {
namespace {

using namespace std::chrono_literals;

// A row of General/memo.pdf that knows the service's current version of it.
class ServiceVersionTest : public PushTest {
protected:
    void SetUp() override {
        PushTest::SetUp();
        id = server.add_file({"memo.pdf", {}, "v1"});
        auto all =
            api->get_changes_page(services::paths::changes_since("2000-01-01T00:00:00.000Z"));
        ASSERT_TRUE(all);
        ASSERT_EQ(all->files.size(), 1u);
        row.id = id;
        row.type = "file";
        row.name = "memo.pdf";
        row.local_path = "General/memo.pdf";
        row.remote_updated_at = all->files[0].updated_at;
        std::this_thread::sleep_for(5ms); // the pull's time comes after the version's
        pulled_at = utils::format_utc_millis(server.now());
    }

    std::string id;
    database::SyncStateRecord row;
    std::string pulled_at;
};

struct VersionCase {
    const char* name;
    void (*after_pull)(standin::StandinServer&, const std::string& id);
    ServiceVersion expected;
};
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceVersions : public ServiceVersionTest,
                        public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ServiceVersions, AreToldFromTheChangeFeedSinceThePull) {
    GetParam().after_pull(server, id);
    auto version = service_version(*api, row, pulled_at);
    ASSERT_TRUE(version) << version.error().to_string();
    EXPECT_EQ(*version, GetParam().expected);
    const auto asked = server.requests("GET", "/sync/changes$");
    ASSERT_FALSE(asked.empty());
    std::string target = asked.back().target; // the query as sent, its colons escaped
    for (auto at = target.find("%3A"); at != std::string::npos; at = target.find("%3A")) {
        target.replace(at, 3, ":");
    }
    EXPECT_NE(target.find("since=" + pulled_at), std::string::npos) << target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceVersions,
    ::testing::Values(
        VersionCase{"Unchanged", [](standin::StandinServer&, const std::string&) {},
                    ServiceVersion::Seen},
        VersionCase{"AnotherFileChanged",
                    [](standin::StandinServer& s, const std::string&) {
                        s.add_file({"other.pdf", {}, "x"});
                    },
                    ServiceVersion::Seen},
        VersionCase{"Edited",
                    [](standin::StandinServer& s, const std::string& id) {
                        s.update_file_content(id, "v2");
                    },
                    ServiceVersion::MovedOn},
        VersionCase{"Renamed",
                    [](standin::StandinServer& s, const std::string& id) {
                        s.rename_file(id, "memo2.pdf");
                    },
                    ServiceVersion::MovedOn},
        VersionCase{"Deleted",
                    [](standin::StandinServer& s, const std::string& id) { s.delete_file(id); },
                    ServiceVersion::MovedOn},
        VersionCase{"ResetAsked",
                    [](standin::StandinServer& s, const std::string&) { s.require_reset(); },
                    ServiceVersion::MovedOn}),
    [](const auto& info) { return std::string(info.param.name); });

// A feed that fails is tried again later, whatever the status: the edit is never given up
// because the question could not be asked.
TEST_F(ServiceVersionTest, AFailedQuestionIsRetriedNeverGivenUp) {
    for (const int status : {400, 503}) {
        server.clear_faults();
        server.add_fault(fault("GET", "/sync/changes$", status));
        auto version = service_version(*api, row, pulled_at);
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().kind, SyncError::Kind::Network) << status;
    }
}

// Without the pull's time the row's own time is the start; with neither nothing is asked.
TEST_F(ServiceVersionTest, WithoutThePullsTimeTheRowsTimeIsTheStart) {
    server.update_file_content(id, "v2");
    auto version = service_version(*api, row, std::nullopt);
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, ServiceVersion::MovedOn);

    server.clear_requests();
    row.remote_updated_at.reset();
    version = service_version(*api, row, std::nullopt);
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, ServiceVersion::Seen);
    EXPECT_TRUE(server.requests("GET", "/sync/changes$").empty());
}

// The check before an upload's confirmation reads the row anew: moved on is a Conflict that
// names the file; a file without a row is let through.
TEST_F(ServiceVersionTest, TheCheckBeforeOverwritingReadsTheRowAnew) {
    ASSERT_TRUE(db->upsert_sync_state(row));
    EXPECT_TRUE(check_before_overwrite(*db, *api, id, pulled_at));
    server.update_file_content(id, "v2");
    const auto refused = check_before_overwrite(*db, *api, id, pulled_at);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SyncError::Kind::Conflict);
    EXPECT_NE(refused.error().detail.find(id), std::string::npos);
    EXPECT_TRUE(check_before_overwrite(*db, *api, "no-such-row", pulled_at));
}

} // namespace
} // namespace vantel::sync::testing
