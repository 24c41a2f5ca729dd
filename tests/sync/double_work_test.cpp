#include "sync/sync_harness.hpp"

#include <thread>

// Work done twice that a user pays for: the same bytes sent to the service twice (a second
// version of a file that did not change), or the same version fetched twice.
namespace vantel::sync::harness {
namespace {

class DoubleWork : public SyncHarness {
public:
    // Bodies of the storage writes the service accepted, in order.
    std::vector<std::string> stored_uploads() {
        std::vector<std::string> bodies;
        for (const auto& r : server.requests("PUT", "^/storage/uploads/")) {
            if (r.status >= 200 && r.status < 300) {
                bodies.push_back(r.body);
            }
        }
        return bodies;
    }

    // Runs one cycle whose upload-URL request is held while `meanwhile` acts, then lets it go.
    void cycle_with_upload_url_held(const std::function<void()>& meanwhile) {
        (void)cycle_with_request_held("POST", "/upload-url$", meanwhile);
    }
};

// The user saves again (same size) while the upload waits for its storage address, before a
// byte of the file was read: what goes up is the second save, once, and no second version
// follows it.
struct SaveBeforeTheRead {
    const char* name;
    bool known_file; // an edit of a file the service has, else a new file
};
void PrintTo(const SaveBeforeTheRead& c, std::ostream* out) {
    *out << c.name;
}

class SaveBeforeTheReadTest : public DoubleWork,
                              public ::testing::WithParamInterface<SaveBeforeTheRead> {};

TEST_P(SaveBeforeTheReadTest, TheSecondSaveGoesUpOnce) {
    const std::string rel = "General/notes.txt";
    std::string id;
    if (GetParam().known_file) {
        id = remote_add("notes.txt", "service v1 bytes");
        converge();
    }
    server.clear_requests();
    local_write(rel, "first save bytes");
    settle();
    cycle_with_upload_url_held([&] {
        local_write(rel, "second save byte");
        settle();
    });
    converge();

    EXPECT_EQ(stored_uploads(), std::vector<std::string>{"second save byte"});
    const auto row = row_at(rel);
    ASSERT_TRUE(row);
    const auto stored = server.file(row->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content, "second save byte");
    EXPECT_EQ(stored->version, GetParam().known_file ? 2 : 1);
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(Uploads, SaveBeforeTheReadTest,
                         ::testing::Values(SaveBeforeTheRead{"NewFile", false},
                                           SaveBeforeTheRead{"EditedFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantel::sync::harness
