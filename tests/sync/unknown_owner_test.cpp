#include "sync/sync_harness.hpp"

// Files the Drive held before the first sign-in, in a contact's folder the service does not
// know: none of them goes up elsewhere (as a General document), whatever its depth; they wait,
// untouched, with one message naming the folder, and go up once the contact exists.
namespace vantel::sync::harness {
namespace {

class UnknownOwner : public SyncHarness {};

TEST_F(UnknownOwner, FilesWaitForTheContactAtAnyDepthAndGoUpOnceItExists) {
    stop_engine();
    local_write("Contacts/Anna Berg/doc.txt", "anna's doc");
    local_write("Contacts/Anna Berg/Letters/deep.txt", "anna's letter");
    start_engine();
    for (int i = 0; i < 3; ++i) {
        (void)sync();
    }

    EXPECT_EQ(live_files_named("doc.txt"), 0U) << "sent without its owner";
    EXPECT_EQ(live_files_named("deep.txt"), 0U) << "sent without its owner";
    EXPECT_EQ(engine->owners_missing(), std::vector<std::string>{"Contacts/Anna Berg"});
    EXPECT_EQ(engine->reported_status(), "error");
    const auto waiting = pending();
    EXPECT_EQ(waiting.size(), 2U);
    for (const auto& change : waiting) {
        EXPECT_EQ(change.retry_count, 0) << "tried (and logged) at every pass";
    }
    EXPECT_EQ(read(drive / "Contacts/Anna Berg/doc.txt"), "anna's doc");

    // Once the contact exists (a colleague files its first document), the folder is its.
    const auto anna = server.add_person("Anna", "Berg");
    remote_add("welcome.txt", "welcome Anna", {std::nullopt, anna});
    converge();
    EXPECT_TRUE(engine->owners_missing().empty());
    EXPECT_EQ(engine->reported_status(), "idle");
    const auto doc = row_at("Contacts/Anna Berg/doc.txt");
    const auto deep = row_at("Contacts/Anna Berg/Letters/deep.txt");
    ASSERT_TRUE(doc && deep);
    EXPECT_EQ(server.file(doc->id)->contact_id, anna);
    EXPECT_EQ(server.file(deep->id)->contact_id, anna);
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
