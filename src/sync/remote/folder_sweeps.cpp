/*
 * Compares the folders on disk and the category rows with the company and contact lists of a
 * response, and removes what no longer matches a live entry. The full sweep handles companies
 * first, then the category rows of contacts that left, then contact folders that match neither a
 * live name nor a live row. Each of these removals first asks folder_holds_local_data, and an
 * error there counts as a reason to keep the folder. Disk comes before store: rows are forgotten
 * only after the tree is gone. A mutex-guarded set of keys remembers which kept categories were
 * already warned about.
 */
#include "sync/remote/folder_sweeps.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <glib.h>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

#include <fmt/format.h>

#include "database/remote_tree_store.hpp"
#include "sync/drive/cloud_filter.hpp"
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

// The explicit length is needed because the text starts with a NUL, at which the plain constructor
// would stop: 1 NUL plus 16 characters make 17. The leading NUL also keeps the key apart from row
// ids such as "category_contact_<id>", which share the same set.
const std::string kEmptyStateSentinel = std::string("\0empty-sync-state", 17);
constexpr std::string_view kCompanyGone =
    "folder removed — company is no longer accessible to this user";
constexpr std::string_view kContactGone =
    "folder removed — client is no longer accessible to this user";

// Guards the set below; take it before calling kept_warnings(), as the two functions that use the
// set do.
std::mutex kept_mutex;
std::unordered_set<std::string>& kept_warnings() {
    // Lives in memory only, so after a restart each kept category is warned about once more.
    static std::unordered_set<std::string> kept;
    return kept;
}

// Narrower than the test in folder_holds_local_data, which stops at any status but "synced". This
// one also counts when the folder is missing on disk and that function is not asked.
bool is_unsynced(const database::SyncStateRecord& row) {
    return row.sync_status == "error" || row.sync_status == "pending_upload" ||
           row.sync_status == "modified" || row.sync_status == "conflict";
}

} // namespace

bool is_ignorable(std::string_view name) {
    // Entries must be lower case, since the name is lowered before the comparison: "Thumbs.db"
    // becomes "thumbs.db" and matches.
    static constexpr std::array<std::string_view, 5> kNames = {
        ".ds_store", "thumbs.db", "ehthumbs.db", "desktop.ini", ".localized"};
    const std::string lower = unicode_lower(name);
    for (const auto ignorable : kNames) {
        if (lower == ignorable) {
            return true;
        }
    }
    return lower.starts_with("._") || lower.starts_with("~$") || lower.starts_with(".~lock.");
}

bool has_placeholder_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // The last dot decides and case matters: "a.pdf.vantel" passes, "a.VANTEL" does not. A name
    // that is nothing but ".vantel" is refused because its dot is at position 0.
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "vantel";
}

