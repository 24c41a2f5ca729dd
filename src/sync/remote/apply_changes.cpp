/*
 * Applies one change set from the service to the disk and the store. A single ItemPass carries the
 * folder map, the claimed paths and the outcome through the folder loop, the file loop and the
 * removal of deleted folders, so each step builds on the ones before.
 */
#include "sync/remote/apply_changes.hpp"

#include "sync/drive/root_protection.hpp"
#include "sync/remote/category_folders.hpp"
#include "sync/remote/folder_sweeps.hpp"
#include "sync/remote/remote_items.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// Each item in the order received: deleted, rewritten when the store knows it, else created.
template <class Item, class Known, class New>
void apply_items(ItemPass& pass, const std::vector<Item>& items, std::string_view entity_type,
                 Known known, New created) {
    for (const auto& item : items) {
        if (item.deleted()) {
            apply_deletion(pass, item.id, entity_type);
            continue;
        }
        // A failed look-up is taken as a new item: the claim then finds what stands there.
        auto old = pass.ctx.db->get_sync_state(item.id);
        if (old && *old) {
            known(pass, item, **old);
        } else {
            created(pass, item);
        }
    }
}

} // namespace

ApplyOutcome apply_changes(const FolderStructure& ctx, const services::ChangesResponse& changes) {
    ApplyOutcome outcome;
    const FolderMap map = load_folder_map(*ctx.db, changes);
    // Held by name until the return, so it spans the category folders, both loops and the sweep.
    RootProtectionGuard writable(ctx.root);
    sync_category_folders(ctx, map, changes);
    ClaimedPaths claimed;
    // The `true` turns on recording; the snapshot build passes false here.
    ItemPass pass{ctx, map, claimed, outcome, true, {}};

    // Folders go first, because a file may belong in a folder that arrives in the same change set.
    apply_items(pass, changes.folders, "folder", apply_known_folder, apply_new_folder);
    apply_items(pass, changes.files, "file", apply_known_file, apply_new_file);
    // Waits for the file loop, so files moved or deleted in this change set are dealt with before
    // their old folders go.
    remove_deleted_folders(pass);
    outcome.folders_deleted += sweep_category_folders(ctx, changes);

    logger().info("Changes applied: +{}f/+{}d, ~{}f/~{}d, -{}f/-{}d ({} errors)",
                  outcome.files_created, outcome.folders_created, outcome.files_updated,
                  outcome.folders_updated, outcome.files_deleted, outcome.folders_deleted,
                  outcome.errors.size());
    return outcome;
}

} // namespace vantel::sync
