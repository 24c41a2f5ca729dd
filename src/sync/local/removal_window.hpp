#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "database/connection.hpp"

// sync/local: removals heard while the application runs are weighed together before any of them
// is sent, against the same large-share rule as the look at the Drive at every start.
namespace vantel::sync {

// Deletes beyond this share of the tracked files (and at least kMassDeleteMinimum of them) are
// not taken for the user's: a Drive emptied while the app was closed (a disk swapped, a copy
// restored) or by its owner's `rm -rf` while it runs is a lost local copy, rebuilt from the
// service instead of deleted there.
inline constexpr double kMassDeleteShare = 0.5;
inline constexpr std::size_t kMassDeleteMinimum = 20;

// Whether `removed` of `tracked` files is beyond the rule.
[[nodiscard]] bool beyond_mass_delete_rule(std::size_t removed, std::size_t tracked);

// A delete that went cannot be taken back, so none goes while removals keep coming: the window
// opens at the first removal held and stays open while more follow, across the task's passes and
// the sync's cycles; it closes once none has come for kQuietSpell, and everything held is then
// weighed at once. The owner's `rm -rf` of the Drive stops with "Permission denied" at the
// protected "Contacts" and "Companies", so the Drive folder never looks missing: only the count
// tells it from the user's own deletes.
//
// Timeline: a script removes a file every second for a minute. The window stays open all that
// minute, whatever passes and cycles run meanwhile, and the sixty removals are weighed two
// seconds after the last one. A single delete goes two seconds after it was heard, when its
// pairing window with a rename would have ended anyway.
class RemovalWindow {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds kQuietSpell{2};

    // A removal held: opens the window, or keeps it open.
    void heard(TimePoint now);
    // A top folder lost as a whole: its files count with the removals held in the same window.
    void top_folder_lost(std::string top, TimePoint now);
    // A removal was heard less than kQuietSpell ago: nothing held is sent yet.
    [[nodiscard]] bool counting(TimePoint now) const;
    [[nodiscard]] const std::set<std::string>& lost_top_folders() const { return lost_tops_; }
    void close();

private:
    std::optional<TimePoint> last_heard_;
    std::set<std::string> lost_tops_;
};

// What the held deletes would take from the service.
struct HeldDeletes {
    std::set<std::string> file_ids;
    // Removed folders (Drive-relative): a folder's delete takes every file below it on the
    // service, downloaded or not.
    std::set<std::string> folders;
};

struct RemovalCount {
    std::size_t removed = 0; // tracked files the held deletes would take
    std::size_t tracked = 0; // tracked files of the Drive
};

// Reads the store's tracked rows a page at a time and counts the files among them, and those
// that `held` takes (each once).
database::DbResult<RemovalCount> count_held_removals(database::Database& db,
                                                     const HeldDeletes& held);

// The log's and the dashboard's word on removals that were not sent.
std::string mass_removal_message(const RemovalCount& count, std::string_view drive_root);

} // namespace vantel::sync
