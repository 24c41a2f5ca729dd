#include "sync/push/transfer_pool.hpp"
#include "sync/sync_harness.hpp"

// The downloads of a cycle run a few at a time against a service that answers each request
// after a real round trip.
namespace vantel::sync::harness {
namespace {

// The storage GET of a file's content (the API's own routes end otherwise).
constexpr const char* kStorageGet = "files/[^/]+/v[0-9]+$";

class ParallelDownloads : public SyncHarness {
public:
    // `count` new service files, spread over a few folders of Ann's and loose in General.
    std::vector<std::string> add_files(int count) {
        std::vector<std::string> folders;
        for (const char* name : {"Tax", "Letters", "Deeds"}) {
            folders.push_back(server.add_folder({name, {std::nullopt, ann}}));
        }
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            standin::Placement placement;
            if (i % 4 != 3) {
                placement.folder_id = folders[static_cast<std::size_t>(i % 4)];
            }
            ids.push_back(remote_add("file" + std::to_string(i) + ".pdf",
                                     "content of file " + std::to_string(i), placement));
        }
        return ids;
    }

    bool downloaded(const std::string& id) {
        const auto row = row_of(id);
        if (!row || !row->local_path || !row->is_downloaded) {
            return false;
        }
        const auto file = server.file(id);
        return file && fs::exists(drive / *row->local_path) &&
               read(drive / *row->local_path) == file->content;
    }
};

// While the service holds every storage answer, the cycle has exactly the bound of downloads
// waiting on it and starts no other.
TEST_F(ParallelDownloads, AsManyDownloadsAsTheBoundWaitAtOnce) {
    const auto ids = add_files(20);
    standin::Fault hold;
    hold.method = "GET";
    hold.path_pattern = kStorageGet;
    hold.delay = 60s;
    const auto held = server.add_fault(hold);
    std::expected<SyncSummary, SyncError> run = SyncSummary{};
    std::thread cycle([&run, running = engine] { run = running->run_sync(); });
    EXPECT_TRUE(server.wait_for_requests("GET", kStorageGet, kTransfersInFlight, 20s));
    std::this_thread::sleep_for(300ms); // time for a download beyond the bound to show
    EXPECT_EQ(server.requests("GET", kStorageGet).size(), kTransfersInFlight);
    EXPECT_EQ(server.requests("GET", "/download$").size(), kTransfersInFlight);
    server.remove_fault(held);
    cycle.join();
    ASSERT_TRUE(run) << run.error().to_string();
    for (const auto& id : ids) {
        EXPECT_TRUE(downloaded(id)) << id;
    }
    settle();
    check_invariants();
}

TEST_F(ParallelDownloads, DownloadsOverlapWithinTheBound) {
    const auto ids = add_files(40);
    server.set_latency(20ms);
    server.reset_peak_requests_in_flight();
    ASSERT_TRUE(sync());
    const auto peak = server.peak_requests_in_flight();
    EXPECT_GE(peak, 2U);
    EXPECT_LE(peak, kTransfersInFlight);
    for (const auto& id : ids) {
        EXPECT_TRUE(downloaded(id)) << id;
    }
    EXPECT_EQ(server.requests("GET", "/download$").size(), ids.size()); // one each
    check_invariants();
}

TEST_F(ParallelDownloads, AFailedDownloadLeavesTheOthersAndIsFetchedByALaterCycle) {
    const auto ids = add_files(12);
    const std::string& failing = ids[5];
    standin::Fault fault;
    fault.method = "GET";
    fault.path_pattern = "files/" + failing + "/v[0-9]+$"; // its storage GET only
    fault.status = 500;
    const auto broken = server.add_fault(fault);
    ASSERT_TRUE(sync());
    for (const auto& id : ids) {
        EXPECT_EQ(downloaded(id), id != failing) << id;
    }
    server.remove_fault(broken);
    converge();
    EXPECT_TRUE(downloaded(failing));
    check_invariants();
}

// The first downloads reach the service together and meet the expired token together: one
// refresh serves them all, and every file comes down.
TEST_F(ParallelDownloads, DownloadsMeetingAnExpiredTokenShareOneRefresh) {
    const auto session = server.issue_tokens(me);
    api->set_access_token(session.access_token);
    api->set_refresh_token(session.refresh_token);
    const auto ids = add_files(16);
    server.set_latency(20ms);
    standin::Fault hold;
    hold.method = "GET";
    hold.path_pattern = "/download$";
    hold.delay = 60s;
    hold.times = static_cast<int>(kTransfersInFlight);
    const auto held = server.add_fault(hold);
    std::expected<SyncSummary, SyncError> run = SyncSummary{};
    std::thread cycle([&run, running = engine] { run = running->run_sync(); });
    const bool reached = server.wait_for_requests("GET", "/download$", kTransfersInFlight, 20s);
    EXPECT_TRUE(reached) << "the downloads never overlapped";
    server.expire_all_access_tokens();
    server.remove_fault(held);
    cycle.join();
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(server.requests("POST", "/auth/refresh$").size(), 1U);
    for (const auto& id : ids) {
        EXPECT_TRUE(downloaded(id)) << id;
    }
    settle();
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
