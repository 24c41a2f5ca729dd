#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "database/change_queue.hpp"
#include "integration/commands/commands_fixture.hpp"
#include "lib/task_registry.hpp"
#include "sync/drive/download_parts.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/engine/auto_download_step.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::commands::testing {
namespace {

// Downloads of one file from the commands and the cycle, against a stand-in whose storage
// answers slowly enough for two of them to overlap.
class DownloadsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        set_file_launcher(
            [](const std::string&) -> std::expected<void, std::string> { return {}; });
    }

    enum class Way { Open, Pin, Download, Cycle };

    static const char* name_of(Way way) {
        switch (way) {
        case Way::Open:
            return "open_file";
        case Way::Pin:
            return "pin_file";
        case Way::Download:
            return "download_file";
        case Way::Cycle:
            return "cycle";
        }
        return "";
    }

    // The failure's text, or "" when the download went through.
    std::string start(Way way, const std::string& id) {
        if (way == Way::Cycle) {
            (void)sync::download_missing_files(*state->sync_engine);
            return {};
        }
        auto answer = run(name_of(way), {{"fileId", id}});
        return answer ? std::string() : answer.error();
    }

    std::int64_t download_activity(const std::string& id) {
        return db
            ->with_connection([&](database::Connection& c) {
                return database::query_int64(
                    c,
                    "SELECT COUNT(*) FROM change_queue WHERE entity_id = ?1 AND operation = "
                    "'download' AND status = 'completed'",
                    id);
            })
            .value_or(-1);
    }

    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    void slow_storage(std::chrono::milliseconds delay) {
        standin::Fault slow;
        slow.method = "GET";
        slow.path_pattern = "^/storage/";
        slow.delay = delay;
        server.add_fault(slow);
    }
};

// Two downloads of one file at once, in every pairing of the four ways in: the second waits for
// the first and takes its result. One fetch, the service's content at the file's own path, the
// row downloaded and synced, one activity row, and nothing else left in the folder.
TEST_F(DownloadsTest, TwoDownloadsOfOneFileShareOneFetch) {
    slow_storage(400ms);
    const std::pair<Way, Way> pairs[] = {
        {Way::Open, Way::Pin},   {Way::Download, Way::Download}, {Way::Download, Way::Cycle},
        {Way::Cycle, Way::Open}, {Way::Pin, Way::Cycle},         {Way::Cycle, Way::Download},
    };
    int n = 0;
    for (const auto& [first, second] : pairs) {
        const std::string label = std::string(name_of(first)) + " + " + name_of(second);
        const std::string name = "report-" + std::to_string(n) + ".pdf";
        const std::string folder = "Contacts/Ann Lee/" + std::to_string(n++);
        const std::string content = "%PDF service version of " + name;
        const auto id = remote_file(name, content, folder + "/" + name);
        const auto fetches = server.requests("GET", "^/storage/").size();

        auto one = std::async(std::launch::async, [&, way = first] { return start(way, id); });
        ASSERT_TRUE(server.wait_for_requests("GET", "^/storage/", fetches + 1, 5s)) << label;
        auto two = std::async(std::launch::async, [&, way = second] { return start(way, id); });
        EXPECT_EQ(one.get(), "") << label;
        EXPECT_EQ(two.get(), "") << label;

        EXPECT_EQ(server.requests("GET", "^/storage/").size(), fetches + 1) << label;
        EXPECT_EQ(read(fs::path(drive) / folder / name), content) << label;
        EXPECT_EQ(names_in(fs::path(drive) / folder), std::vector<std::string>{name}) << label;
        const auto stored = row(id);
        EXPECT_TRUE(stored.is_downloaded) << label;
        EXPECT_EQ(stored.sync_status, "synced") << label;
        EXPECT_EQ(download_activity(id), 1) << label;
        lib::cancel_all_tasks(state->file_monitors);
        lib::cancel_all_tasks(state->lock_keepalives);
    }
}