namespace {

// The subfolders directly in a root (real directories with UTF-8 names), in listing order.
std::vector<std::string> subfolders(const FolderStructure& ctx, std::string_view root) {
    // The names are collected in full before the caller removes anything, so no folder is deleted
    // while its parent is being listed.
    std::vector<std::string> names;
    DIR* dir = ::opendir(ctx.full(root).c_str());
    // A root that cannot be opened looks like one without subfolders, and the sweeps then return
    // 0.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." ||
            !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
            continue;
        }
        if (entry_kind(ctx.full(join_path(root, name))) == EntryKind::Directory) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// The lower-cased names of the category rows of live ids.
std::unordered_set<std::string> category_names(const std::vector<database::SyncStateRecord>& rows,
                                               const std::unordered_set<std::string>& live,
                                               bool contacts) {
    std::unordered_set<std::string> names;
    for (const auto& row : rows) {
        const auto& owner = contacts ? row.contact_id : row.company_id;
        // The name comes from the stored path, not from the row's name: "Companies/Acme" gives
        // "acme". A folder recorded for a live id is thus spared even if the list now spells the
        // name differently.
        if (owner && live.contains(*owner) && row.local_path) {
            names.insert(unicode_lower(last_component(*row.local_path)));
        }
    }
    return names;
}

// Whether an orphan stays because it holds local data or cannot be inspected (logged at debug:
// it is logged again on every pass).
bool keeps_local_data(const FolderStructure& ctx, const std::string& rel,
                      std::string_view log_prefix) {
    auto holds = folder_holds_local_data(ctx, rel);
    if (!holds) {
        logger().debug("{}: kept {} — could not verify contents: {}", log_prefix, rel,
                       holds.error());
        return true;
    }
    if (*holds) {
        logger().debug("{}: kept {} — holds untracked local files", log_prefix, rel);
    }
    return *holds;
}

// Removes one orphan folder and forgets what the store had below it. False when it stays.
bool remove_orphan(const FolderStructure& ctx, const std::string& rel, std::string_view reason,
                   std::string_view log_prefix, std::optional<std::string_view> category_id) {
    // The tree goes first and the store follows. If removal fails, the function returns before
    // touching the store, so the rows and queued changes still describe the folder that stayed.
    clear_immutable_flag(ctx.full(rel));
    if (auto removed = remove_tree_announced(ctx.root.string(), rel, *ctx.registry); !removed) {
        logger().warn("{}: failed to remove {}: {}", log_prefix, rel, removed.error().message());
        return false;
    }
    (void)ctx.db->fail_changes_under_path(ctx.full(rel), rel, reason);
    (void)database::forget_removed_folder(
        *ctx.db, rel, category_id,
        database::RemoteActivity{"delete_folder", "category", category_id, rel});
    return true;
}

std::uint32_t sweep_companies(const FolderStructure& ctx,
                              const std::vector<services::RemoteCompany>& companies) {
    const auto folders = subfolders(ctx, kCompaniesFolder);
    if (folders.empty()) {
        return 0;
    }
    std::unordered_set<std::string> live_ids;
    std::unordered_set<std::string> live_names;
    for (const auto& company : companies) {
        live_ids.insert(company.id);
        // Put through the same sanitizing and lowering as the folder names are compared with, so a
        // difference in case alone does not make an orphan.
        live_names.insert(unicode_lower(sanitize_name(company.name)));
    }
    auto rows = ctx.db->list_category_states();
    // Without the rows, folders known only through a category row would look like orphans, so
    // nothing is removed.
    if (!rows) {
        logger().error("company sweep: skipped — could not load category rows: {}",
                       rows.error().to_string());
        return 0;
    }
    const auto categories = category_names(*rows, live_ids, false);
    std::uint32_t removed = 0;
    for (const auto& name : folders) {
        const std::string lower = unicode_lower(name);
        if (live_names.contains(lower) || categories.contains(lower)) {
            continue;
        }
        const std::string rel = join_path(kCompaniesFolder, name);
        auto below = ctx.db->list_sync_states_under_path(rel + "/");
        if (!below) {
            logger().warn("company sweep: kept {} — could not load tracked rows: {}", rel,
                          below.error().to_string());
            continue;
        }
        // Catches a folder that still carries an old name: if "Acme" is now listed as "Acme Ltd",
        // neither name set holds "acme", but a row below the folder with the live company id keeps
        // it.
        bool live = false;
        for (const auto& row : *below) {
            live = live || (row.company_id && live_ids.contains(*row.company_id));
        }
        if (live) {
            logger().debug("company sweep: kept {} — belongs to a live company", rel);
            continue;
        }
        if (keeps_local_data(ctx, rel, "company sweep")) {
            continue;
        }
        if (remove_orphan(ctx, rel, kCompanyGone, "company sweep", std::nullopt)) {
            ++removed;
        }
    }
    if (removed > 0) {
        logger().info("company sweep: removed {} orphaned company folder(s)", removed);
    }
    return removed;
}

// Why a stale category stays, or nothing when it was pruned.
std::optional<std::string> prune_stale_category(const FolderStructure& ctx,
                                                const database::SyncStateRecord& row) {
    // A row without a path has no folder to inspect or remove, so deleting the row completes the
    // prune.
    if (!row.local_path || row.local_path->empty()) {
        if (auto deleted = ctx.db->delete_sync_state(row.id); !deleted) {
            return fmt::format("DB delete failed: {}", deleted.error().to_string());
        }
        return std::nullopt;
    }
    const std::string& rel = *row.local_path;
    auto below = ctx.db->list_sync_states_under_path(rel + "/");
    if (!below) {
        return fmt::format("DB error loading descendants: {}", below.error().to_string());
    }
    // Checked before looking at the disk, so changes still waiting below a folder that has
    // vanished keep the category as well.
    for (const auto& child : *below) {
        if (is_unsynced(child)) {
            return std::string("has descendants with un-synced local changes");
        }
    }
    // For a folder already missing, the disk steps are skipped and only the store is cleaned up.
    // This also lets a later pass finish the job when the tree was removed but forgetting the rows
    // failed.
    const bool on_disk = entry_kind(ctx.full(rel)) != EntryKind::Missing;
    if (on_disk) {
        auto holds = folder_holds_local_data(ctx, rel);
        if (!holds) {
            logger().warn("reconcile: cannot inspect {} ({}) — revoked client's files remain on "
                          "disk",
                          rel, holds.error());
            return fmt::format("could not verify contents: {}", holds.error());
        }
        if (*holds) {
            return std::string("holds untracked local files");
        }
        clear_immutable_flag(ctx.full(rel));
        if (auto removed = remove_tree_announced(ctx.root.string(), rel, *ctx.registry); !removed) {
            return fmt::format("failed to remove {}: {}", ctx.full(rel), removed.error().message());
        }
        (void)ctx.db->fail_changes_under_path(ctx.full(rel), rel, kContactGone);
    }
    // Passing row.id names the category's own row along with the path, unlike the orphan sweeps,
    // which have no category id to give.
    auto forgotten = database::forget_removed_folder(
        *ctx.db, rel, row.id, database::RemoteActivity{"delete_folder", "category", row.id, rel});
    if (!forgotten) {
        return fmt::format("DB delete failed: {}", forgotten.error().to_string());
    }
    return std::nullopt;
}

// Returns false when the category rows cannot be loaded (the contact sweep then does not run).
bool reconcile_stale_categories(const FolderStructure& ctx,
                                const std::vector<services::RemoteContact>& contacts,
                                std::uint32_t& removed) {
    std::unordered_set<std::string> live;
    for (const auto& contact : contacts) {
        live.insert(contact.id);
    }
    auto rows = ctx.db->list_category_states();
    if (!rows) {
        logger().error("reconcile: failed to load category sync states: {}",
                       rows.error().to_string());
        return false;
    }
    std::uint32_t pruned = 0;
    for (const auto& row : *rows) {
        // Rows without a contact id, such as those of companies, are not judged here, as the
        // contact list says nothing about them.
        if (!row.contact_id || live.contains(*row.contact_id)) {
            continue;
        }
        // A returned text means the category stays; an empty result means it was pruned.
        if (auto reason = prune_stale_category(ctx, row)) {
            // The first pass that keeps a category warns and later ones log at debug, so a folder
            // that stays for good does not fill the log with warnings.
            if (note_kept_warning(row.id)) {
                logger().warn("reconcile: kept category {} ({}): {} — revoked client's files "
                              "remain on disk",
                              row.name, row.id, *reason);
            } else {
                logger().debug("reconcile: kept category {} ({}): {}", row.name, row.id, *reason);
            }
        } else {
            // Forgetting the key lets the same id be warned about again if it returns and goes
            // stale once more.
            clear_kept_warning(row.id);
            ++pruned;
        }
    }
    if (pruned > 0) {
        logger().info("reconcile: pruned {} stale contact folder(s)", pruned);
    }
    // Counts pruned rows, including those whose folder was already missing.
    removed += pruned;
    return true;
}

} // namespace

