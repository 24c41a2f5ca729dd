#include "integration/sync/push_fixture.hpp"

#include <algorithm>
#include <chrono>

#include "database/change_queue.hpp"
#include "sync/push/transfer_pool.hpp"

namespace vantel::sync::testing {
namespace {

using database::ChangeStatus;
using namespace std::chrono_literals;

// The push of a queue whose content uploads go a few at a time, against a service that answers
// every request after a real service's round trip.
class ParallelPush : public PushTest {
protected:
    void SetUp() override {
        PushTest::SetUp();
        server.set_latency(20ms);
    }

    // A file the service and the store both know at `relative`, as a sync leaves it.
    std::string known_file(const std::string& relative, const std::string& bytes) {
        const auto name = fs::path(relative).filename().string();
        standin::FileSeed seed;
        seed.name = name;
        seed.placement.contact_id = ann;
        seed.content = bytes;
        const auto id = server.add_file(seed);
        write(relative, bytes);
        database::SyncStateRecord row;
        row.id = id;
        row.type = "file";
        row.contact_id = ann;
        row.name = name;
        row.local_path = relative;
        row.is_downloaded = true;
        row.sync_status = "modified";
        EXPECT_TRUE(db->upsert_sync_state(row));
        return id;
    }

    // Queues the upload of `count` new files "<stem>N.txt" below `folder`.
    std::vector<std::int64_t> new_files(const std::string& folder, const std::string& stem,
                                        int count) {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < count; ++i) {
            const auto name = stem + std::to_string(i) + ".txt";
            ids.push_back(
                queue("upload", std::nullopt, write(folder + "/" + name, "bytes " + name)));
        }
        return ids;
    }

    // The arrival order of the requests matching `pattern` whose body names `text`.
    std::vector<std::uint64_t> arrivals(std::string_view method, std::string_view pattern,
                                        std::string_view text = {}) const {
        std::vector<std::uint64_t> seqs;
        for (const auto& request : server.requests(method, pattern)) {
            if (text.empty() || request.body.find(text) != std::string::npos) {
                seqs.push_back(request.seq);
            }
        }
        return seqs;
    }
};

TEST_F(ParallelPush, NewFilesGoUpAFewAtATimeWithinTheBound) {
    const auto rows = new_files("Contacts/Ann Lee", "note ", 40);
    server.reset_peak_requests_in_flight();
    EXPECT_EQ(push(), 40u);

    const auto peak = server.peak_requests_in_flight();
    EXPECT_GE(peak, 2u) << "the uploads never overlapped";
    EXPECT_LE(peak, kTransfersInFlight);
    for (const auto id : rows) {
        EXPECT_EQ(row(id).status, ChangeStatus::Completed);
    }
    for (int i = 0; i < 40; ++i) {
        const auto file = server.find_file("note " + std::to_string(i) + ".txt");
        ASSERT_TRUE(file) << i;
        ASSERT_TRUE(state(file->id)) << i;
        EXPECT_EQ(state(file->id)->sync_status, "synced");
    }
}

// Files dropped into a folder that so far exists only on disk: whether or not the folder's own
// create is queued before them, it is created once, and no file goes up before it is.
TEST_F(ParallelPush, FilesInANewFolderWaitForItAndItIsCreatedOnce) {
    for (const bool folder_queued : {false, true}) {
        SCOPED_TRACE(folder_queued);
        const std::string top = folder_queued ? "Queued" : "Unqueued";
        const std::string folder = "Contacts/Ann Lee/" + top + "/2024";
        fs::create_directories(drive / folder);
        if (folder_queued) {
            queue("create_folder", std::nullopt, (drive / folder).string(), std::nullopt, "folder");
        }
        server.clear_requests();
        const auto rows = new_files(folder, top + " ", 16);
        EXPECT_EQ(push(), rows.size() + (folder_queued ? 1 : 0));

        const auto creates = arrivals("POST", "/desktop/folders$");
        ASSERT_EQ(creates.size(), 2u);
        const auto outer = server.find_folder(top);
        ASSERT_TRUE(outer);
        const auto inner = server.find_folder("2024", outer->id);
        ASSERT_TRUE(inner);
        EXPECT_EQ(server.folders().size(), folder_queued ? 4u : 2u);
        const auto first_upload = arrivals("POST", "/upload-url$");
        ASSERT_FALSE(first_upload.empty());
        EXPECT_GT(*std::min_element(first_upload.begin(), first_upload.end()), creates.back());
        for (int i = 0; i < 16; ++i) {
            const auto file = server.find_file(top + " " + std::to_string(i) + ".txt");
            ASSERT_TRUE(file) << i;
            EXPECT_EQ(file->folder_id, inner->id) << i;
        }
    }
}

// Two rows of one file, with other files' uploads queued between them: the second starts only
// once the first is confirmed, whatever else is in flight, and so finds the file already sent
// (begun beside the first, it would have sent the same bytes again).
TEST_F(ParallelPush, TwoRowsOfOneFileNeverOverlap) {
    const auto file = known_file("Contacts/Ann Lee/report.txt", "v1");
    const auto first = queue("update", file, write("Contacts/Ann Lee/report.txt", "v2"));
    new_files("Contacts/Ann Lee", "between ", 6);
    const auto second = queue("update", file, "Contacts/Ann Lee/report.txt");
    new_files("Contacts/Ann Lee", "after ", 6);
    EXPECT_EQ(push(), 14u);

    const auto slots = arrivals("POST", "/files/" + file + "/upload-url$");
    const auto confirms = arrivals("POST", "/files/" + file + "/confirm-upload$");
    EXPECT_EQ(slots.size(), 1u) << "the second row started before the first was confirmed";
    EXPECT_EQ(confirms.size(), 1u);
    EXPECT_EQ(row(first).status, ChangeStatus::Completed);
    EXPECT_EQ(row(second).status, ChangeStatus::Completed);
    EXPECT_EQ(server.file(file)->content, "v2");
}

// One file's storage upload fails among many: the others are done in the same pass, and that
// one alone is back in the queue with one try counted, then goes up on the next pass.
TEST_F(ParallelPush, AFailedTransferAmongManyIsRetriedAlone) {
    const auto rows = new_files("Contacts/Ann Lee", "doc ", 20);
    server.add_fault(fault("PUT", "/storage/", 500).nth_call(7));
    EXPECT_EQ(push(), 19u);

    std::vector<std::int64_t> retried;
    for (const auto id : rows) {
        const auto entry = row(id);
        if (entry.status != ChangeStatus::Completed) {
            retried.push_back(id);
            EXPECT_EQ(entry.status, ChangeStatus::Pending);
            EXPECT_EQ(entry.retry_count, 1);
        }
    }
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(server.files().size(), 19u);

    EXPECT_EQ(push(), 1u);
    EXPECT_EQ(row(retried.front()).status, ChangeStatus::Completed);
    EXPECT_EQ(row(retried.front()).retry_count, 1);
    EXPECT_EQ(server.files().size(), 20u);
}

} // namespace
} // namespace vantel::sync::testing
