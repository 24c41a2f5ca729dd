#include "sync/sync_harness.hpp"

#include <functional>

namespace vantel::sync::harness {
namespace {

// A Drive in step with the service: a file of Ann's, one of Acme's, one in General.
class Scenarios : public SyncHarness {
public:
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

struct Scenario {
    const char* name;
    void (*act)(Scenarios&);
};

const Scenario kOneSideChanges[] = {
    {"RemoteAdd", [](Scenarios& h) { h.remote_add("new.pdf", "new remote"); }},
    {"RemoteModify", [](Scenarios& h) { h.remote_edit(h.general_file, "memo v2"); }},
    {"RemoteRename", [](Scenarios& h) { h.server.rename_file(h.acme_file, "books.pdf"); }},
    {"RemoteMove",
     [](Scenarios& h) {
         h.server.move_file(h.general_file, {std::nullopt, h.ann, std::nullopt});
     }},
    {"RemoteDelete", [](Scenarios& h) { h.remote_delete(h.ann_file); }},
    {"LocalAdd", [](Scenarios& h) { h.local_write("General/mine.txt", "local new"); }},
    {"LocalModify", [](Scenarios& h) { h.local_write(h.path_of(h.general_file), "memo edit"); }},
    {"LocalRename",
     [](Scenarios& h) { h.local_rename(h.path_of(h.general_file), "General/renamed.pdf"); }},
    {"LocalMove",
     [](Scenarios& h) { h.local_rename(h.path_of(h.general_file), "Contacts/Ann Lee/moved.pdf"); }},
    {"LocalDelete", [](Scenarios& h) { h.local_delete(h.path_of(h.acme_file)); }},
    {"CaseOnlyRename",
     [](Scenarios& h) { h.local_rename(h.path_of(h.general_file), "General/MEMO.pdf"); }},
    {"NameThatNeedsSanitising", [](Scenarios& h) { h.remote_add("a:b?c.pdf", "odd name"); }},
};

TEST_F(Scenarios, FirstSyncBuildsTheTreeAndDownloadsEveryFile) {
    seed_and_first_sync();
    EXPECT_EQ(read(drive / path_of(ann_file)), "ann v1");
    EXPECT_EQ(path_of(ann_file), "Contacts/Ann Lee/brief.pdf");
    EXPECT_EQ(path_of(acme_file), "Companies/Acme/ledger.pdf");
    check_invariants();
}

class ChangeScenario : public Scenarios, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ChangeScenario, TheOtherSideFollows) {
    seed_and_first_sync();
    GetParam().act(*this);
    converge();
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(OneSide, ChangeScenario, ::testing::ValuesIn(kOneSideChanges),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantel::sync::harness
