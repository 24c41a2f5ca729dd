/*
 * Carries out one everyday step on the simulated Drive or service. The numbers a, b and c of the
 * step choose folders, names and variants by remainder, so large values still land inside whatever
 * list exists at that moment. A step that finds nothing to act on, or whose target name is taken,
 * still returns true, since its kind was handled here. Steps that copy, move or delete contents
 * tell the excuses or the ledger before they change the disk or the service, because the checks
 * afterwards rely on those records.
 */
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sync/simulation/sim_history.hpp"
#include "sync/simulation/user_writes.hpp"

// The steps of what users and colleagues do every day: safe saves, old file times, copies, new
// folders on either side, many files at once, folder moves, chmod -R, a file turned into a
// folder, links, a colleague deleting a folder, the clocks stepping. `Sim` is the simulation
// (its state and its basic steps); each step keeps the version ledger and the excuses true.
namespace vantel::sync::simulation {

// The names include UTF-8 bytes beyond ASCII and a colon, which POSIX file names allow. A hex
// escape takes in every hex digit that follows it, so a letter from a to f right after \xa9 would
// change the byte.
inline const std::vector<std::string>& folder_name_pool() {
    static const std::vector<std::string> names{"New folder", "Scans 2024", "r\xc3\xa9sum\xc3\xa9s",
                                                "Projects",   "a:b",        "Inbox"};
    return names;
}

// Runs `step` when it is one of these; false when it is another kind.
template <class Sim> bool run_everyday_step(Sim& sim, std::size_t index, const Step& step) {
    namespace fs = std::filesystem;
    // Given to the calls that change the disk so that a refusal, such as one in a folder that
    // ChmodTree made read-only, does not throw and end the run.
    std::error_code ec;
    const auto& names = local_name_pool();
    const auto& folder_names = folder_name_pool();
    switch (step.kind) {
    case StepKind::SafeSave:
    case StepKind::PastFileTime:
        if (auto rel = sim.pick_local_file(step.a)) {
            sim.user_saves(index, *rel, step.b % 4 == 0,
                           step.kind == StepKind::SafeSave ? SaveWay::SafeSave : SaveWay::PastTime);
        }
        return true;
    case StepKind::LocalCopy: {
        const auto rel = sim.pick_local_file(step.a);
        const auto folders = sim.local_folder_list();
        if (!rel || folders.empty()) {
            return true;
        }
        // The prefix lets a copy land beside its source: "General/a.txt" copied into "General"
        // becomes "General/copy of a.txt". Copying it there again finds that name taken and does
        // nothing.
        const auto to = (fs::path(folders[step.b % folders.size()]) /
                         ("copy of " + fs::path(*rel).filename().string()))
                            .generic_string();
        if (fs::exists(sim.drive / to)) {
            return true;
        }
        // repeated_uploads counts sends by their bytes, not by file, so two files with the same
        // bytes would look like one save sent twice unless the content is recorded here.
        const auto content = sim.disk_content(*rel);
        sim.excuses.copied_contents.insert(content);
        sim.trace.push_back(fmt::format("{}: local copy {} -> {}", index, *rel, to));
        fs::copy_file(sim.drive / *rel, sim.drive / to, ec);
        sim.recent_local = to;
        return true;
    }
    case StepKind::LocalFolderCreate:
    case StepKind::ManyFiles: {
        const auto folders = sim.local_folder_list();
        if (folders.empty()) {
            return true;
        }
        // The step's index keeps batch names apart, while the pool names recur and may already
        // exist in the chosen folder.
        const auto rel = step.kind == StepKind::ManyFiles
                             ? fmt::format("{}/Batch {}", folders[step.a % folders.size()], index)
                             : folders[step.a % folders.size()] + "/" +
                                   folder_names[step.c % folder_names.size()];
        if (fs::exists(sim.drive / rel)) {
            return true;
        }
        sim.trace.push_back(fmt::format("{}: local folder create {}", index, rel));
        fs::create_directory(sim.drive / rel, ec);
        // A batch holds 20 to 59 files, a plain new folder 0 to 2. With b = 45 that is 20 + 5 = 25
        // files for a batch and an empty folder otherwise.
        const auto count = step.kind == StepKind::ManyFiles ? 20 + step.b % 40 : step.b % 3;
        for (std::uint32_t i = 0; i < count; ++i) {
            // The number in front keeps the names distinct once `i` runs past the pool and its
            // names repeat.
            sim.user_saves(index, fmt::format("{}/{:03} {}", rel, i, names[i % names.size()]),
                           false, SaveWay::InPlace);
        }
        return true;
    }
    case StepKind::LocalFolderMove: {
        const auto movable = sim.removable_folders();
        const auto folders = sim.local_folder_list();
        if (movable.empty() || folders.empty()) {
            return true;
        }
        const auto rel = movable[step.a % movable.size()];
        const auto parent = folders[step.b % folders.size()];
        const auto to = parent + "/" + fs::path(rel).filename().string();
        // A folder cannot move into itself or below itself, and a move to where it already is
        // would change nothing. The slash in the prefix matters: "General/A" must not rule out
        // "General/AB" as a parent. These tests come before folder_moves_away, so no move is
        // recorded that was never tried.
        if (parent == rel || parent.starts_with(rel + "/") ||
            fs::path(rel).parent_path() == fs::path(parent) || fs::exists(sim.drive / to)) {
            return true;
        }
        // Called while the folder still stands under its old name, as OwnerFolderRename does too.
        sim.folder_moves_away(rel);
        sim.trace.push_back(fmt::format("{}: local folder move {} -> {}", index, rel, to));
        fs::rename(sim.drive / rel, sim.drive / to, ec);
        return true;
    }
    case StepKind::ChmodTree: {
        const auto folders = sim.removable_folders();
        if (folders.empty()) {
            return true;
        }
        const auto rel = folders[step.a % folders.size()];
        const bool read_only = step.b % 2 == 0;
        sim.trace.push_back(
            fmt::format("{}: chmod -R {} {}", index, read_only ? "a-w" : "u+w", rel));
        // Folders keep their execute bits so they can still be entered. At 0555 a folder refuses
        // new, renamed and removed entries to anyone but root.
        change_modes(sim.drive / rel, read_only ? 0444 : 0644, read_only ? 0555 : 0755);
        return true;
    }
    case StepKind::FileReplacedByFolder: {
        const auto rel = sim.pick_local_file(step.a);
        if (!rel) {
            return true;
        }
        // The delete runs as a step of its own, with the same `a` that picked the file above. If
        // the file is still there afterwards, its name is not free for a folder and the step ends.
        sim.run_step_unguarded(index, {StepKind::LocalDelete, step.a, step.b, step.c});
        if (fs::exists(sim.drive / *rel)) {
            return true;
        }
        sim.trace.push_back(fmt::format("{}: a folder made where {} was", index, *rel));
        fs::create_directory(sim.drive / *rel, ec);
        sim.user_saves(index, *rel + "/" + names[step.c % names.size()], false, SaveWay::InPlace);
        return true;
    }
    case StepKind::Links: {
        const auto folders = sim.local_folder_list();
        if (folders.empty()) {
            return true;
        }
        const auto folder = sim.drive / folders[step.a % folders.size()];
        // 0 links to a file outside the Drive, 1 to a folder outside it, 2 to a file inside it if
        // there is one. The link names are fixed, so a second link of one sort in the same folder
        // fails through `ec` and leaves the first.
        const auto target = step.b % 3;
        sim.trace.push_back(
            fmt::format("{}: links in {}", index, folders[step.a % folders.size()]));
        if (target == 0) {
            fs::create_symlink(sim.base / "outside" / "keep.txt", folder / "link out.txt", ec);
        } else if (target == 1) {
            fs::create_directory_symlink(sim.base / "outside", folder / "linked folder", ec);
        } else if (const auto rel = sim.pick_local_file(step.c)) {
            fs::create_symlink(sim.drive / *rel, folder / "link in.txt", ec);
        }
        return true;
    }
    case StepKind::RemoteFolderCreate: {
        const auto& placement = sim.placements[step.a % sim.placements.size()];
        const auto name = folder_names[step.c % folder_names.size()];
        const auto id = sim.server.add_folder({name, placement});
        // push_back may invalidate `placement`, so its ids are read while building the new entry
        // and not after. The new folder keeps its parent's contact and company.
        sim.placements.push_back({id, placement.contact_id, placement.company_id});
        sim.trace.push_back(fmt::format("{}: remote folder create {} ({})", index, name, id));
        return true;
    }
    case StepKind::RemoteFolderDelete: {
        const auto folders = sim.server.folders();
        if (folders.empty()) {
            return true;
        }
        const auto& folder = folders[step.a % folders.size()];
        // The folder and every folder below it, and the files they hold, go with it.
        std::set<std::string> gone{folder.id};
        // Repeats until a pass adds nothing, as a child may be listed before its parent. With C
        // below B below A, listed C, B, A, deleting A adds B in the first pass and C in the
        // second; the third ends it.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& f : folders) {
                if (f.parent_id && gone.contains(*f.parent_id) && gone.insert(f.id).second) {
                    grew = true;
                }
            }
        }
        // Must run before delete_folder, while the service still lists these files. A contested
        // local delete is dropped from the excuses because the colleague's delete now accounts for
        // the file.
        for (const auto& f : sim.server.files()) {
            if (f.folder_id && gone.contains(*f.folder_id)) {
                sim.ledger.given_up(f.content);
                sim.excuses.deleted_ids.insert(f.id);
                sim.excuses.contested_deletes.erase(f.id);
            }
        }
        for (const auto& id : gone) {
            sim.excuses.deleted_ids.insert(id);
        }
        sim.trace.push_back(
            fmt::format("{}: remote folder delete {} ({})", index, folder.name, folder.id));
        sim.server.delete_folder(folder.id);
        return true;
    }
    case StepKind::ClockStep:
        sim.trace.push_back(fmt::format("{}: the clocks jump an hour ahead", index));
        // Both clocks move by the same hour, so the step adds no difference between the service's
        // time and the device's.
        sim.server.advance_clock(std::chrono::hours(1));
        sim.clock->advance(std::chrono::hours(1));
        return true;
    default:
        return false;
    }
}

} // namespace vantel::sync::simulation
