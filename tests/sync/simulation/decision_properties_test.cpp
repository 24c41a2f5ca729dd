/*
 * Feeds random inputs from seeded generators to the sync engine's decision functions and checks
 * each result against named properties. A broken property doesn't stop its test: it is counted in
 * the fixture with its first example, and the fixture's teardown turns the counts into failures
 * or, for listed names, printed notes. The tests cover conflict verdicts, keep-both copy names,
 * the answer to a local file event, rename pairing and the paths given to the service's items.
 * Most checks guard themselves with a condition, so one random case can count for several
 * properties or for none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "sync/drive/folder_map.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/engine/conflict_detection.hpp"
#include "sync/engine/conflicts.hpp"
#include "sync/local/local_decision.hpp"
#include "sync/simulation/sim_history.hpp"
#include "utils/time_format.hpp"

// Thousands of random row / disk / service triples through the pure decisions, no I/O, checked
// for the simulation's invariants where they apply: a local edit is never overwritten without a
// decision (no version lost), a service version this device already has is never a conflict (no
// double work), and the copy that "keep both" leaves stays beside the file, under a legal name
// that differs from the file's own. The local decision never deletes what is on disk and never
// drops an edit or a new file; the apply's paths never leave the Drive's roots.
//
// A property that fails because of a fault someone is fixing is listed in
// tests/sync/simulation_known_failures.txt ("property:<name>"): it is reported, not failed.
namespace vantel::sync::simulation {
namespace {

using namespace std::chrono_literals;

// Gives the listed names without their prefix. Only the first word of a line counts, so
// "property:held-stays-held some note" yields "held-stays-held" and the rest may be free text.
// Lines with another start are passed over. A file that can't be opened gives an empty set, and
// then every broken property fails its test.
std::set<std::string> known_failing_properties() {
    std::set<std::string> known;
    std::ifstream in(VANTEL_SIM_KNOWN_FAILURES);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("property:")) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            // 9 is the length of "property:", the prefix tested above; the two must change
            // together.
            known.insert(id.substr(9));
        }
    }
    return known;
}

// Googletest builds a new fixture object for each test, so the counts start empty and a property
// is reported by the test that broke it.
class DecisionProperties : public ::testing::Test {
protected:
    // Counts the cases that break `property`; reported once at the end with a first example.
    void broken(const std::string& property, const std::string& example) {
        // Indexing creates the entry with a count of 0 on first use. The increment yields the old
        // count, so only the first case stores its example and later ones just add to the count.
        auto& entry = broken_[property];
        if (entry.first++ == 0) {
            entry.second = example;
        }
    }
    // Runs after the test body, so thousands of broken cases end as one line per property. A
    // listed property that held throughout has no entry here and prints nothing, so a stale
    // listing goes unnoticed.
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
    // Property name to the number of cases that broke it and the first example.
    std::map<std::string, std::pair<int, std::string>> broken_;
};

const std::vector<std::string> kStatuses{"synced", "modified", "conflict", "pending_download"};
// So few values make equal times common: two independent draws match about one time in three,
// which exercises both a service version that moved on and one that did not. The last value also
// serves as the fixed "now" of the local decision test.
const std::vector<std::string> kTimes{"2026-01-01T10:00:00.000Z", "2026-01-01T10:00:01.000Z",
                                      "2026-01-02T08:00:00.000Z"};

TEST_F(DecisionProperties, TheConflictDecisionNeverDropsAnUnsentEditNorInventsAConflict) {
    // All draws come from one seeded sequence, so adding, removing or reordering a draw changes
    // every case after it.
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
        // The local time stays unset in about 40% of the rows, since a "modified" row counts as an
        // unsent edit below only when it has one.
        if (rng.chance(60)) {
            row.local_updated_at = kTimes[rng.below(kTimes.size())];
        }
        // The observation points at the remote file, which therefore has to outlive the call; both
        // belong to this iteration.
        ConflictObservation seen{&remote, row, rng.chance(40)};
        const auto verdict = decide_conflict(seen);
        const bool file = row.type == "file";
        // Either sign is enough: a queued update whatever the row's status, or a "modified" row
        // with a local time. A "modified" row with no local time and nothing queued counts as
        // having no edit to lose.
        const bool unsent = seen.queued_update ||
                            (row.sync_status == "modified" && row.local_updated_at.has_value());
        const bool service_moved_on = row.remote_updated_at != remote.updated_at;
        const auto example = "status " + row.sync_status + ", queued " +
                             std::to_string(seen.queued_update) + ", moved on " +
                             std::to_string(service_moved_on);
        // A file already in conflict has to stay held, even when no update is queued and the
        // service's time has not changed.
        if (file && !remote.deleted() && row.sync_status == "conflict" &&
            verdict != ConflictVerdict::Held) {
            broken("held-stays-held", example);
        }
        // For example, a "modified" file row with a local time, recorded at 10:00:00 while the
        // service says 10:00:01, must give Conflict. Rows already in "conflict" are left out
        // because the check above expects Held for them.
        if (file && !remote.deleted() && row.sync_status != "conflict" && unsent &&
            service_moved_on && verdict != ConflictVerdict::Conflict) {
            broken("unsent-edit-meets-new-version", example);
        }
        // The converse of the check above, and wider: it is not limited to files, so a folder row
        // may not give Conflict either unless both sides changed.
        if (verdict == ConflictVerdict::Conflict && (!service_moved_on || !unsent)) {
            broken("no-conflict-without-two-versions", example);
        }
        // This holds for held rows as well: status "conflict" with a deleted remote must give
        // None, which is why the checks for Held and Conflict leave deletes out.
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
        // The stem is 1 to 254 bytes long, so with ".pdf" the name reaches 258 and passes the
        // 255-byte limit that the tests check. Short names and names just under the limit come up
        // too.
        name = std::string(1 + rng.below(254), 'n') + (rng.chance(50) ? ".pdf" : "");
    }
    if (rng.chance(10)) {
        // Applied after the long name is chosen, so a name can be both too long and full of parent
        // steps.
        name = "../../" + name;
    }
    return name;
}

TEST_F(DecisionProperties, TheKeepBothCopyStaysBesideTheFileUnderAFreeLegalName) {
    Rng rng(3434);
    // A fixed start 20000 days after the clock's epoch keeps the run independent of the real time.
    // The offset added below is under 100000 seconds, a little more than a day, so the time of day
    // varies and the date can change.
    const auto base = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);
    for (int i = 0; i < 20000; ++i) {
        PendingConflict conflict;
        conflict.file_id = "f1";
        conflict.file_name = random_name(rng);
        conflict.local_path = "General/Projects/" + conflict.file_name;
        const auto now = base + std::chrono::seconds(rng.below(100000));
        // Draws the enumerators with values 0 to 3; one with a higher value would not be tried
        // until this bound is raised.
        const auto resolution = static_cast<Resolution>(rng.below(4));
        const auto action = conflict_action(conflict, resolution, now);
        // Null when the action is of another kind. The name checks below follow the action rather
        // than the resolution, so they would also cover a KeepBoth returned for a different
        // answer.
        const auto* both = std::get_if<KeepBoth>(&action);
        if (resolution == Resolution::KeepBoth && !both) {
            broken("keep-both-keeps-both", conflict.file_name);
        }
        if (!both) {
            continue;
        }
        const auto& copy = both->conflict_copy_name;
        // The copy is a bare name, not a path: a slash, as in "../../a.pdf", or a dot name would
        // place it outside the file's folder.
        if (copy.find('/') != std::string::npos || copy == "." || copy == ".." || copy.empty()) {
            broken("copy-stays-in-its-folder", conflict.file_name + " -> " + copy);
        }
        // The size is in bytes, as file systems commonly count the limit, so a name with
        // multi-byte characters reaches it with fewer letters. A long original has to be shortened
        // to make room for what marks the copy.
        if (copy.size() > 255) {
            broken("copy-name-fits", std::to_string(copy.size()) + " bytes");
        }
        // With equal names the copy and the chosen version would claim the same path, and one
        // would replace the other.
        if (copy == conflict.file_name) {
            broken("copy-is-not-the-file", copy);
        }
    }
}

// ---- the local decision ----------------------------------------------------------------------

const std::vector<std::string> kLocalPaths{"General/a.pdf",
                                           "General/Projects/2024/b.txt",
                                           "Contacts/Ann Lee/c.pdf",
                                           "Contacts/Ann Lee/Tax",
                                           "Companies/Acme/Books/d.pdf",
                                           "Contacts/Ann Lee",
                                           "Companies/Acme",
                                           "General",
                                           "Contacts"};

// An entry may carry no queued change, so its presence is tested before the operation is read.
bool is_delete(const database::EntryChange& change) {
    return change.change && (change.change->operation == database::ChangeOperation::Delete ||
                             change.change->operation == database::ChangeOperation::DeleteFolder);
}

// True when at least one item is of type Item and satisfies the match; an empty list gives false.
// Item can't be deduced from the arguments, so callers name it.
template <class Item> bool holds(const SyncItems& items, const auto& match) {
    return std::any_of(items.begin(), items.end(), [&](const SyncItem& item) {
        const auto* typed = std::get_if<Item>(&item);
        return typed && match(*typed);
    });
}

// Builds one case for the local decision. Event, disk node and row are drawn independently, so
// they often disagree, such as a Created event for a path that is now missing. That is deliberate
// input: an event can be out of date by the time it is judged.
LocalObservation random_observation(Rng& rng, std::chrono::system_clock::time_point now) {
    static const std::vector<WatchEventKind> kinds{
        WatchEventKind::Created, WatchEventKind::Modified, WatchEventKind::Removed};
    static const std::vector<NodeKind> nodes{NodeKind::Missing, NodeKind::File, NodeKind::Folder,
                                             NodeKind::Unsupported};
    LocalObservation obs;
    obs.event.relative_path = kLocalPaths[rng.below(kLocalPaths.size())];
    obs.event.path = "/drive/" + obs.event.relative_path;
    obs.event.kind = kinds[rng.below(kinds.size())];
    obs.node.kind = nodes[rng.below(nodes.size())];
    // Sizes 0 to 2 here and in the row make them match about one time in three, so both "same
    // size" and "changed" cases are frequent.
    obs.node.size = rng.below(3);
    obs.node.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            (now - std::chrono::seconds(rng.below(120))).time_since_epoch())
                            .count();
    if (obs.node.kind == NodeKind::Unsupported) {
        obs.node.what = "FIFO";
    }
    if (rng.chance(60)) {
        // "file" is listed twice, so about half of the rows are files.
        static const std::vector<std::string> types{"file", "file", "folder", "category"};
        database::SyncStateRecord row;
        row.id = "r1";
        row.type = types[rng.below(types.size())];
        row.local_path = obs.event.relative_path;
        row.sync_status = kStatuses[rng.below(kStatuses.size())];
        row.is_downloaded = rng.chance(70);
        row.size = rng.below(3);
        if (rng.chance(80)) {
            // Now and then within the window in which a change is taken for our own download.
            const auto synced = now - std::chrono::seconds(rng.chance(30) ? rng.below(5) : 600);
            row.last_synced_at = utils::format_utc_millis(synced);
        }
        if (rng.chance(50)) {
            row.local_updated_at =
                utils::format_utc_millis(now - std::chrono::seconds(rng.below(120)));
        }
        obs.row = row;
    }
    // The row drawn above is left in place, so a case can hold both a row and a store error.
    if (rng.chance(5)) {
        obs.store_error = database::DbError::lock();
    }
    obs.upload_waiting = rng.chance(20);
    // Tracked rows below the path: only a folder (or an untracked path) has any.
    if (rng.chance(30) && !(obs.row && obs.row->type == "file")) {
        database::SyncStateRecord child;
        child.id = "r2";
        child.type = "file";
        child.local_path = obs.event.relative_path + "/inner.pdf";
        obs.below.push_back(child);
    }
    return obs;
}

TEST_F(DecisionProperties, TheLocalDecisionKeepsEveryEditAndDeletesOnlyWhatIsGone) {
    Rng rng(3436);
    // The simulated present. It is passed to the decision and to the generator, so that ages and
    // due times are measured from the same moment.
    const auto now = *utils::parse_timestamp(kTimes[2]);
    for (int i = 0; i < 20000; ++i) {
        const auto obs = random_observation(rng, now);
        const auto stage = rng.chance(50) ? DecideStage::Fresh : DecideStage::Held;
        const auto items = decide_local_change(obs, stage, now);
        const auto& rel = obs.event.relative_path;
        // Unsupported nodes such as a FIFO don't count as being on disk here; they have their own
        // check below.
        const bool on_disk = obs.node.kind == NodeKind::File || obs.node.kind == NodeKind::Folder;
        // Narrows the later checks to ordinary items: no store error, and a path that is neither a
        // root nor a contact's or company's own folder. "General/a.pdf" qualifies, "General" does
        // not.
        const bool plain = !obs.store_error && !is_root_folder_path(rel) &&
                           !is_category_folder_path(rel) && rel.find('/') != std::string::npos;
        const bool edit_event = obs.event.kind != WatchEventKind::Removed;
        const auto example =
            fmt::format("{} {} node {} row {} stage {}", to_string(obs.event.kind), rel,
                        static_cast<int>(obs.node.kind),
                        obs.row ? obs.row->type + "/" + obs.row->sync_status : std::string("none"),
                        static_cast<int>(stage));
        const bool deletes = holds<ChangeItem>(items, [](const ChangeItem& item) {
            return std::any_of(item.changes.begin(), item.changes.end(), is_delete);
        });
        // A file replaced by a folder of its name: the delete is of the file, which is no
        // longer on disk; the folder that is goes up.
        const bool file_became_folder =
            obs.node.kind == NodeKind::Folder && obs.row && obs.row->type == "file";
        if (on_disk && deletes && !file_became_folder) {
            broken("what-is-on-disk-is-never-deleted", example);
        }
        // The test for all items passes on an empty list, so answering with nothing at all is also
        // accepted.
        if (obs.node.kind == NodeKind::Unsupported &&
            !std::all_of(items.begin(), items.end(), [](const SyncItem& item) {
                return std::holds_alternative<SkipItem>(item);
            })) {
            broken("only-files-and-folders-are-sent", example);
        }
        // Without a readable row the decision can't tell an edit from a known state, so it has to
        // ask for another look. Unsupported nodes and roots are excused.
        if (obs.store_error && obs.node.kind != NodeKind::Unsupported &&
            !is_root_folder_path(rel) &&
            !holds<RecheckItem>(items, [](const RecheckItem&) { return true; })) {
            broken("a-store-error-is-looked-at-again", example);
        }
        // The due time must lie strictly after now; a recheck due at once would not count as a
        // postponed edit.
        const bool looked_at_again =
            holds<RecheckItem>(items, [&](const RecheckItem& r) { return r.due > now; });
        // An edit of a file waiting for a version of the service (the one chosen over its local
        // one, or a colleague's the pull wrote onto the row) is not sent over that version: its
        // download keeps the edit aside.
        // A file of the size and time its row recorded that only had its attributes changed
        // (chmod, chown) holds no edit; a file moved over the path is another file.
        const bool attributes_only = obs.event.kind == WatchEventKind::Modified && obs.row &&
                                     obs.row->local_updated_at &&
                                     !differs_from_row(*obs.row, obs.node, RowCompare::LocalTime);
        // The last three conditions leave these file rows: "synced" and downloaded, or "modified"
        // or "conflict" and not downloaded. The other combinations may be answered differently, so
        // nothing is asked of them here.
        if (plain && edit_event && !attributes_only && obs.node.kind == NodeKind::File && obs.row &&
            obs.row->type == "file" &&
            !(obs.row->is_downloaded && obs.row->sync_status != "synced") &&
            obs.row->sync_status != "pending_download" &&
            !(obs.row->sync_status == "synced" && !obs.row->is_downloaded)) {
            // The update has to name this row's id; an update of another entity would not carry
            // the edit.
            const bool sent = holds<ChangeItem>(items, [&](const ChangeItem& item) {
                return std::any_of(item.changes.begin(), item.changes.end(), [&](const auto& c) {
                    return c.change && c.change->operation == database::ChangeOperation::Update &&
                           c.change->entity_id == obs.row->id;
                });
            });
            if (!sent && !looked_at_again) {
                broken("a-tracked-edit-is-sent-or-looked-at-again", example);
            }
        }
        // Asked for whatever the event, the node or the stage: the local bytes are older than the
        // version the row describes, so sending them would put old content over new.
        if (obs.row && obs.row->type == "file" && !obs.row->is_downloaded &&
            (obs.row->sync_status == "synced" || obs.row->sync_status == "pending_download") &&
            holds<ChangeItem>(items, [&](const ChangeItem& item) {
                return std::any_of(item.changes.begin(), item.changes.end(), [&](const auto& c) {
                    return c.change && c.change->operation == database::ChangeOperation::Update &&
                           c.change->entity_id == obs.row->id;
                });
            })) {
            broken("an-earlier-copy-never-goes-over-a-version-not-downloaded", example);
        }
        // With an upload already waiting, a second one is not required. Otherwise the upload must
        // name exactly this path.
        if (plain && edit_event && obs.node.kind == NodeKind::File && !obs.row &&
            !obs.upload_waiting && !holds<UploadItem>(items, [&](const UploadItem& u) {
                return u.relative_path == rel;
            })) {
            broken("a-new-file-is-uploaded", example);
        }
        // An editor's or user's rename can arrive as a removal followed by a creation. Deleting at
        // the Fresh stage would lose the item's identity before the creation could be paired with
        // it; at the Held stage a delete is allowed.
        if (plain && stage == DecideStage::Fresh && obs.node.kind == NodeKind::Missing && obs.row &&
            (obs.row->type == "file" || obs.row->type == "folder") && deletes) {
            broken("a-fresh-removal-waits-for-its-rename", example);
        }
    }
}

// Draws a held removal and a later creation and checks the pairs that are made. Refusing to pair
// is accepted throughout, so this test limits renames but does not prove that any is recognised.
TEST_F(DecisionProperties, ARenameIsPairedOnlyInItsOwnFolderAndKind) {
    Rng rng(3437);
    for (int i = 0; i < 20000; ++i) {
        HoldRemovalItem held;
        held.row.id = "r1";
        held.row.type = rng.chance(70) ? "file" : "folder";
        held.event.relative_path = kLocalPaths[rng.below(kLocalPaths.size())];
        WatchEvent created;
        created.relative_path = kLocalPaths[rng.below(kLocalPaths.size())];
        created.path = "/drive/" + created.relative_path;
        created.kind = WatchEventKind::Created;
        static const std::vector<NodeKind> nodes{NodeKind::File, NodeKind::Folder,
                                                 NodeKind::Unsupported};
        const auto kind = nodes[rng.below(nodes.size())];
        const auto move = decide_rename(held, created, kind);
        if (!move) {
            continue;
        }
        const auto example = held.event.relative_path + " -> " + created.relative_path;
        // "Contacts/Ann Lee/c.pdf" to "Contacts/Ann Lee/Tax" passes this check, as both lie in Ann
        // Lee's folder, though the kind check can still reject it. "General/a.pdf" to
        // "Contacts/Ann Lee/c.pdf" does not.
        if (parent_key(held.event.relative_path) != parent_key(created.relative_path)) {
            broken("a-rename-stays-in-its-folder", example);
        }
        // The first comparison alone would let a file row pair with an Unsupported node, since
        // neither side is a folder; the second condition closes that gap.
        if ((held.row.type == "folder") != (kind == NodeKind::Folder) ||
            kind == NodeKind::Unsupported) {
            broken("a-rename-keeps-its-kind", example);
        }
        // The held row's id must survive the move, since it ties the renamed item to the one
        // already tracked.
        if (move->move.id != held.row.id || move->move.new_path != created.relative_path) {
            broken("a-rename-moves-the-held-row-to-the-new-path", example);
        }
    }
}

// ---- the apply's paths -------------------------------------------------------------------------

TEST_F(DecisionProperties, TheServicesItemsGetPathsInsideTheirRootUnderTheirOwnName) {
    Rng rng(3438);
    for (int i = 0; i < 5000; ++i) {
        FolderMap map;
        map.contact_names["c1"] = random_name(rng);
        map.company_names["k1"] = random_name(rng);
        // A few folders, parents picked at random: chains, loops, a parent the response lacks.
        const int count = 1 + static_cast<int>(rng.below(5));
        for (int f = 0; f < count; ++f) {
            services::RemoteFolder folder;
            folder.id = "d" + std::to_string(f);
            folder.name = random_name(rng);
            if (rng.chance(70)) {
                // The index runs from 0 to count, while the folders are d0 to d(count-1). With
                // count 3, "d3" is the parent the map lacks, and d1 drawing "d1" is its own
                // parent, so the path building must end on loops.
                folder.parent_id = "d" + std::to_string(rng.below(count + 1));
            }
            if (rng.chance(40)) {
                // "c2" has no entry in the contact names, which tests a folder whose contact is
                // unknown.
                folder.contact = rng.chance(80) ? "c1" : "c2";
            } else if (rng.chance(40)) {
                folder.company = "k1";
            }
            map.folders[folder.id] = folder;
        }
        // Sometimes gives the absent folder a stored path, so a parent missing from the folders
        // can be resolved in one case and not in another.
        if (rng.chance(30)) {
            map.folder_paths["d" + std::to_string(count)] = "General/Stored";
        }
        services::RemoteFile file;
        file.id = "f1";
        file.name = random_name(rng);
        if (rng.chance(60)) {
            file.folder_id = "d" + std::to_string(rng.below(count + 1));
        }
        if (rng.chance(40)) {
            file.contact = "c1";
        }
        if (rng.chance(40)) {
            file.company = "k1";
        }
        const auto path = file_path(file, map);
        const auto parts = path_components(path);
        const auto example = fmt::format("{} -> {}", file.name, path);
        const bool clean = std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
            return !part.empty() && part != "." && part != ".." && part.size() <= 255;
        });
        // A path needs at least a root and a file name. The slash tests look at the raw string
        // because splitting it may hide an empty part.
        if (!clean || parts.size() < 2 || path.find("//") != std::string::npos ||
            path.starts_with("/")) {
            broken("a-path-is-made-of-plain-names", example);
        }
        const std::string root = parts.empty() ? std::string() : std::string(parts[0]);
        const bool category = root == "Contacts" || root == "Companies";
        // Under "General" two parts are enough, but "Contacts" and "Companies" need a third:
        // "Contacts/x.pdf" would put the file directly in the protected root, with no contact's
        // folder between.
        if ((root != "General" && !category) || (category && parts.size() < 3)) {
            broken("a-path-lies-inside-a-root", example);
        }
        if (last_component(path) != sanitize_name(file.name)) {
            broken("a-file-keeps-its-cleaned-name", example);
        }
        // The contact wins when both are set: a file with contact c1, company k1 and no folder
        // must lie under "Contacts". Files in a folder are left out, since the folder may decide
        // the root.
        if (!file.folder_id && file.contact && !path.starts_with("Contacts/")) {
            broken("a-contact-file-lies-under-contacts", example);
        }
    }
}

} // namespace
} // namespace vantel::sync::simulation
