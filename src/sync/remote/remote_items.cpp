#include "sync/remote/remote_items.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "database/sync_writes.hpp"
#include "sync/drive/cloud_filter.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/remote/folder_sweeps.hpp"
#include "sync/remote/new_items.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

void fail(ItemPass& pass, const std::string& id, std::string_view type, std::string message) {
    pass.outcome.errors.push_back(ApplyError{id, std::string(type), std::move(message), false});
}

// A failure of the store: the item may apply next time.
void fail_store(ItemPass& pass, const std::string& id, std::string_view type, std::string message) {
    pass.outcome.errors.push_back(ApplyError{id, std::string(type), std::move(message), true});
}

// Whether writing `row` over `old` would change nothing but the time of the sync: re-applying an
// item the service reports again unchanged then writes neither the row nor an activity.
bool unchanged(const database::SyncStateRecord& old, database::SyncStateRecord row) {
    row.last_synced_at = old.last_synced_at;
    return row == old;
}

std::optional<std::string_view> optional_path(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return std::string_view(*path);
}

// Writes a row, with its activity when the pass records them.
database::DbResult<void> write(ItemPass& pass, const database::SyncStateRecord& row,
                               const database::RemoteActivity& activity) {
    return pass.record ? database::write_remote_item(*pass.ctx.db, row, activity)
                       : pass.ctx.db->upsert_sync_state(row);
}

database::DbResult<void> erase(ItemPass& pass, const std::string& id,
                               const database::RemoteActivity& activity) {
    if (pass.record) {
        return database::delete_remote_item(*pass.ctx.db, id, activity);
    }
    auto deleted = pass.ctx.db->delete_sync_state(id);
    if (!deleted) {
        return std::unexpected(deleted.error());
    }
    return {};
}

// Where a known item belongs now: below its parent's current local path (moved earlier in this
// pass, created in it, or stored), else where the path rules put it.
std::string target_path(ItemPass& pass, const std::optional<std::string>& parent,
                        const std::string& name, const std::string& by_rules) {
    if (auto base = parent_local_path(parent, pass.claimed, *pass.ctx.db)) {
        return join_path(*base, sanitize_name(name));
    }
    return by_rules;
}

// Where a known entry is to stand: `wanted`, unless a rename or move of it made here has not
// reached the service yet. Then it stays where the user put it: the queued change takes that name
// to the service and a later pull agrees, while moving it back now would undo the user's rename
// on disk under the queued change. Nothing (an error noted) when the queue cannot be read.
std::optional<std::string> path_to_take(ItemPass& pass, const database::SyncStateRecord& old,
                                        std::string wanted, std::string_view type) {
    const std::string old_path = old.local_path.value_or("");
    if (old_path.empty() || old_path == wanted) {
        return wanted;
    }
    auto unsent = database::has_unsent_local_move(*pass.ctx.db, old.id);
    if (!unsent) {
        fail_store(pass, old.id, type, fmt::format("DB error: {}", unsent.error().to_string()));
        return std::nullopt;
    }
    return *unsent ? old_path : wanted;
}

// Moves an entry and everything in it to a new path, announced, never over an existing entry.
std::expected<void, std::error_code>
move_announced(const FolderStructure& ctx, const std::string& from, const std::string& to) {
    SelfWriteMarks marks(*ctx.registry);
    for (auto& path : tree_paths(ctx.root.string(), from)) {
        marks.add(to + path.substr(from.size()), SelfWriteRegistry::Act::Move);
        marks.add(std::move(path));
    }
    if (auto made = make_dirs_announced(ctx.root.string(), parent_key(to), *ctx.registry); !made) {
        return made;
    }
    return move_no_replace(ctx.full(from), ctx.full(to));
}

// The download rule of a known "synced" file: its content stays current only when neither its
// size nor its update time changed on the service.
bool content_still_current(const database::SyncStateRecord& old, const services::RemoteFile& f) {
    return old.is_downloaded && old.size == f.size && old.remote_updated_at &&
           *old.remote_updated_at == f.updated_at;
}

// Whether the regular file at `full` is still the one the row recorded: downloaded, the same
// size, and not modified after the row's local time (the file's time when written by us, or the
// time it was sent), to the millisecond the store keeps: a save made a moment after our own
// write is the user's. A row without a local time is judged by its size alone. A row not
// downloaded records the size of the service's version: the file standing there is then the
// copy of an earlier version this device wrote or sent (the row's local time is that copy's),
// still waiting for its download, when it was not modified after that time; without a local
// time it is not ours to judge.
bool file_as_recorded(const std::string& full, const database::SyncStateRecord& row) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (row.is_downloaded ? !row.size || st.st_size != *row.size : !row.local_updated_at) {
        return false;
    }
    if (!row.local_updated_at) {
        return true;
    }
    const auto recorded = utils::parse_timestamp(*row.local_updated_at);
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (!recorded) {
        return false;
    }
    return utils::written_no_later_than(modified, *recorded);
}

// The item's on-demand placeholder beside it ("a.pdf" -> "a.pdf.vantel").
std::string placeholder_path(const std::string& path) {
    return path + ".vantel";
}