// A service name as long as the file system allows still downloads: the temporary file's name
// does not grow with it.
TEST_F(DownloadsTest, ALongNameDownloads) {
    const std::string name = std::string(246, 'n') + ".pdf"; // 250 bytes
    const auto id = remote_file(name, "%PDF-long", "General/" + name);
    auto answer = run("download_file", {{"fileId", id}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read(fs::path(drive) / "General" / name), "%PDF-long");
    EXPECT_EQ(names_in(fs::path(drive) / "General"), std::vector<std::string>{name});
}

// Temporary files a crash left (this form and the older one) go at start; the user's files that
// merely look alike stay, and so do those of a download of this process.
TEST_F(DownloadsTest, TemporaryFilesLeftByACrashAreRemovedAtStart) {
    const fs::path folder = fs::path(drive) / "Contacts" / "Ann Lee";
    fs::create_directories(folder);
    for (const auto* name : {".vantel-part-0badf00d-3", ".report.pdf.vantel-part"}) {
        std::ofstream(folder / name) << "partial";
    }
    for (const auto* name : {"notes.vantel-part.txt", "vantel-part-1"}) {
        std::ofstream(folder / name) << "mine";
    }
    sync::SelfWriteMarks marks(state->sync_engine->self_write_registry());
    auto running = sync::create_download_part(drive, "Contacts/Ann Lee", marks);
    ASSERT_TRUE(running) << running.error();

    EXPECT_EQ(sync::remove_stale_download_parts(drive), 2U);
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{fs::path(running->full()).filename().string(),
                                        "notes.vantel-part.txt", "vantel-part-1"}));
    running->discard();
}

TEST_F(DownloadsTest, AFolderThatCannotBeMadeIsReportedAsSuch) {
    const std::string folder(300, 'f'); // longer than a name may be
    const auto id = remote_file("x.pdf", "%PDF-x", "General/" + folder + "/x.pdf");
    auto answer = run("download_file", {{"fileId", id}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to create directory: ")) << answer.error();
    EXPECT_FALSE(row(id).is_downloaded);
}

// Every download is in the activity history, also of a file this device once uploaded; a
// history that cannot be written is a warning, not a failed download.
TEST_F(DownloadsTest, EachDownloadIsOneActivityRowAndItsFailureOnlyAWarning) {
    const auto uploaded = remote_file("sent.pdf", "%PDF-sent", "General/sent.pdf");
    ASSERT_TRUE(
        db->insert_completed_activity("upload", "file", uploaded, "General/sent.pdf", "local"));
    ASSERT_TRUE(run("download_file", {{"fileId", uploaded}}));
    EXPECT_EQ(download_activity(uploaded), 1);

    ::vantel::testing::LogCapture logs;
    ASSERT_TRUE(db->with_connection([](database::Connection& c) {
        return c.execute("CREATE TRIGGER no_history BEFORE INSERT ON change_queue WHEN "
                         "NEW.operation = 'download' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }));
    const auto other = remote_file("other.pdf", "%PDF-other", "General/other.pdf");
    auto answer = run("download_file", {{"fileId", other}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(row(other).is_downloaded);
    EXPECT_EQ(read(fs::path(drive) / "General" / "other.pdf"), "%PDF-other");
    EXPECT_TRUE(logs.contains("Failed to log download activity: "));
}

// A tracked file replaced by a pipe: open_file answers at once, takes no lock and reads
// nothing; a second call does the same.
TEST_F(DownloadsTest, OpenOnAPipeAnswersAnErrorWithoutTakingTheLock) {
    const auto id = remote_file("report.pdf", "%PDF-1", "General/report.pdf");
    ASSERT_TRUE(run("download_file", {{"fileId", id}}));
    const fs::path path = fs::path(drive) / "General" / "report.pdf";
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto opened = std::async(std::launch::async, [&] {
            return run("open_file", {{"fileId", id}});
        });
        if (opened.wait_for(5s) != std::future_status::ready) {
            // Frees the reader that would otherwise hang the test run.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
            ADD_FAILURE() << "open_file on a pipe did not answer";
        }
        auto answer = opened.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Failed to open file: not a regular file: " + path.string());
    }
    EXPECT_TRUE(server.requests("POST", "/lock$").empty());
    EXPECT_EQ(entries(state->lock_keepalives), 0U);
}

// Only a file small enough to be a placeholder is read to find out whether it is one: a large
// file is the user's, whatever it holds.
TEST_F(DownloadsTest, OnlyASmallFileIsTakenForAPlaceholder) {
    const auto id = remote_file("big.json", "service", "General/big.json");
    const fs::path path = fs::path(drive) / "General" / "big.json";
    fs::create_directories(path.parent_path());
    const std::string sidecar =
        R"({"id":")" + id +
        R"(","name":"big.json","size":7,"remote_updated_at":"2026-01-01T00:00:00.000Z"})";
    { std::ofstream(path) << sidecar << std::string(200 * 1024, ' '); }
    ASSERT_TRUE(run("open_file", {{"fileId", id}}));
    EXPECT_TRUE(server.requests("GET", "/download$").empty());
    EXPECT_TRUE(read(path).starts_with(sidecar));
    lib::cancel_all_tasks(state->file_monitors);
    lib::cancel_all_tasks(state->lock_keepalives);
}

} // namespace
} // namespace vantel::commands::testing
