#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "database/sync_state.hpp"
#include "standin/standin_types.hpp"
#include "sync/drive/path_mapper.hpp"

// Convergence as the user sees it: the live tree of the service (files with their names, folders
// and owners, folders with their parents) and the Drive hold the same things, compared item by
// item both ways. The store only pairs a service item with its local path; a row is never taken
// for the item itself.
namespace vantel::sync::simulation {

// A file the engine keeps for itself (a download's part file, a copy set aside, a file being
// fetched): the user does not see it and the next start removes it.
inline bool is_engine_leftover(const std::string& name) {
    return name.starts_with(".vantel-") ||
           (name.starts_with(".") && name.ends_with(".vantel-part")) || name.ends_with(".vantel");
}

struct TreeView {
    std::vector<standin::File> files;            // live files of the service
    std::vector<standin::Folder> folders;        // live folders of the service
    std::vector<database::SyncStateRecord> rows; // file, folder and category rows
    // company id -> "Companies/<name>" for every name it had (see Excuses::company_names)
    std::map<std::string, std::set<std::string>> company_folders;
    std::map<std::string, std::string> local_files; // Drive path -> bytes
    std::vector<std::string> local_folders; // folders a user keeps files in, below the roots
};

namespace tree_detail {

// Whether `local` is the local form of the service name `name`: its sanitised form, or that
// with a " (n)" before the extension (two service items of one local name).
inline bool names_match(const std::string& local, const std::string& name) {
    const auto clean = sanitize_name(name);
    if (local == clean) {
        return true;
    }
    const std::filesystem::path path(clean);
    const auto stem = path.has_extension() ? path.stem().string() : clean;
    const auto ext = path.has_extension() ? path.extension().string() : std::string();
    static const std::regex kSuffix{R"( \([0-9]+\))"};
    return local.size() > stem.size() + ext.size() && local.starts_with(stem) &&
           local.ends_with(ext) &&
           std::regex_match(local.substr(stem.size(), local.size() - stem.size() - ext.size()),
                            kSuffix);
}

inline std::string parent_of(const std::string& rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

} // namespace tree_detail

// What differs, one line per item.
inline std::vector<std::string> compare_trees(const TreeView& view) {
    using namespace tree_detail;
    std::vector<std::string> failures;
    std::map<std::string, const database::SyncStateRecord*> by_id;
    std::map<std::string, const database::SyncStateRecord*> by_path;
    for (const auto& row : view.rows) {
        by_id[row.id] = &row;
        if (row.local_path) {
            by_path[*row.local_path] = &row;
        }
    }
    std::map<std::string, std::string> live_files;
    std::set<std::string> live_folders;
    for (const auto& f : view.files) {
        live_files[f.id] = f.content;
    }
    for (const auto& f : view.folders) {
        live_folders.insert(f.id);
    }
    // The local folders a service item may be in, from its folder's or owner's row.
    const auto expected_parents = [&](const std::optional<std::string>& folder,
                                      const std::optional<std::string>& contact,
                                      const std::optional<std::string>& company) {
        std::set<std::string> parents;
        if (folder) {
            if (const auto row = by_id.find(*folder);
                row != by_id.end() && row->second->local_path) {
                parents.insert(*row->second->local_path);
            }
        } else if (!contact && !company) {
            parents.insert("General");
        } else if (!contact) {
            if (const auto named = view.company_folders.find(*company);
                named != view.company_folders.end()) {
                parents = named->second;
            }
        } else {
            for (const auto& row : view.rows) {
                if (row.type == "category" && row.local_path && row.contact_id == contact) {
                    parents.insert(*row.local_path);
                }
            }
        }
        return parents;
    };
    const auto check_place = [&](const std::string& what, const std::string& name,
                                 const std::string& rel, const std::set<std::string>& parents) {
        if (parents.empty()) {
            failures.push_back(
                fmt::format("{} {}: its folder or owner has no local folder", what, rel));
        } else if (!parents.contains(parent_of(rel))) {
            failures.push_back(fmt::format("{} {} is in {} locally, in {} on the service", what,
                                           rel, parent_of(rel), *parents.begin()));
        }
        if (!names_match(std::filesystem::path(rel).filename().string(), name)) {
            failures.push_back(fmt::format("{} {} is called {} on the service", what, rel, name));
        }
    };

    for (const auto& f : view.files) {
        const auto row = by_id.find(f.id);
        if (row == by_id.end() || !row->second->local_path) {
            failures.push_back("no row for service file " + f.name + " (" + f.id + ")");
            continue;
        }
        const auto& rel = *row->second->local_path;
        const auto local = view.local_files.find(rel);
        if (local == view.local_files.end()) {
            failures.push_back("service file missing locally: " + rel);
            continue;
        }
        if (local->second != f.content) {
            failures.push_back("bytes differ: " + rel);
        }
        check_place("file", f.name, rel, expected_parents(f.folder_id, f.contact_id, f.company_id));
    }
    for (const auto& f : view.folders) {
        const auto row = by_id.find(f.id);
        if (row == by_id.end() || !row->second->local_path) {
            failures.push_back("no row for service folder " + f.name + " (" + f.id + ")");
            continue;
        }
        const auto& rel = *row->second->local_path;
        if (std::find(view.local_folders.begin(), view.local_folders.end(), rel) ==
            view.local_folders.end()) {
            failures.push_back("service folder missing locally: " + rel);
            continue;
        }
        check_place("folder", f.name, rel,
                    expected_parents(f.parent_id, f.contact_id, f.company_id));
    }

    for (const auto& [rel, bytes] : view.local_files) {
        if (std::filesystem::path(rel).filename().string().starts_with(".")) {
            continue; // hidden: not the user's (the engine's leftovers are judged apart)
        }
        const auto row = by_path.find(rel);
        if (row == by_path.end()) {
            failures.push_back("local file unknown to the store: " + rel);
            continue;
        }
        const auto live = live_files.find(row->second->id);
        if (live == live_files.end()) {
            failures.push_back("local file not on the service (deleted there or never sent): " +
                               rel);
        } else if (live->second != bytes) {
            failures.push_back("local file differs from the service's: " + rel);
        }
    }
    for (const auto& rel : view.local_folders) {
        const auto row = by_path.find(rel);
        const bool on_service = row != by_path.end() && live_folders.contains(row->second->id);
        if (!on_service && !rel.starts_with("General/")) { // see Excuses: General's own folders
            failures.push_back("local folder not on the service: " + rel);
        }
    }
    return failures;
}

} // namespace vantel::sync::simulation
