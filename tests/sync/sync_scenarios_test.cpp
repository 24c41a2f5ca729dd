#include "sync/sync_harness.hpp"

#include <functional>

#include "sync/conflicts.hpp"

namespace vantel::sync::harness {
namespace {

struct Scenario {
    const char* name;
    std::function<void()> act;
};

class Scenarios : public SyncHarness {
protected:
    // A Drive in step with the service: a file of Ann's, one of Acme's, one in General.
    void seed_and_first_sync() {
        ann_file = remote_add("brief.pdf", "ann v1", {std::nullopt, ann, std::nullopt});
        acme_file = remote_add("ledger.pdf", "acme v1", {std::nullopt, std::nullopt, acme});
        general_file = remote_add("memo.pdf", "memo v1");
        converge();
    }
    std::string path_of(const std::string& id) { return row_of(id).value().local_path.value(); }

    std::string ann_file;
    std::string acme_file;
    std::string general_file;
};

TEST_F(Scenarios, FirstSyncBuildsTheTreeAndDownloadsEveryFile) {
    seed_and_first_sync();
    EXPECT_EQ(read(drive / path_of(ann_file)), "ann v1");
    EXPECT_EQ(path_of(ann_file), "Contacts/Ann Lee/brief.pdf");
    EXPECT_EQ(path_of(acme_file), "Companies/Acme/ledger.pdf");
    check_invariants();
}

TEST_F(Scenarios, EachSideChangesAndTheOtherFollows) {
    const Scenario scenarios[] = {
        {"remote add", [&] { remote_add("new.pdf", "new remote"); }},
        {"remote modify", [&] { remote_edit(general_file, "memo v2"); }},
        {"remote rename", [&] { server.rename_file(acme_file, "books.pdf"); }},
        {"remote move",
         [&] {
             server.move_file(general_file, {std::nullopt, ann, std::nullopt});
         }},
        {"remote delete", [&] { remote_delete(ann_file); }},
        {"local add", [&] { local_write("General/mine.txt", "local new"); }},
        {"local modify",
         [&] { local_write(path_of(general_file), "memo local edit"); }},
        {"local rename",
         [&] { local_rename(path_of(general_file), "General/renamed.pdf"); }},
        {"local move",
         [&] {
             local_rename(path_of(general_file), "Contacts/Ann Lee/moved.pdf");
         }},
        {"local delete", [&] { local_delete(path_of(acme_file)); }},
        {"case-only rename",
         [&] { local_rename(path_of(general_file), "General/MEMO.pdf"); }},
        {"name that needs sanitising",
         [&] { remote_add("a:b?c.pdf", "odd name"); }},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        TearDown();
        written.clear();
        deleted_remote.clear();
        SetUp();
        seed_and_first_sync();
        scenario.act();
        converge();
        check_invariants();
    }
}

} // namespace
} // namespace vantel::sync::harness
