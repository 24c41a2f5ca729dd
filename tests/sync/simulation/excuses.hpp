#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Every excuse the simulation's oracle makes, each with its reason. Nothing else lets an
// invariant pass: a check that needs another excuse adds it here, with the reason it is sound.
//
// Two more live beside the versions they excuse, in the version ledger: a version given up by
// the user's answer to its own file's conflict, and one settled by the conflict setting that was
// in force once both sides had changed that file.
namespace vantel::sync::simulation {

struct Excuses {
    // ---- no version lost, nothing deleted unasked
    // Service files the user deleted, moved or renamed (a move may reach the service as a delete
    // and an add), or a colleague deleted: their delete was asked for.
    std::set<std::string> deleted_ids;
    // The bytes of the files the user deleted: a service file holding them goes with the user's
    // delete, also one that had no row yet when the user deleted it (its upload under way).
    std::set<std::string> deleted_contents;
    // Contents moved locally before the store had a row: an upload under the old name may land
    // and then go with the move (once the moved file holds those bytes, or a later save of the
    // user's replaced them).
    std::set<std::string> moved_unrecorded;
    // Local deletes a colleague's later edit contested, and the step of that edit: such a delete
    // may reach the service only where the local side wins by the setting.
    std::map<std::string, int> contested_deletes;

    // ---- convergence
    // Every name each company had: a company's folder is a plain directory named when its first
    // item came down, and a company renamed on the service does not move it (only contacts have
    // category rows that follow their names).
    std::map<std::string, std::set<std::string>> company_names;
    // A folder made below General exists only locally: the service takes new folders only
    // below a contact or a company (its files go up without a folder). Nothing to record: the
    // convergence check skips local folders below General that the service does not hold.

    // ---- no double work
    // Contents moved or renamed locally: the move may reach the service as a delete and a new
    // file with the same bytes.
    std::set<std::string> moved_contents;
    // Contents the user copied into a second file: two files, each sent once.
    std::set<std::string> copied_contents;
    // The spans of request numbers in which the engine lost what it was doing without the
    // service failing a call (a crash and its restart, a failed store write, the local tree
    // removed and rebuilt, a rebuild the service asked for): a call made before or during one
    // may rightly be made again after it. A call the service failed (dropped, or answered 5xx)
    // excuses the repeat that follows it too.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> disruptions;

    // Whether something lost the work between request `first` and its repeat `repeat` (a call
    // that failed, or a disruption): the repeat is excused.
    template <class Requests>
    bool disrupted_between(const Requests& requests, std::uint64_t first,
                           std::uint64_t repeat) const {
        if (std::any_of(disruptions.begin(), disruptions.end(), [&](const auto& span) {
                return span.first <= repeat && span.second >= first;
            })) {
            return true;
        }
        return std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
            return r.seq >= first && r.seq < repeat && (r.status == 0 || r.status >= 500);
        });
    }
};

} // namespace vantel::sync::simulation
