/*
 * Gives items reported by the service a place in the local Drive and builds the rows that track
 * them. A candidate path is built from the parent's local path when one is found, else from the
 * folder map, and is then kept or swapped for a free name beside it. The ClaimedPaths passed from
 * call to call holds what was handed out before, so two items of one name get different paths.
 * Folders are also created on disk; files only get a row. The rows are returned to the caller, not
 * stored here.
 */
#include "sync/new_items.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "sync/cloud_filter.hpp"
#include "sync/drive_fs.hpp"
#include "sync/folder_structure.hpp"
#include "sync/path_mapper.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::folder_structure");
}

std::string random_uuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // Falls back to the clock: the name only has to be unlikely to be taken.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::size_t i = 0; i < sizeof b; ++i) {
            // i % 8 starts over at b[8], so the clock's eight bytes, lowest first, fill both
            // halves alike.
            b[i] = static_cast<unsigned char>(now >> ((i % 8) * 8));
        }
    }
    // Marks a version 4 UUID: the high four bits here become 4 (0xAB gives 0x4B), and the top two
    // bits of b[8] become binary 10 (0xFF gives 0xBF).
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                       "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                       b[12], b[13], b[14], b[15]);
}

// Whether what stands at the candidate is the item's own to take.
bool may_adopt(const FolderStructure& ctx, std::string_view id, const std::string& candidate,
               ItemKind kind, EntryKind on_disk) {
    auto row = ctx.db->get_sync_state_by_path(candidate);
    if (!row) {
        logger().warn("adopt: sync_state lookup failed for {}: {}", candidate,
                      row.error().to_string());
        // With the owner unknown the entry is left alone, and the caller picks another name.
        return false;
    }
    // Only a row of exactly this path owns it: a case twin's row belongs to another entry.
    if (*row && (*row)->local_path == candidate) {
        // The row's id decides alone here, whatever stands on disk.
        return (*row)->id == id;
    }
    if (kind == ItemKind::Folder) {
        return on_disk == EntryKind::Directory;
    }
    // An untracked file that is not a placeholder stub keeps its name, and the new item goes
    // beside it.
    return on_disk == EntryKind::File && is_placeholder_stub(ctx.full(candidate));
}

// Both tests are needed: a path claimed for a file may have nothing on disk yet.
bool is_free(const FolderStructure& ctx, const std::string& path, const ClaimedPaths& claimed) {
    return !claimed.paths.contains(path) && entry_kind(ctx.full(path)) == EntryKind::Missing;
}

std::string free_name_beside(const FolderStructure& ctx, const std::string& candidate,
                             const ClaimedPaths& claimed) {
    const std::filesystem::path path(candidate);
    std::string stem = path.stem().string();
    if (stem.empty()) {
        stem = "file";
    }
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar (2).gz", while ".env" is all
    // stem and becomes ".env (2)".
    const std::string extension = path.extension().string(); // with its "."
    const std::string parent = parent_key(candidate);
    for (int n = 2; n <= 999; ++n) {
        const std::string name = fmt::format("{} ({}){}", stem, n, extension);
        // join_path puts a "/" between its parts, so a name directly in the Drive folder is used
        // bare.
        std::string next = parent.empty() ? name : join_path(parent, name);
        if (is_free(ctx, next, claimed)) {
            return next;
        }
    }
    // Reached once (2) to (999) are all taken; this name is not checked and relies on the UUID
    // being unique.
    const std::string name = fmt::format("{}_{}{}", stem, random_uuid(), extension);
    return parent.empty() ? name : join_path(parent, name);
}

} // namespace

std::string sync_time_now() {
    return utils::format_utc_millis(std::chrono::system_clock::now());
}

database::SyncStateRecord remote_folder_row(const services::RemoteFolder& folder,
                                            std::string local_path) {
    database::SyncStateRecord row;
    row.id = folder.id;
    row.type = "folder";
    row.account_id = folder.account;
    row.contact_id = folder.contact;
    row.company_id = folder.company;
    row.parent_id = folder.parent_id;
    row.name = folder.name;
    row.local_path = std::move(local_path);
    row.remote_updated_at = folder.updated_at;
    row.is_downloaded = true;
    row.sync_status = "synced";
    row.last_synced_at = sync_time_now();
    return row;
}

database::SyncStateRecord remote_file_row(const services::RemoteFile& file,
                                          std::string local_path) {
    database::SyncStateRecord row;
    row.id = file.id;
    row.type = "file";
    row.account_id = file.account;
    row.contact_id = file.contact;
    row.company_id = file.company;
    row.parent_id = file.folder_id;
    row.name = file.name;
    row.local_path = std::move(local_path);
    row.size = file.size;
    row.mime_type = file.mime_type;
    row.visibility = file.visibility;
    row.remote_updated_at = file.updated_at;
    // "synced" below speaks for the metadata; the content has not been fetched.
    row.is_downloaded = false;
    row.sync_status = "synced";
    row.last_synced_at = sync_time_now();
    return row;
}

std::string claim_local_path(const FolderStructure& ctx, std::string_view id,
                             const std::string& candidate, ItemKind kind, ClaimedPaths& claimed) {
    std::string taken;
    if (!claimed.paths.contains(candidate)) {
        const EntryKind on_disk = entry_kind(ctx.full(candidate));
        // A missing entry is taken without a database lookup; may_adopt is asked only when
        // something stands there.
        if (on_disk == EntryKind::Missing || may_adopt(ctx, id, candidate, kind, on_disk)) {
            taken = candidate;
        }
    }
    if (taken.empty()) {
        taken = free_name_beside(ctx, candidate, claimed);
    }
    claimed.paths.insert(taken);
    return taken;
}

database::SyncStateRecord new_file_state(const FolderStructure& ctx,
                                         const services::RemoteFile& file, const FolderMap& map,
                                         ClaimedPaths& claimed) {
    // The parent's actual local path comes first because the folder may itself have been numbered,
    // as in "Docs (2)".
    auto parent = parent_local_path(file.folder_id, claimed, *ctx.db);
    const std::string candidate =
        parent ? join_path(*parent, sanitize_name(file.name)) : file_path(file, map);
    return remote_file_row(file,
                           claim_local_path(ctx, file.id, candidate, ItemKind::File, claimed));
}

std::expected<database::SyncStateRecord, std::string>
create_local_folder(const FolderStructure& ctx, const services::RemoteFolder& folder,
                    const FolderMap& map, ClaimedPaths& claimed) {
    if (folder.deleted()) {
        return std::unexpected(std::string("Folder is deleted"));
    }
    auto parent = parent_local_path(folder.parent_id, claimed, *ctx.db);
    const std::string candidate =
        parent ? join_path(*parent, sanitize_name(folder.name)) : folder_path(folder, map);
    const std::string path = claim_local_path(ctx, folder.id, candidate, ItemKind::Folder, claimed);
    // Noted before the directory is made, so this entry and the claimed path both remain if
    // creation fails.
    claimed.folders.insert_or_assign(folder.id, path);
    const std::string full = ctx.full(path);
    if (auto made = make_dirs_announced(ctx.root.string(), path, *ctx.registry); !made) {
        return std::unexpected(
            fmt::format("Failed to create directory {}: {}", full, made.error().message()));
    }
    return remote_folder_row(folder, path);
}

} // namespace vantel::sync
