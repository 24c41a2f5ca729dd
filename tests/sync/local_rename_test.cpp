#include "sync/sync_harness.hpp"

#include <functional>

#include "database/sync_writes.hpp"

namespace vantel::sync::harness {
namespace {

// Renames made in the Drive folder while the service does not know them yet: the entry stays
// where the user put it, whatever a pull meanwhile says of it, and its row always names where it
// is on disk.
class LocalRenames : public SyncHarness {
public:
    // Ann's folder "Tax" with a colleague's file in it, synced to the Drive.
    void seed_tax_folder() {
        tax = server.add_folder({"Tax", {std::nullopt, ann}});
        tax_file = remote_add("return.pdf", "return v1", {tax, ann});
        converge();
        ASSERT_TRUE(fs::is_directory(drive / "Contacts/Ann Lee/Tax"));
    }

    // The service answers every rename of that kind with 500 until the faults are cleared: the
    // rename stays queued.
    void renames_fail(const std::string& kind) {
        standin::Fault fault;
        fault.method = "PATCH";
        fault.path_pattern = "^/v2/desktop/" + kind + "/";
        fault.status = 500;
        server.add_fault(fault);
    }

    std::string tax;
    std::string tax_file;
};

struct PullBeforePush {
    const char* name;
    std::function<void(LocalRenames&)> act;
};
void PrintTo(const PullBeforePush& c, std::ostream* out) {
    *out << c.name;
}

class FolderRenamedHere : public LocalRenames,
                          public ::testing::WithParamInterface<PullBeforePush> {};

// The pull lists the folder under its old name before the rename reaches the service (a full
// snapshot, or the colleague's own rename of it). Moving it back there would leave the queued
// rename naming a folder that is not on disk, and the next look at the disk would delete it, with
// the colleague's file, on the service.
TEST_P(FolderRenamedHere, StaysRenamedAndIsNeverDeletedOnTheService) {
    seed_tax_folder();
    renames_fail("folders");
    fs::rename(drive / "Contacts/Ann Lee/Tax", drive / "Contacts/Ann Lee/Tax 2024");
    settle();
    remote_edit(tax_file, "return v2");
    GetParam().act(*this);

    (void)sync(); // pulls; the rename is refused for now
    EXPECT_TRUE(fs::is_directory(drive / "Contacts/Ann Lee/Tax 2024"));
    EXPECT_FALSE(fs::exists(drive / "Contacts/Ann Lee/Tax"));
    EXPECT_EQ(row_of(tax).value().local_path, "Contacts/Ann Lee/Tax 2024");

    server.clear_faults();
    converge();
    EXPECT_EQ(server.folder(tax).value().name, "Tax 2024");
    EXPECT_TRUE(server.requests("DELETE", "/desktop/folders/").empty());
    EXPECT_EQ(read(drive / "Contacts/Ann Lee/Tax 2024/return.pdf"), "return v2");
    EXPECT_EQ(row_of(tax_file).value().local_path, "Contacts/Ann Lee/Tax 2024/return.pdf");
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(
    LocalRenames, FolderRenamedHere,
    ::testing::Values(
        PullBeforePush{"ServiceReset", [](LocalRenames& h) { h.server.require_reset(); }},
        PullBeforePush{"ColleagueRenamesIt",
                       [](LocalRenames& h) { h.server.rename_folder(h.tax, "Tax old"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file renamed here, and a full snapshot pulled before the rename is sent (the service asked
// for a reset): the file stays under its new name, which the service then takes.
TEST_F(LocalRenames, AFileKeepsItsNewNameWhenASnapshotIsPulledBeforeTheRenameIsSent) {
    const auto memo = remote_add("memo.pdf", "memo v1");
    converge();
    renames_fail("files");
    fs::rename(drive / "General/memo.pdf", drive / "General/minutes.pdf");
    settle();
    server.require_reset();

    (void)sync();
    EXPECT_FALSE(fs::exists(drive / "General/memo.pdf"));
    EXPECT_EQ(row_of(memo).value().local_path, "General/minutes.pdf");

    server.clear_faults();
    converge();
    EXPECT_EQ(server.file(memo).value().name, "minutes.pdf");
    EXPECT_EQ(read(drive / "General/minutes.pdf"), "memo v1");
    EXPECT_EQ(row_of(memo).value().local_path, "General/minutes.pdf");
    check_invariants();
}

// A file renamed, then its folder renamed, both sent in one push: the file's row stays under the
// folder's new name (the path its rename was queued with is the old folder's).
TEST_F(LocalRenames, AFileRenamedThenItsFolderRenamedKeepsItsRowUnderTheNewFolder) {
    const auto projects = server.add_folder({"Projects"});
    const auto plan = remote_add("plan.pdf", "plan v1", {projects});
    converge();
    fs::rename(drive / "General/Projects/plan.pdf", drive / "General/Projects/draft.pdf");
    settle();
    fs::rename(drive / "General/Projects", drive / "General/Plans");
    settle();

    converge();
    EXPECT_EQ(server.file(plan).value().name, "draft.pdf");
    EXPECT_EQ(server.folder(projects).value().name, "Plans");
    EXPECT_EQ(row_of(plan).value().local_path, "General/Plans/draft.pdf");
    EXPECT_EQ(read(drive / "General/Plans/draft.pdf"), "plan v1");
    check_invariants();
}

// A file saved below a folder whose rename is held (the service refuses it for now), then the
// folder above renamed right after: the save's event names the old folder, where nothing is left
// once it is looked at. The file is uploaded under the folders' new names all the same.
TEST_F(LocalRenames, AFileSavedJustBeforeItsFolderIsRenamedIsUploadedUnderTheNewName) {
    const auto projects = server.add_folder({"Projects", {std::nullopt, ann}});
    const auto year = server.add_folder({"2024", {projects, ann}});
    const auto quarter = server.add_folder({"Q1", {year, ann}});
    remote_add("plan.pdf", "plan v1", {quarter, ann});
    converge();
    ASSERT_TRUE(fs::is_directory(drive / "Contacts/Ann Lee/Projects/2024/Q1"));
    renames_fail("folders");
    fs::rename(drive / "Contacts/Ann Lee/Projects/2024",
               drive / "Contacts/Ann Lee/Projects/2024 renamed");
    settle();
    (void)sync(); // the rename is refused for now

    local_write("Contacts/Ann Lee/Projects/2024 renamed/Q1/budget.pdf", "budget v1");
    fs::rename(drive / "Contacts/Ann Lee/Projects", drive / "Contacts/Ann Lee/Plans");
    settle();
    server.clear_faults();
    converge();

    EXPECT_EQ(server.folder(year).value().name, "2024 renamed");
    EXPECT_EQ(server.folder(projects).value().name, "Plans");
    const auto row = row_at("Contacts/Ann Lee/Plans/2024 renamed/Q1/budget.pdf");
    ASSERT_TRUE(row) << "the new file is unknown to the store";
    const auto sent = server.file(row->id);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->content, "budget v1");
    EXPECT_EQ(sent->folder_id, quarter);
    check_invariants();
}

// The look at the whole Drive when watching starts finds a file renamed that very moment under
// its new name, untracked, and queues its upload; the rename's own events then pair it with its
// row. The file is the renamed one: it is renamed on the service, never sent as a second file.
TEST_F(LocalRenames, ARenameSeenAsANewFileFirstIsNotSentAsASecondFile) {
    const auto memo = remote_add("memo.pdf", "memo v1");
    converge();
    const database::ChangeRow walk_upload{database::ChangeOperation::Upload,
                                          database::EntityType::File, std::nullopt,
                                          (drive / "General/minutes.pdf").string(),
                                          std::string(R"({"contactId":null,"companyId":null})")};
    ASSERT_TRUE(database::queue_uploads(*db, std::span(&walk_upload, 1)));
    fs::rename(drive / "General/memo.pdf", drive / "General/minutes.pdf");
    settle();
    ASSERT_EQ(row_of(memo).value().local_path, "General/minutes.pdf");

    converge();
    std::vector<std::string> holding;
    for (const auto& file : server.files()) {
        if (file.content == "memo v1") {
            holding.push_back(file.id);
        }
    }
    EXPECT_EQ(holding, std::vector<std::string>{memo});
    EXPECT_EQ(server.file(memo).value().name, "minutes.pdf");
    EXPECT_EQ(row_at("General/minutes.pdf").value().id, memo);
    check_invariants();
}

// Two companies whose names differ only in case have two folders in the Drive. A file moved
// from one to the other is a new file of the other company: its old path's row, spelt with other
// case, is not the row of its new path. The service gets the file under the other company.
TEST_F(LocalRenames, AFileMovedToTheCaseTwinCompanyIsUploadedThere) {
    const auto twin = server.add_company("acme");
    remote_add("ledger.pdf", "ledger v1", {std::nullopt, std::nullopt, acme});
    remote_add("terms.pdf", "terms v1", {std::nullopt, std::nullopt, twin});
    converge();
    ASSERT_EQ(read(drive / "Companies/Acme/ledger.pdf"), "ledger v1");
    ASSERT_TRUE(fs::is_directory(drive / "Companies/acme"));

    local_rename("Companies/Acme/ledger.pdf", "Companies/acme/ledger.pdf");
    settle();
    converge(8);

    std::vector<standin::File> holding;
    for (const auto& file : server.files()) {
        if (file.content == "ledger v1") {
            holding.push_back(file);
        }
    }
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(holding[0].company_id, twin);
    EXPECT_EQ(row_at("Companies/acme/ledger.pdf").value().id, holding[0].id);
    EXPECT_FALSE(row_at("Companies/Acme/ledger.pdf"));
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