bool note_kept_warning(const std::string& key) {
    std::lock_guard lock(kept_mutex);
    // insert reports whether the key was new, so testing and noting are one step under the lock
    // and two threads cannot both get true for the same key.
    return kept_warnings().insert(key).second;
}

void clear_kept_warning(const std::string& key) {
    std::lock_guard lock(kept_mutex);
    kept_warnings().erase(key);
}

std::expected<bool, std::string> folder_holds_local_data(const FolderStructure& ctx,
                                                         std::string_view relative) {
    const std::string rel(relative);
    // The store is asked first: one row below the folder with another status, for example
    // "pending_upload", settles the answer without reading the disk.
    auto rows = ctx.db->list_sync_states_under_path(rel + "/");
    if (!rows) {
        return std::unexpected(
            fmt::format("DB error loading descendants: {}", rows.error().to_string()));
    }
    // Only reached with every row "synced", so a file found at one of these paths is not data that
    // exists here alone.
    std::unordered_set<std::string> tracked;
    for (const auto& row : *rows) {
        if (row.sync_status != "synced") {
            return true;
        }
        if (row.local_path) {
            tracked.insert(*row.local_path);
        }
    }
    std::vector<std::string> queue{rel};
    // Walks breadth first over a list that grows on the way. An index is used because push_back
    // may move the elements, which would invalidate iterators.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        // Copied, not referenced, since adding a subfolder to the queue below may reallocate it
        // while this path is still in use.
        const std::string dir_rel = queue[next];
        const std::string dir_full = ctx.full(dir_rel);
        DIR* dir = ::opendir(dir_full.c_str());
        // One unreadable subfolder turns the whole answer into an error, since what it holds is
        // unknown.
        if (dir == nullptr) {
            return std::unexpected(fmt::format("read_dir {}: {}", dir_full, std::strerror(errno)));
        }
        bool holds = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string child = join_path(dir_rel, name);
            switch (entry_kind(ctx.full(child))) {
            // The entry disappeared between the listing and this look at it, so there is nothing
            // to keep.
            case EntryKind::Missing:
                break;
            case EntryKind::Directory:
                // A directory is not local data by itself, tracked or not; only what is found
                // inside it counts.
                queue.push_back(child);
                break;
            case EntryKind::Other: // a link or a special file: the user's, never followed
                holds = true;
                break;
            case EntryKind::File:
                if (has_placeholder_extension(name) || is_ignorable(name) ||
                    tracked.contains(child)) {
                    break;
                }
                holds = holds || !is_placeholder_stub(ctx.full(child));
                break;
            }
            // The breaks above leave only the switch. This one ends the listing early while still
            // passing through closedir.
            if (holds) {
                break;
            }
        }
        ::closedir(dir);
        if (holds) {
            return true;
        }
    }
    return false;
}

