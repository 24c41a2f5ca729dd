/*
 * Applies one changes response to the local folder tree and returns the counts and errors. Folders
 * go before files, so that a file's folder has been handled when its turn comes, and the removal
 * of deleted folders waits until the files are done. The handlers share one ItemPass, which
 * carries the folder map, the claimed paths and the outcome.
 */
#include "sync/apply_changes.hpp"

#include "lib/log.hpp"
#include "sync/category_folders.hpp"
#include "sync/folder_sweeps.hpp"
#include "sync/remote_items.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

} // namespace

ApplyOutcome apply_changes(const FolderStructure& ctx, const services::ChangesResponse& changes) {
    ApplyOutcome outcome;
    const FolderMap map = load_folder_map(*ctx.db, changes);
    // Held until the function returns, so the final sweeps run under it too.
    RootsWritable writable(ctx.root);
    sync_category_folders(ctx, map, changes);
    ClaimedPaths claimed;
    ItemPass pass{ctx, map, claimed, outcome, true, {}};

    for (const auto& folder : changes.folders) {
        if (folder.deleted()) {
            apply_folder_deletion(pass, folder);
            continue;
        }
        auto old = ctx.db->get_sync_state(folder.id);
        // A store error takes the same branch as a missing row: the item is handled as new.
        if (old && *old) {
            apply_known_folder(pass, folder, **old);
        } else {
            apply_new_folder(pass, folder);
        }
    }
    for (const auto& file : changes.files) {
        if (file.deleted()) {
            apply_file_deletion(pass, file);
            continue;
        }
        auto old = ctx.db->get_sync_state(file.id);
        if (old && *old) {
            apply_known_file(pass, file, **old);
        } else {
            apply_new_file(pass, file);
        }
    }
    remove_deleted_folders(pass);
    outcome.folders_deleted += sweep_category_folders(ctx, changes);

    logger().info("Changes applied: +{}f/+{}d, ~{}f/~{}d, -{}f/-{}d ({} errors)",
                  outcome.files_created, outcome.folders_created, outcome.files_updated,
                  outcome.folders_updated, outcome.files_deleted, outcome.folders_deleted,
                  outcome.errors.size());
    return outcome;
}

} // namespace vantel::sync
