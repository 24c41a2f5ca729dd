/*
 * Brings the contact folders on disk and their rows in the store in line with one changes
 * response. Contact ids gathered from its files, folders and contact list are looked up in the
 * folder map; each one with a display name is renamed if its stored name differs, gets a directory
 * if none is there, and adds a row to a batch written at the end. The disk is therefore changed
 * before the rows are upserted, and nothing starts until an account id is known for them.
 */
#include "sync/remote/category_folders.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "database/sync_writes.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/drive/root_protection.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::folder_structure");
}

// Only the first file, or else the first folder, is looked at, so one response is taken to belong
// to one account.
std::optional<std::string> account_of(database::Database& db,
                                      const services::ChangesResponse& response) {
    if (!response.files.empty()) {
        return response.files.front().account;
    }
    if (!response.folders.empty()) {
        return response.folders.front().account;
    }
    auto stored = db.get_setting("user_info");
    if (!stored || !*stored) {
        return std::nullopt;
    }
    // With exceptions switched off, malformed JSON gives a discarded value, which is not an
    // object, so bad text ends in nullopt instead of a throw.
    auto user = nlohmann::json::parse(**stored, nullptr, false);
    if (user.is_object() && user.contains("account_id") && user["account_id"].is_string()) {
        return user["account_id"].get<std::string>();
    }
    return std::nullopt;
}

// Renames a contact's folder after its name changed; false when the folder stays where it was
// (its row then keeps the old path).
bool rename_category(const FolderStructure& ctx, const std::string& id, const std::string& old_path,
                     const std::string& new_path) {
    // When the folder is already gone from disk, the move is skipped and only the stored paths are
    // carried over.
    if (entry_kind(ctx.full(old_path)) != EntryKind::Missing) {
        SelfWriteMarks marks(*ctx.registry);
        marks.add_tree(ctx.root.string(), old_path);
        // The part after the old prefix is kept: from "Contacts/Ann" to "Contacts/Anna", the entry
        // "Contacts/Ann/a.pdf" is marked as "Contacts/Anna/a.pdf". Both sides are marked before
        // the move takes place.
        for (const auto& path : tree_paths(ctx.root.string(), old_path)) {
            marks.add(new_path + path.substr(old_path.size()), SelfWriteRegistry::Act::Move);
        }
        clear_immutable_flag(ctx.full(old_path));
        auto moved = move_no_replace(ctx.full(old_path), ctx.full(new_path));
        if (!moved) {
            logger().error("Failed to rename category folder {} -> {}: {}", old_path, new_path,
                           moved.error().message());
            return false;
        }
        clear_immutable_flag(ctx.full(new_path));
    }
    // Runs after the move on disk, so a failed move leaves the stored paths pointing at where the
    // files still are.
    auto moved = database::move_entry(
        *ctx.db, database::EntryMove{id, old_path, new_path, true, std::nullopt}, std::nullopt,
        ctx.root.string());
    if (moved) {
        logger().info("Renamed category folder: {} -> {} ({} children updated)", old_path, new_path,
                      *moved);
    } else {
        logger().error("Failed to cascade path update: {}", moved.error().to_string());
    }
    return true;
}

} // namespace

void sync_category_folders(const FolderStructure& ctx, const FolderMap& map,
                           const services::ChangesResponse& response) {
    const auto account = account_of(*ctx.db, response);
    if (!account) {
        return;
    }
    std::set<std::string> contact_ids;
    // Company ids are only counted for the log line at the end; no folder or row is made from them
    // here.
    std::set<std::string> company_ids;
    for (const auto& file : response.files) {
        if (file.contact) {
            contact_ids.insert(*file.contact);
        }
        if (file.company) {
            company_ids.insert(*file.company);
        }
    }
    for (const auto& folder : response.folders) {
        if (folder.contact) {
            contact_ids.insert(*folder.contact);
        }
        if (folder.company) {
            company_ids.insert(*folder.company);
        }
    }
    for (const auto& contact : response.contacts.value_or(std::vector<services::RemoteContact>{})) {
        contact_ids.insert(contact.id);
    }
    for (const auto& company :
         response.companies.value_or(std::vector<services::RemoteCompany>{})) {
        company_ids.insert(company.id);
    }

    // Held to the end of the function, so the renames, new directories and flag changes below all
    // happen during its lifetime.
    RootProtectionGuard writable(ctx.root);
    std::vector<database::SyncStateRecord> batch;
    for (const auto& contact_id : contact_ids) {
        auto display = map.contact_names.find(contact_id);
        if (display == map.contact_names.end()) {
            continue;
        }
        const std::string name = sanitize_name(display->second);
        std::string path = join_path(kContactsFolder, name);
        const std::string id = "category_contact_" + contact_id;
        auto existing = ctx.db->get_sync_state(id);
        // The stored name was sanitized too, so a display name that sanitizing alters does not
        // look like a rename on every pass.
        if (existing && *existing && (*existing)->name != name && (*existing)->local_path &&
            !(*existing)->local_path->empty()) {
            if (!rename_category(ctx, id, *(*existing)->local_path, path)) {
                continue; // the folder and its row stay as they are; the next pass tries again
            }
        }
        if (entry_kind(ctx.full(path)) == EntryKind::Missing) {
            (void)make_dirs_announced(ctx.root.string(), path, *ctx.registry);
        }
        clear_immutable_flag(ctx.full(path));
        database::SyncStateRecord row;
        row.id = id;
        row.type = "category";
        row.account_id = *account;
        row.contact_id = contact_id;
        row.name = name;
        row.local_path = std::move(path);
        row.sync_status = "synced";
        row.is_downloaded = false;
        batch.push_back(std::move(row));
    }
    if (!batch.empty()) {
        if (auto written = ctx.db->upsert_sync_states_batch(batch); !written) {
            logger().error("Failed to upsert category entries: {}", written.error().to_string());
        } else {
            logger().info("Upserted {} category entries ({} contacts, {} companies)", batch.size(),
                          contact_ids.size(), company_ids.size());
        }
    }
}

} // namespace vantel::sync