std::expected<void, std::string> remove_folder_without_local_data(const FolderStructure& ctx,
                                                                  const std::string& relative) {
    SelfWriteMarks marks(*ctx.registry);
    // The list is fixed here. A file created later is not in it and is not deleted; it makes the
    // rmdir of its folder fail instead.
    const auto paths = tree_paths(ctx.root.string(), relative);
    for (const auto& path : paths) {
        marks.add(path);
    }
    // Parents come before their entries in the walk: backwards, every folder is emptied first.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        const std::string full = ctx.full(*it);
        switch (entry_kind(full)) {
        case EntryKind::Missing:
            break;
        case EntryKind::Directory:
            if (::rmdir(full.c_str()) != 0) {
                // Stopping here does not restore what was already removed, which by then is
                // limited to stubs, ignorable files and empty folders.
                return std::unexpected(fmt::format("{}: {}", full, std::strerror(errno)));
            }
            break;
        case EntryKind::File:
            // Stricter than folder_holds_local_data: a ".vantel" name is not enough, the file
            // itself has to be a stub, and a file tracked as "synced" stops the removal too.
            if (!is_ignorable(last_component(*it)) && !is_placeholder_stub(full)) {
                return std::unexpected(
                    fmt::format("{} is a file this computer has not uploaded", full));
            }
            // ENOENT means the file vanished after the check above, which is the wanted result.
            if (::unlink(full.c_str()) != 0 && errno != ENOENT) {
                return std::unexpected(fmt::format("{}: {}", full, std::strerror(errno)));
            }
            break;
        case EntryKind::Other:
            return std::unexpected(fmt::format("{} is not a regular file", full));
        }
    }
    return {};
}

