#include "sync/sync_harness.hpp"

#include "sync/drive/root_protection.hpp"

// "Contacts" and "Companies" are write-protected, so the user cannot remove them: every folder
// the engine makes directly inside them is made while the protection is lifted, and the roots
// are protected again afterwards. Root ignores the protection; these scenarios matter when run
// as the user who owns the Drive.
namespace vantel::sync::harness {
namespace {

class ProtectedRootWrites : public SyncHarness {};

bool writable_by_owner(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

TEST_F(ProtectedRootWrites, ColleaguesItemsComeDownIntoNewAndExistingOwnerFolders) {
    // Ann's folder exists before the cycle that brings the new items.
    remote_add("first.pdf", "ann's first", {std::nullopt, ann});
    converge();
    ASSERT_EQ(read(drive / "Contacts/Ann Lee/first.pdf"), "ann's first");

    struct Shape {
        std::string what;
        std::string expected_path;
        std::string content;
    };
    const auto bea = server.add_person("Bea", "Stone");
    const auto bolt = server.add_company("Bolt");
    const auto letters = server.add_folder({"Letters", {std::nullopt, ann}});
    const auto reports = server.add_folder({"Reports", {std::nullopt, std::nullopt, bolt}});
    const std::vector<Shape> shapes{
        {"a file in a new company's folder", "Companies/Acme/offer.pdf", "acme's offer"},
        {"a file in a new contact's folder", "Contacts/Bea Stone/cv.pdf", "bea's cv"},
        {"a new folder in an existing contact's folder", "Contacts/Ann Lee/Letters/letter.pdf",
         "ann's letter"},
        {"a new folder in a new company's folder", "Companies/Bolt/Reports/q1.pdf",
         "bolt's report"},
    };
    remote_add("offer.pdf", "acme's offer", {std::nullopt, std::nullopt, acme});
    remote_add("cv.pdf", "bea's cv", {std::nullopt, bea});
    remote_add("letter.pdf", "ann's letter", {letters, ann});
    remote_add("q1.pdf", "bolt's report", {reports, std::nullopt, bolt});
    converge();

    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        EXPECT_EQ(read(drive / shape.expected_path), shape.content) << shape.expected_path;
    }
    for (const auto* root : {"Contacts", "Companies"}) {
        EXPECT_FALSE(writable_by_owner(drive / root)) << root << " left unprotected";
    }
    EXPECT_EQ(RootProtectionGuard::holders(drive), 0);
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
