#include "sync/remote/new_items.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "sync/drive/cloud_filter.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/remote/sent_upload.hpp"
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
            b[i] = static_cast<unsigned char>(now >> ((i % 8) * 8));
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                       "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                       b[12], b[13], b[14], b[15]);
}

// Who holds a path in the store: no row, the item's own row, or another entry's (a store that
// cannot be read counts as another's: its row may be there).
enum class Holder { Nobody, Self, Other };

Holder row_holding(const FolderStructure& ctx, std::string_view id, const std::string& path) {
    auto row = ctx.db->get_sync_state_by_path(path);
    if (!row) {
        logger().warn("claim: sync_state lookup failed for {}: {}", path, row.error().to_string());
        return Holder::Other;
    }
    // Only a row of exactly this path holds it: a case twin's row belongs to another entry.
    if (*row && (*row)->local_path == path) {
        return (*row)->id == id ? Holder::Self : Holder::Other;
    }
    return Holder::Nobody;
}

// Whether a new item may take the candidate: another entry's row holds it whether or not its
// file is on disk (a file moved away whose delete has not gone, a download still to run); else
// it is free when nothing stands there, and the item's own when its row holds it or what stands
// there is an untracked directory for a folder or an untracked placeholder for a file.
bool may_take(const FolderStructure& ctx, std::string_view id, const std::string& candidate,
              ItemKind kind, const ClaimedPaths& claimed) {
    switch (claimed.holds_stored_rows ? Holder::Nobody : row_holding(ctx, id, candidate)) {
    case Holder::Self:
        return true;
    case Holder::Other:
        return false;
    case Holder::Nobody:
        break;
    }
    const EntryKind on_disk = entry_kind(ctx.full(candidate));
    if (on_disk == EntryKind::Missing) {
        return true;
    }
    if (kind == ItemKind::Folder) {
        return on_disk == EntryKind::Directory;
    }
    return on_disk == EntryKind::File && is_placeholder_stub(ctx.full(candidate));
}

bool is_free(const FolderStructure& ctx, const std::string& path, const ClaimedPaths& claimed) {
    return !claimed.paths.contains(path) &&
           (claimed.holds_stored_rows || row_holding(ctx, {}, path) == Holder::Nobody) &&
           entry_kind(ctx.full(path)) == EntryKind::Missing;
}

// The first "<stem> (<n>).<ext>" beside `candidate` (n from 2 to 999) that `usable` accepts,
// else "<stem>_<uuid>.<ext>".
template <class Usable> std::string free_name_beside(const std::string& candidate, Usable usable) {
    const std::filesystem::path path(candidate);
    std::string stem = path.stem().string();
    if (stem.empty()) {
        stem = "file";
    }
    const std::string extension = path.extension().string(); // with its "."
    const std::string parent = parent_key(candidate);
    for (int n = 2; n <= 999; ++n) {
        const std::string name = fmt::format("{} ({}){}", stem, n, extension);
        std::string next = parent.empty() ? name : join_path(parent, name);
        if (usable(next)) {
            return next;
        }
    }
    const std::string name = fmt::format("{}_{}{}", stem, random_uuid(), extension);
    return parent.empty() ? name : join_path(parent, name);
}

std::string free_name_beside(const FolderStructure& ctx, const std::string& candidate,
                             const ClaimedPaths& claimed) {
    return free_name_beside(candidate,
                            [&](const std::string& path) { return is_free(ctx, path, claimed); });
}

// What sets a folder and a file apart where new items are placed and recorded.
ItemKind kind_of(const services::RemoteFolder& /*folder*/) {
    return ItemKind::Folder;
}
ItemKind kind_of(const services::RemoteFile& /*file*/) {
    return ItemKind::File;
}
const std::optional<std::string>& parent_of(const services::RemoteFolder& folder) {
    return folder.parent_id;
}
const std::optional<std::string>& parent_of(const services::RemoteFile& file) {
    return file.folder_id;
}
std::string path_by_rules(const services::RemoteFolder& folder, const FolderMap& map) {
    return folder_path(folder, map);
}
std::string path_by_rules(const services::RemoteFile& file, const FolderMap& map) {
    return file_path(file, map);
}

// The row fields a new folder and a new file share: "synced" and stamped now; a folder counts
// as downloaded, a file not.
template <class Item>
database::SyncStateRecord synced_row(const Item& item, std::string local_path) {
    const bool folder = kind_of(item) == ItemKind::Folder;
    database::SyncStateRecord row;
    row.id = item.id;
    row.type = folder ? "folder" : "file";
    row.account_id = item.account;
    row.contact_id = item.contact;
    row.company_id = item.company;
    row.parent_id = parent_of(item);
    row.name = item.name;
    row.local_path = std::move(local_path);
    row.remote_updated_at = item.updated_at;
    row.is_downloaded = folder;
    row.sync_status = "synced";
    row.last_synced_at = sync_time_now();
    return row;
}