std::uint32_t sweep_contact_folders(const FolderStructure& ctx,
                                    const std::vector<services::RemoteContact>& contacts) {
    const auto folders = subfolders(ctx, kContactsFolder);
    if (folders.empty()) {
        return 0;
    }
    std::unordered_set<std::string> live_ids;
    std::unordered_set<std::string> live_names;
    for (const auto& contact : contacts) {
        live_ids.insert(contact.id);
        live_names.insert(unicode_lower(sanitize_name(contact_folder_name(contact))));
    }
    auto rows = ctx.db->list_category_states();
    if (!rows) {
        logger().error("sweep: skipped — could not load category rows: {}",
                       rows.error().to_string());
        return 0;
    }
    if (rows->empty()) {
        // Warned once for as long as the store stays empty; the first pass that finds a category
        // row clears the sentinel, so a later empty store is reported again.
        if (note_kept_warning(kEmptyStateSentinel)) {
            logger().warn("sweep: local sync state is empty but {} contact folder(s) are on disk "
                          "— out-of-scope folders cannot be pruned while nothing is tracked, "
                          "because untracked files are never deleted. Re-link the drive to "
                          "rebuild sync state.",
                          folders.size());
        }
    } else {
        clear_kept_warning(kEmptyStateSentinel);
    }
    const auto categories = category_names(*rows, live_ids, true);
    std::size_t cursor = 0;
    std::uint32_t removed = 0;
    // The loop relies on the cursor moving past each name handed out: an orphan that is kept
    // remains in the list and would otherwise be returned forever.
    while (auto orphan = first_free_name(folders, cursor, live_names, categories)) {
        const std::string rel = join_path(kContactsFolder, *orphan);
        if (keeps_local_data(ctx, rel, "sweep")) {
            continue;
        }
        if (remove_orphan(ctx, rel, kContactGone, "sweep", std::nullopt)) {
            ++removed;
        }
    }
    if (removed > 0) {
        logger().info("sweep: removed {} orphaned contact folder(s)", removed);
    }
    return removed;
}

std::uint32_t sweep_category_folders(const FolderStructure& ctx,
                                     const services::ChangesResponse& response) {
    // Held until the function returns, so it covers the removals of all three steps.
    RootProtectionGuard writable(ctx.root);
    std::uint32_t removed = 0;
    // An absent list means the response says nothing about companies, so nothing is swept. A list
    // that is present but empty means no company is live, and every folder under that root becomes
    // a candidate.
    if (response.companies) {
        removed += sweep_companies(ctx, *response.companies);
    }
    if (!response.contacts) {
        return removed;
    }
    // Runs before the contact sweep so that folders with a category row are removed together with
    // that row; the sweep then deals with folders no live row accounts for. If the rows cannot be
    // loaded, the sweep is left out, but the companies already removed are still counted.
    if (!reconcile_stale_categories(ctx, *response.contacts, removed)) {
        return removed;
    }
    return removed + sweep_contact_folders(ctx, *response.contacts);
}

} // namespace vantel::sync
