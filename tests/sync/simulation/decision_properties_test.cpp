#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "sync/conflict_detection.hpp"
#include "sync/conflicts.hpp"
#include "sync/simulation/sim_history.hpp"

// Thousands of random row / service triples through the pure decisions, no I/O, checked for
// the simulation's invariants where they apply: a local edit is never overwritten without a
// decision (no version lost), a service version this device already has is never a conflict (no
// double work), and the copy that "keep both" leaves stays beside the file, under a legal name
// that differs from the file's own.
//
// A property that fails because of a fault someone is fixing is listed in
// tests/sync/simulation_known_failures.txt ("property:<name>"): it is reported, not failed.
namespace vantel::sync::simulation {
namespace {

using namespace std::chrono_literals;

std::set<std::string> known_failing_properties() {
    std::set<std::string> known;
    std::ifstream in(VANTEL_SIM_KNOWN_FAILURES);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("property:")) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            known.insert(id.substr(9));
        }
    }
    return known;
}

class DecisionProperties : public ::testing::Test {
protected:
    // Counts the cases that break `property`; reported once at the end with a first example.
    void broken(const std::string& property, const std::string& example) {
        auto& entry = broken_[property];
        if (entry.first++ == 0) {
            entry.second = example;
        }
    }
    void TearDown() override {
        const auto known = known_failing_properties();
        for (const auto& [property, entry] : broken_) {
            if (known.contains(property)) {
                std::cout << "known failing property " << property << ": " << entry.first
                          << " cases, e.g. " << entry.second << "\n";
            } else {
                ADD_FAILURE() << "property " << property << " broken in " << entry.first
                              << " cases, e.g. " << entry.second;
            }
        }
    }
    std::map<std::string, std::pair<int, std::string>> broken_;
};

const std::vector<std::string> kStatuses{"synced", "modified", "conflict", "pending_download"};
const std::vector<std::string> kTimes{"2026-01-01T10:00:00.000Z", "2026-01-01T10:00:01.000Z",
                                      "2026-01-02T08:00:00.000Z"};

TEST_F(DecisionProperties, TheConflictDecisionNeverDropsAnUnsentEditNorInventsAConflict) {
    Rng rng(34);
    for (int i = 0; i < 20000; ++i) {
        services::RemoteFile remote;
        remote.id = "f1";
        remote.name = "a.pdf";
        remote.updated_at = kTimes[rng.below(kTimes.size())];
        if (rng.chance(10)) {
            remote.is_deleted = true;
        }
        database::SyncStateRecord row;
        row.id = "f1";
        row.type = rng.chance(90) ? "file" : "folder";
        row.sync_status = kStatuses[rng.below(kStatuses.size())];
        row.remote_updated_at = kTimes[rng.below(kTimes.size())];
        if (rng.chance(60)) {
            row.local_updated_at = kTimes[rng.below(kTimes.size())];
        }
        ConflictObservation seen{&remote, row, rng.chance(40)};
        const auto verdict = decide_conflict(seen);
        const bool file = row.type == "file";
        const bool unsent = seen.queued_update ||
                            (row.sync_status == "modified" && row.local_updated_at.has_value());
        const bool service_moved_on = row.remote_updated_at != remote.updated_at;
        const auto example = "status " + row.sync_status + ", queued " +
                             std::to_string(seen.queued_update) + ", moved on " +
                             std::to_string(service_moved_on);
        if (file && !remote.deleted() && row.sync_status == "conflict" &&
            verdict != ConflictVerdict::Held) {
            broken("held-stays-held", example);
        }
        if (file && !remote.deleted() && row.sync_status != "conflict" && unsent &&
            service_moved_on && verdict != ConflictVerdict::Conflict) {
            broken("unsent-edit-meets-new-version", example);
        }
        if (verdict == ConflictVerdict::Conflict && (!service_moved_on || !unsent)) {
            broken("no-conflict-without-two-versions", example);
        }
        if (remote.deleted() && verdict != ConflictVerdict::None) {
            broken("a-delete-is-no-conflict", example);
        }
    }
}

// Names as the service may send them: ordinary, case twins, long, hostile.
std::string random_name(Rng& rng) {
    const auto& pool = remote_name_pool();
    std::string name = pool[rng.below(pool.size())];
    if (rng.chance(20)) {
        name = std::string(1 + rng.below(254), 'n') + (rng.chance(50) ? ".pdf" : "");
    }
    if (rng.chance(10)) {
        name = "../../" + name;
    }
    return name;
}

TEST_F(DecisionProperties, TheKeepBothCopyStaysBesideTheFileUnderAFreeLegalName) {
    Rng rng(3434);
    const auto base = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);
    for (int i = 0; i < 20000; ++i) {
        PendingConflict conflict;
        conflict.file_id = "f1";
        conflict.file_name = random_name(rng);
        conflict.local_path = "General/Projects/" + conflict.file_name;
        const auto now = base + std::chrono::seconds(rng.below(100000));
        const auto resolution = static_cast<Resolution>(rng.below(4));
        const auto action = conflict_action(conflict, resolution, now);
        const auto* both = std::get_if<KeepBoth>(&action);
        if (resolution == Resolution::KeepBoth && !both) {
            broken("keep-both-keeps-both", conflict.file_name);
        }
        if (!both) {
            continue;
        }
        const auto& copy = both->conflict_copy_name;
        if (copy.find('/') != std::string::npos || copy == "." || copy == ".." || copy.empty()) {
            broken("copy-stays-in-its-folder", conflict.file_name + " -> " + copy);
        }
        if (copy.size() > 255) {
            broken("copy-name-fits", std::to_string(copy.size()) + " bytes");
        }
        if (copy == conflict.file_name) {
            broken("copy-is-not-the-file", copy);
        }
    }
}

} // namespace
} // namespace vantel::sync::simulation