// Whether a real placeholder record stands there (a user's file that merely carries the name is
// theirs).
bool holds_placeholder(const FolderStructure& ctx, const std::string& path) {
    return entry_kind(ctx.full(path)) == EntryKind::File && is_placeholder_stub(ctx.full(path));
}

} // namespace

void apply_new_folder(ItemPass& pass, const services::RemoteFolder& folder) {
    auto row = create_local_folder(pass.ctx, folder, pass.map, pass.claimed);
    if (!row) {
        fail(pass, folder.id, "folder", row.error());
        return;
    }
    if (auto written = write(
            pass, *row, {"create_folder", "folder", folder.id, optional_path(row->local_path)});
        !written) {
        fail_store(pass, folder.id, "folder",
                   fmt::format("DB upsert failed: {}", written.error().to_string()));
        return;
    }
    ++pass.outcome.folders_created;
}

void apply_known_folder(ItemPass& pass, const services::RemoteFolder& folder,
                        const database::SyncStateRecord& old) {
    const std::string old_path = old.local_path.value_or("");
    auto taken = path_to_take(
        pass, old, target_path(pass, folder.parent_id, folder.name, folder_path(folder, pass.map)),
        "folder");
    if (!taken) {
        return;
    }
    std::string new_path = std::move(*taken);
    if (!old_path.empty() && old_path != new_path) {
        if (entry_kind(pass.ctx.full(old_path)) == EntryKind::Missing) {
            if (auto made =
                    make_dirs_announced(pass.ctx.root.string(), new_path, *pass.ctx.registry);
                !made) {
                fail(pass, folder.id, "folder",
                     fmt::format("Failed to create directory: {}", made.error().message()));
                return;
            }
        } else {
            new_path = claim_move_target(pass.ctx, folder.id, old_path, new_path, pass.claimed);
            if (auto made = make_dirs_announced(pass.ctx.root.string(), parent_key(new_path),
                                                *pass.ctx.registry);
                !made) {
                fail(pass, folder.id, "folder",
                     fmt::format("Failed to create parent dir: {}", made.error().message()));
                return;
            }
            if (auto moved = move_announced(pass.ctx, old_path, new_path); !moved) {
                fail(pass, folder.id, "folder",
                     fmt::format("Failed to rename folder: {}", moved.error().message()));
                return;
            }
            // The folder and every row below it take the new path together; the row's other
            // columns follow with its activity.
            if (auto cascaded = database::move_entry(
                    *pass.ctx.db,
                    database::EntryMove{old.id, old_path, new_path, true, std::nullopt},
                    std::nullopt, pass.ctx.root.string());
                !cascaded) {
                logger().error("Failed to cascade path update: {}", cascaded.error().to_string());
            }
        }
    }
    database::SyncStateRecord row = remote_folder_row(folder, new_path);
    row.local_updated_at = old.local_updated_at;
    row.metadata_json = old.metadata_json;
    pass.claimed.folders.insert_or_assign(folder.id, new_path);
    if (unchanged(old, row)) {
        return;
    }
    if (auto written =
            write(pass, row, {"move_folder", "folder", folder.id, optional_path(old.local_path)});
        !written) {
        fail_store(pass, folder.id, "folder",
                   fmt::format("DB upsert failed: {}", written.error().to_string()));
        return;
    }
    ++pass.outcome.folders_updated;
}

void apply_new_file(ItemPass& pass, const services::RemoteFile& file) {
    const auto row = new_file_state(pass.ctx, file, pass.map, pass.claimed);
    if (auto written = write(pass, row, {"upload", "file", file.id, optional_path(row.local_path)});
        !written) {
        fail_store(pass, file.id, "file",
                   fmt::format("DB upsert failed: {}", written.error().to_string()));
        return;
    }
    ++pass.outcome.files_created;
}

void apply_known_file(ItemPass& pass, const services::RemoteFile& file,
                      const database::SyncStateRecord& old) {
    const std::string old_path = old.local_path.value_or("");
    auto taken = path_to_take(
        pass, old, target_path(pass, file.folder_id, file.name, file_path(file, pass.map)), "file");
    if (!taken) {
        return;
    }
    std::string new_path = std::move(*taken);
    if (!old_path.empty() && old_path != new_path) {
        // A name taken by another entry: the file goes beside it, as a new one would.
        new_path = claim_move_target(pass.ctx, file.id, old_path, new_path, pass.claimed);
    }
    if (!old_path.empty() && old_path != new_path) {
        // The placeholder first, then the file; neither ever replaces what stands at the target.
        const std::string old_stub = placeholder_path(old_path);
        if (holds_placeholder(pass.ctx, old_stub)) {
            (void)move_announced(pass.ctx, old_stub, placeholder_path(new_path));
        }
        if (entry_kind(pass.ctx.full(old_path)) != EntryKind::Missing) {
            if (auto moved = move_announced(pass.ctx, old_path, new_path); !moved) {
                fail(pass, file.id, "file",
                     fmt::format("Failed to move file {} -> {}: {}", old_path, new_path,
                                 moved.error().message()));
                return;
            }
        }
    }
    database::SyncStateRecord row = remote_file_row(file, new_path);
    row.local_updated_at = old.local_updated_at;
    row.metadata_json = old.metadata_json;
    if (old.sync_status == "synced") {
        row.is_downloaded = content_still_current(old, file);
    } else {
        // The local edit (or the wait for a download) stands: status, content, size and times
        // stay, and the sync cycle's conflict rule decides.
        row.sync_status = old.sync_status;
        row.is_downloaded = old.is_downloaded;
        row.size = old.size;
        row.last_synced_at = old.last_synced_at;
    }
    if (unchanged(old, row)) {
        return;
    }
    if (auto written = write(pass, row, {"update", "file", file.id, optional_path(old.local_path)});
        !written) {
        fail_store(pass, file.id, "file",
                   fmt::format("DB upsert failed: {}", written.error().to_string()));
        return;
    }
    ++pass.outcome.files_updated;
}