// Where a new item would go: below its parent folder (created in this pass or stored), else
// where the path rules put it.
template <class Item>
std::string candidate_path(const FolderStructure& ctx, const Item& item, const FolderMap& map,
                           const ClaimedPaths& claimed) {
    auto parent = parent_local_path(parent_of(item), claimed, *ctx.db);
    return parent ? join_path(*parent, sanitize_name(item.name)) : path_by_rules(item, map);
}

// The path a new item takes, claimed for the pass.
template <class Item>
std::string claim_new_item_path(const FolderStructure& ctx, const Item& item, const FolderMap& map,
                                ClaimedPaths& claimed) {
    return claim_local_path(ctx, item.id, candidate_path(ctx, item, map, claimed), kind_of(item),
                            claimed);
}

} // namespace

std::string sync_time_now() {
    return utils::format_utc_millis(std::chrono::system_clock::now());
}

database::SyncStateRecord remote_folder_row(const services::RemoteFolder& folder,
                                            std::string local_path) {
    return synced_row(folder, std::move(local_path));
}

database::SyncStateRecord remote_file_row(const services::RemoteFile& file,
                                          std::string local_path) {
    database::SyncStateRecord row = synced_row(file, std::move(local_path));
    row.size = file.size;
    row.mime_type = file.mime_type;
    row.visibility = file.visibility;
    return row;
}

std::string claim_local_path(const FolderStructure& ctx, std::string_view id,
                             const std::string& candidate, ItemKind kind, ClaimedPaths& claimed) {
    std::string taken =
        !claimed.paths.contains(candidate) && may_take(ctx, id, candidate, kind, claimed)
            ? candidate
            : free_name_beside(ctx, candidate, claimed);
    claimed.paths.insert(taken);
    return taken;
}

std::string claim_move_target(const FolderStructure& ctx, std::string_view id,
                              const std::string& current, const std::string& candidate,
                              ClaimedPaths& claimed) {
    const auto usable = [&](const std::string& path) {
        if (path == current) {
            return true;
        }
        if (claimed.paths.contains(path)) {
            return false;
        }
        // A row of exactly this path owns it, whether or not its file is on disk yet: the
        // item's own (moved there with its folder) is usable, another's is not.
        switch (row_holding(ctx, id, path)) {
        case Holder::Self:
            return true;
        case Holder::Other:
            return false;
        case Holder::Nobody:
            break;
        }
        return entry_kind(ctx.full(path)) == EntryKind::Missing;
    };
    std::string taken = usable(candidate) ? candidate : free_name_beside(candidate, usable);
    claimed.paths.insert(taken);
    return taken;
}

std::string free_path_beside(const std::string& candidate,
                             const std::function<bool(const std::string&)>& usable) {
    return free_name_beside(candidate, usable);
}

database::SyncStateRecord new_file_state(const FolderStructure& ctx,
                                         const services::RemoteFile& file, const FolderMap& map,
                                         ClaimedPaths& claimed) {
    const std::string candidate = candidate_path(ctx, file, map, claimed);
    const auto& waiting = claimed.waiting_uploads;
    const bool may_adopt =
        !waiting || waiting->contains(candidate) || waiting->contains(ctx.full(candidate));
    if (may_adopt && !claimed.paths.contains(candidate)) {
        if (auto adopted = adopt_sent_upload(ctx, file, candidate)) {
            claimed.paths.insert(adopted->local_path.value_or(candidate));
            return std::move(*adopted);
        }
    }
    return remote_file_row(file,
                           claim_local_path(ctx, file.id, candidate, ItemKind::File, claimed));
}

std::expected<database::SyncStateRecord, std::string>
create_local_folder(const FolderStructure& ctx, const services::RemoteFolder& folder,
                    const FolderMap& map, ClaimedPaths& claimed) {
    if (folder.deleted()) {
        return std::unexpected(std::string("Folder is deleted"));
    }
    const std::string path = claim_new_item_path(ctx, folder, map, claimed);
    claimed.folders.insert_or_assign(folder.id, path);
    const std::string full = ctx.full(path);
    if (auto made = make_dirs_announced(ctx.root.string(), path, *ctx.registry); !made) {
        return std::unexpected(
            fmt::format("Failed to create directory {}: {}", full, made.error().message()));
    }
    return remote_folder_row(folder, path);
}

} // namespace vantel::sync
