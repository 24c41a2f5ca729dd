#include "sync/local/local_observation.hpp"

#include <sys/stat.h>

#include "sync/drive/drive_open.hpp"
#include "sync/drive/path_mapper.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

using database::ContactCompany;
using database::DbResult;
using database::SyncStateRecord;

NodeState stat_node(const std::string& full_path) {
    struct stat st {};
    if (::lstat(full_path.c_str(), &st) != 0) {
        return {};
    }
    NodeState node;
    node.size = static_cast<std::int64_t>(st.st_size);
    node.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
        node.kind = NodeKind::File;
    } else if (S_ISDIR(st.st_mode)) {
        node.kind = NodeKind::Folder;
    } else {
        node.kind = NodeKind::Unsupported;
        node.what = S_ISLNK(st.st_mode)    ? "symbolic link"
                    : S_ISFIFO(st.st_mode) ? "FIFO"
                    : S_ISSOCK(st.st_mode) ? "socket"
                                           : "device";
    }
    return node;
}

std::string mtime_text(std::int64_t mtime_ns) {
    return utils::format_utc_millis(
        utils::SystemTime(std::chrono::duration_cast<utils::SystemTime::duration>(
            std::chrono::nanoseconds(mtime_ns))));
}

namespace {

// Whether a path spelt otherwise than `relative` lies in another folder: a folder above it whose
// spelling differs and that still exists is a case twin of its own (two companies "Acme" and
// "acme" have two folders), not the folder `relative` is in.
bool in_twin_folder(std::string_view drive_root, std::string_view other,
                    std::string_view relative) {
    const auto theirs = path_components(other);
    const auto ours = path_components(relative);
    std::string folder;
    for (std::size_t i = 0; i + 1 < theirs.size() && i + 1 < ours.size(); ++i) {
        folder = folder.empty() ? std::string(theirs[i]) : folder + "/" + std::string(theirs[i]);
        if (theirs[i] != ours[i] &&
            stat_node(join_path(drive_root, folder)).kind != NodeKind::Missing) {
            return true;
        }
    }
    return false;
}

// The case rule over the rows of a path in every case: the exact spelling; else the first row
// spelt otherwise, and that only when its own file is gone and no folder of its path spelt
// otherwise is still there.
std::optional<SyncStateRecord> pick_by_case_rule(std::vector<SyncStateRecord>& rows,
                                                 std::string_view drive_root,
                                                 std::string_view relative) {
    for (auto& row : rows) {
        if (row.local_path == relative) {
            return std::move(row);
        }
    }
    if (rows.empty() || !rows.front().local_path) {
        return std::nullopt;
    }
    const std::string& other = *rows.front().local_path;
    if (stat_node(join_path(drive_root, other)).kind != NodeKind::Missing) {
        return std::nullopt; // its twin still exists: another file
    }
    if (in_twin_folder(drive_root, other, relative)) {
        return std::nullopt; // the row of a file that was in the twin folder
    }
    return std::move(rows.front());
}

} // namespace

DbResult<std::optional<SyncStateRecord>> find_row_by_case_rule(database::Database& db,
                                                               std::string_view drive_root,
                                                               std::string_view relative) {
    auto found = db.look_up_local_path(relative, {});
    if (!found) {
        return std::unexpected(found.error());
    }
    return pick_by_case_rule(found->rows, drive_root, relative);
}

DbResult<ContactCompany> resolve_owner(database::Database& db, std::string_view drive_root,
                                       std::string_view relative) {
    const std::string parent = parent_key(relative);
    if (parent.empty()) {
        return ContactCompany{};
    }
    auto row = find_row_by_case_rule(db, drive_root, parent);
    if (!row) {
        return std::unexpected(row.error());
    }
    if (*row && ((*row)->type == "folder" || (*row)->type == "category") &&
        ((*row)->contact_id || (*row)->company_id)) {
        return ContactCompany{(*row)->contact_id, (*row)->company_id};
    }
    // The category folder: the first two pieces, empty pieces kept.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= relative.size() && pieces.size() < 2; ++i) {
        if (i == relative.size() || relative[i] == '/' || relative[i] == '\\') {
            pieces.push_back(relative.substr(start, i - start));
            start = i + 1;
        }
    }
    if (pieces.size() < 2) {
        return ContactCompany{};
    }
    const std::string category = std::string(pieces[0]) + "/" + std::string(pieces[1]);
    auto found = db.find_contact_company_under_path(category);
    if (!found) {
        return std::unexpected(found.error());
    }
    return found->value_or(ContactCompany{});
}

LocalObservation observe_event(database::Database& db, std::string_view drive_root,
                               WatchEvent event, ObservationCache& cache,
                               const std::function<bool(std::string_view)>& burst_has_upload) {
    LocalObservation obs;
    obs.event = std::move(event);
    const std::string& rel = obs.event.relative_path;
    obs.node = stat_node(obs.event.path);
    if (link_on_path(std::string(drive_root), parent_key(rel))) {
        // A folder on the way is a link now: what the status query found behind it is not the
        // Drive's, and neither is its absence.
        obs.node = NodeState{NodeKind::Unsupported, 0, 0, "path through a symbolic link"};
    }
    if (obs.node.kind == NodeKind::Unsupported) {
        return obs; // never synced: nothing else to read
    }
    // The row and the waiting upload in one read; the upload counts only for an untracked file.
    auto found = db.look_up_local_path(rel, obs.event.path);
    if (!found) {
        obs.store_error = found.error();
        return obs;
    }
    obs.row = pick_by_case_rule(found->rows, drive_root, rel);

    if (obs.node.kind == NodeKind::Missing) {
        if (!obs.row || obs.row->type == "folder") {
            auto below = db.list_sync_states_under_path(rel + "/");
            if (!below) {
                obs.store_error = below.error();
                return obs;
            }
            obs.below = std::move(*below);
        }
        if (!obs.row) {
            obs.upload_waiting = found->upload_waiting;
        }
        return obs;
    }
    if (obs.row) {
        return obs;
    }
    // Untracked: its owner, and for a file whether its upload waits already.
    const std::string parent = parent_key(rel);
    auto cached = cache.owners.find(parent);
    if (cached == cache.owners.end()) {
        auto owner = resolve_owner(db, drive_root, rel);
        if (!owner) {
            obs.store_error = owner.error();
            return obs;
        }
        cached = cache.owners.emplace(parent, *owner).first;
    }
    obs.owner = cached->second;
    if (obs.node.kind == NodeKind::File) {
        obs.upload_waiting =
            found->upload_waiting || (burst_has_upload && burst_has_upload(obs.event.path));
    }
    return obs;
}

} // namespace vantel::sync