void apply_deletion(ItemPass& pass, const std::string& id, std::string_view entity_type) {
    auto row = pass.ctx.db->get_sync_state(id);
    if (!row) {
        fail_store(pass, id, entity_type, fmt::format("DB error: {}", row.error().to_string()));
        return;
    }
    if (*row) {
        retire_row(pass, **row);
    }
}

void retire_row(ItemPass& pass, const database::SyncStateRecord& row) {
    const bool folder = row.type != "file";
    const std::string rel = row.local_path.value_or("");
    const database::RemoteActivity activity{folder ? "delete_folder" : "delete",
                                            folder ? "folder" : "file", row.id,
                                            optional_path(row.local_path)};
    if (folder) {
        if (auto deleted = erase(pass, row.id, activity); !deleted) {
            fail_store(pass, row.id, "folder",
                       fmt::format("DB delete failed: {}", deleted.error().to_string()));
            return;
        }
        if (!rel.empty()) {
            pass.deleted_folders.push_back(rel);
        }
        ++pass.outcome.folders_deleted;
        return;
    }
    if (!rel.empty()) {
        const std::string full = pass.ctx.full(rel);
        const bool on_disk = entry_kind(full) == EntryKind::File;
        auto queued = has_queued_changes(*pass.ctx.db, row.id, full);
        // The file is looked at again last, right before it would go: an edit not queued yet
        // (or a file the store never saw written) is the user's.
        if (on_disk &&
            (row.sync_status != "synced" || !queued || *queued || !file_as_recorded(full, row))) {
            // The local edit wins over the delete: the file stays and returns as a new file.
            const nlohmann::json payload = {
                {"contactId", row.contact_id ? nlohmann::json(*row.contact_id) : nullptr},
                {"companyId", row.company_id ? nlohmann::json(*row.company_id) : nullptr}};
            auto retired = database::retire_edited_file(
                *pass.ctx.db, row.id, full, payload.dump(),
                "file deleted on the service; the local copy is uploaded as a new file",
                pass.record ? std::optional(activity) : std::nullopt);
            if (!retired) {
                fail_store(pass, row.id, "file",
                           fmt::format("DB delete failed: {}", retired.error().to_string()));
                return;
            }
            logger().warn("{} was deleted on the service but holds local changes: kept and "
                          "queued for upload as a new file",
                          rel);
            ++pass.outcome.files_deleted;
            return;
        }
        SelfWriteMarks marks(*pass.ctx.registry);
        const std::string stub = placeholder_path(rel);
        marks.add(stub);
        marks.add(rel);
        if (holds_placeholder(pass.ctx, stub)) {
            (void)std::remove(pass.ctx.full(stub).c_str());
        }
        if (on_disk) {
            (void)std::remove(full.c_str());
        }
    }
    if (auto deleted = erase(pass, row.id, activity); !deleted) {
        fail_store(pass, row.id, "file",
                   fmt::format("DB delete failed: {}", deleted.error().to_string()));
        return;
    }
    ++pass.outcome.files_deleted;
}

void remove_deleted_folders(ItemPass& pass) {
    std::sort(pass.deleted_folders.begin(), pass.deleted_folders.end(),
              [](const std::string& a, const std::string& b) {
                  return path_components(a).size() > path_components(b).size();
              });
    for (const auto& rel : pass.deleted_folders) {
        const std::string full = pass.ctx.full(rel);
        if (entry_kind(full) != EntryKind::Directory) {
            continue;
        }
        std::string reason;
        auto below = pass.ctx.db->list_sync_states_under_path(rel + "/");
        if (!below) {
            reason = below.error().to_string();
        } else if (!below->empty()) {
            reason = "items of the service are still tracked in it";
        } else if (auto holds = folder_holds_local_data(pass.ctx, rel); !holds) {
            reason = holds.error();
        } else if (*holds) {
            reason = "it holds files this computer has not uploaded";
        } else if (auto removed = remove_folder_without_local_data(pass.ctx, rel); !removed) {
            reason = removed.error();
        } else {
            continue;
        }
        logger().warn("Could not delete folder {} (may contain local content): {}", full, reason);
    }
    pass.deleted_folders.clear();
}

} // namespace vantel::sync
