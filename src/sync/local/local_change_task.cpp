#include "sync/local/local_change_task.hpp"

#include <algorithm>
#include <dirent.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "database/engine_writes.hpp"
#include "database/settings.hpp"
#include "sync/drive/drive_presence.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/drive/root_protection.hpp"
#include "sync/local/local_decision.hpp"
#include "sync/local/removal_notice.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::local_change_task");
}

bool is_same_or_below(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// The payload member of a delete that names where the file was moved to.
constexpr const char* kMovedToKey = "movedTo";

std::string top_of(std::string_view relative) {
    const auto parts = path_components(relative);
    return parts.empty() ? std::string() : std::string(parts.front());
}

// A top folder gone as a whole: not there, or one of "Contacts" and "Companies" with nothing in
// it. Those two are put back empty as soon as they go (and a user cannot empty them: their
// entries are protected), so an empty one still tracking items is a lost copy.
bool top_folder_gone(const std::string& root, const std::string& top) {
    const std::string full = join_path(root, top);
    const auto node = stat_node(full);
    if (node.kind == NodeKind::Missing) {
        return true;
    }
    if (node.kind != NodeKind::Folder || !is_root_folder_path(top)) {
        return false;
    }
    DIR* dir = ::opendir(full.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// The entries of one Drive folder that the watcher reports (hidden and temporary ones left out),
// with their status, symbolic links not followed; none when the folder cannot be read.
std::vector<std::pair<std::string, NodeState>> watched_entries(const std::string& drive_root,
                                                               const std::string& dir_rel) {
    std::vector<std::pair<std::string, NodeState>> entries;
    DIR* dir = ::opendir(join_path(drive_root, dir_rel).c_str());
    if (dir == nullptr) {
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string rel = dir_rel.empty() ? std::string(name) : dir_rel + "/" += name;
        const std::string full = join_path(drive_root, rel);
        if (!filter_watch_event(drive_root, full, WatchEventKind::Modified)) {
            continue;
        }
        const auto node = stat_node(full);
        entries.emplace_back(std::move(rel), node);
    }
    ::closedir(dir);
    return entries;
}

// The delete of `file_id` among `items` names the place the file was moved to.
void note_move_target(SyncItems& items, const std::string& file_id, const std::string& moved_to) {
    for (auto& item : items) {
        auto* change = std::get_if<ChangeItem>(&item);
        if (change == nullptr) {
            continue;
        }
        for (auto& entry : change->changes) {
            if (entry.change && entry.change->operation == database::ChangeOperation::Delete &&
                entry.change->entity_id == file_id && !entry.change->payload_json) {
                entry.change->payload_json = nlohmann::json{{kMovedToKey, moved_to}}.dump();
            }
        }
    }
}

// Whether `items` queue the delete of a file or folder.
bool has_delete(const SyncItems& items) {
    return std::any_of(items.begin(), items.end(), [](const SyncItem& item) {
        const auto* change = std::get_if<ChangeItem>(&item);
        return change != nullptr &&
               std::any_of(change->changes.begin(), change->changes.end(), [](const auto& entry) {
                   return entry.change &&
                          (entry.change->operation == database::ChangeOperation::Delete ||
                           entry.change->operation == database::ChangeOperation::DeleteFolder);
               });
    });
}

} // namespace

LocalChangeProcessor::LocalChangeProcessor(LocalChangeContext ctx, LocalChangeHooks hooks)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)), writer_(ctx_) {
    // The watch is in place by now: the events of a write of ours that ended before this
    // moment went to an earlier watch, if to any.
    watching_since_ = ctx_.clock->steady_now();
    // The Drive folder was seen removed before the last stop and its return not handled yet: it
    // is lost as it was then. A store that cannot be read leaves an empty folder held.
    auto removed = ctx_.db->get_setting(database::setting_keys::kDriveRootRemoved);
    if (removed && *removed && **removed == ctx_.drive_root) {
        drive_lost_ = true;
        root_missing_seen_ = true;
    }
}

std::size_t LocalChangeProcessor::held_removals() const {
    std::size_t count = 0;
    for (const auto& [key, list] : pending_removals_) {
        count += list.size();
    }
    return count;
}

bool LocalChangeProcessor::within_window(std::chrono::steady_clock::time_point since) const {
    // Whole seconds elapsed at most 1: less than two seconds have passed.
    const auto elapsed = ctx_.clock->steady_now() - since;
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= 1;
}

bool LocalChangeProcessor::expired(std::chrono::steady_clock::time_point since,
                                   std::chrono::steady_clock::time_point now) const {
    return now > since && now - since > kPairingWindow;
}

void LocalChangeProcessor::release_store() {
    store_reads_.reset();
}

LocalObservation LocalChangeProcessor::observe(WatchEvent event) {
    if (batch_reads_ && !store_reads_) {
        store_reads_.emplace(*ctx_.db);
    }
    return observe_event(*ctx_.db, ctx_.drive_root, std::move(event), cache_,
                         [this](std::string_view full) { return writer_.has_upload(full); });
}

void LocalChangeProcessor::handle(WatchEvent event) {
    if (event.kind == WatchEventKind::Rescan || drive_lost_) {
        // A walk of the whole Drive folder: the store is not held for all of it. While the Drive
        // is lost, any sign of life is looked at the same way: once it is back, the walk finds
        // what the event stands for.
        release_store();
        const bool batch_reads = std::exchange(batch_reads_, false);
        if (event.kind == WatchEventKind::Rescan || check_drive()) {
            reconcile_tree();
        }
        batch_reads_ = batch_reads;
        return;
    }
    if (ctx_.registry->is_self_write(event.relative_path)) {
        note_suppressed(event.relative_path);
        return;
    }
    auto obs = observe(std::move(event));
    if (is_top_folder_path(obs.event.relative_path) && obs.node.kind == NodeKind::Missing) {
        release_store();
        top_folder_lost(obs.event.relative_path);
        if (drive_lost_ || !is_root_folder_path(obs.event.relative_path)) {
            return; // "Contacts" and "Companies" are put back below, empty, at once
        }
    } else if (obs.node.kind == NodeKind::Missing && !lost_tops_.empty()) {
        release_store();
        if (below_lost_top(obs.event.relative_path)) {
            return; // the rebuild puts it back
        }
    }
    if (obs.event.kind == WatchEventKind::Created &&
        (pair_rename(obs) || pair_category_rename(obs))) {
        return;
    }
    if (obs.event.kind == WatchEventKind::Created && obs.node.kind == NodeKind::Missing &&
        !obs.row && !obs.store_error) {
        note_vanished_creation(obs.event.relative_path);
    }
    carry_out(decide_local_change(obs, DecideStage::Fresh, ctx_.clock->system_now()));
}

// Holds and re-checks stay here; everything else goes to the writer.
void LocalChangeProcessor::carry_out(SyncItems items) {
    for (const auto& item : items) {
        if (const auto* held = std::get_if<HoldRemovalItem>(&item)) {
            pending_removals_[parent_key(held->event.relative_path)].push_back(
                PendingRemoval{*held, ctx_.clock->steady_now(), std::nullopt});
            removal_window_.heard(ctx_.clock->steady_now());
        } else if (const auto* category = std::get_if<HoldCategoryItem>(&item)) {
            category_removed(category->relative_path);
        } else if (const auto* untracked = std::get_if<HoldUntrackedFolderItem>(&item)) {
            pending_untracked_.push_back(
                PendingFolder{untracked->relative_path, ctx_.clock->steady_now()});
            removal_window_.heard(ctx_.clock->steady_now());
        } else if (const auto* recheck = std::get_if<RecheckItem>(&item)) {
            auto& due = rechecks_[recheck->relative_path];
            due = std::max(due, recheck->due);
        } else if (std::holds_alternative<FolderItem>(item) ||
                   std::holds_alternative<MoveItem>(item)) {
            // Folders made, trashed or moved: file system work, and owners read before may no
            // longer stand.
            release_store();
            cache_.clear();
        }
    }
    if (writer_.apply(std::move(items)).queued > 0) {
        after_queued();
    }
}

void LocalChangeProcessor::after_queued() {
    if (in_burst_) {
        queued_in_burst_ = true; // told once, when the burst's rows are written
        return;
    }
    if (hooks_.wake) {
        hooks_.wake->notify();
    }
    if (hooks_.app_handle) {
        if (auto handle = hooks_.app_handle()) {
            handle->emit("files_changed", nullptr);
        }
    }
}

void LocalChangeProcessor::category_removed(const std::string& relative) {
    // What was held below the folder is dropped: the folder comes back as it was. A rename shows
    // up as the creation of the new name right after: that folder, and only that one, is moved
    // back. Without it the folder is restored from the store once the window ends.
    drop_held_below(relative);
    pending_categories_.push_back(PendingFolder{relative, ctx_.clock->steady_now()});
}

bool LocalChangeProcessor::pair_category_rename(const LocalObservation& obs) {
    const WatchEvent& event = obs.event;
    if (pending_categories_.empty() || !is_category_folder_path(event.relative_path) ||
        obs.node.kind != NodeKind::Folder) {
        return false;
    }
    const auto root = path_components(event.relative_path)[0];
    const auto match = std::find_if(
        pending_categories_.begin(), pending_categories_.end(), [&](const PendingFolder& p) {
            return path_components(p.relative)[0] == root && within_window(p.removed_at) &&
                   stat_node(join_path(ctx_.drive_root, p.relative)).kind == NodeKind::Missing;
        });
    // Only an untracked folder is moved; one whose row cannot be read is left alone.
    if (match == pending_categories_.end() || obs.store_error || obs.row) {
        return false;
    }
    const std::string folder = match->relative;
    pending_categories_.erase(match);

    const std::string target = join_path(ctx_.drive_root, folder);
    release_store();
    std::error_code ec;
    {
        SelfWriteGuard target_guard(*ctx_.registry, folder);
        SelfWriteGuard copy_guard(*ctx_.registry, event.relative_path);
        RootProtectionGuard unprotected(ctx_.drive_root);
        std::filesystem::rename(event.path, target, ec);
    }
    if (!ec) {
        logger().warn("Reverted contact/company folder rename back to: {}", folder);
    } else {
        logger().error("Rename-back failed ({}); restoring from DB instead", ec.message());
        (void)writer_.restore_folders_from_store(folder);
    }
    return true;
}

// The creation side of a move the kernel paired: a rename of the held removal of its old path.
bool LocalChangeProcessor::pair_rename(const LocalObservation& obs) {
    const WatchEvent& event = obs.event;
    if (!event.moved_from) {
        return false;
    }
    const auto list_it = pending_removals_.find(parent_key(*event.moved_from));
    if (list_it == pending_removals_.end()) {
        return false;
    }
    auto& list = list_it->second;
    const auto match = std::find_if(list.begin(), list.end(), [&](const PendingRemoval& held) {
        return held.item.event.relative_path == *event.moved_from;
    });
    if (match == list.end()) {
        return false;
    }
    const auto move = decide_rename(match->item, event, obs.node.kind);
    if (!move) {
        // A move to another folder: the removal stays held, the creation is new.
        match->moved_to = event.relative_path;
        return false;
    }
    list.erase(match);
    if (list.empty()) {
        pending_removals_.erase(list_it);
    }
    // Removals held below a renamed folder now stand at its new place.
    if (move->move.with_subtree) {
        std::vector<PendingRemoval> moved;
        for (auto it = pending_removals_.begin(); it != pending_removals_.end();) {
            std::erase_if(it->second, [&](PendingRemoval& held) {
                auto& rel = held.item.event.relative_path;
                if (!is_same_or_below(rel, move->move.old_path)) {
                    return false;
                }
                rel = move->move.new_path + rel.substr(move->move.old_path.size());
                held.item.event.path = join_path(ctx_.drive_root, rel);
                moved.push_back(std::move(held));
                return true;
            });
            it = it->second.empty() ? pending_removals_.erase(it) : std::next(it);
        }
        for (auto& held : moved) {
            pending_removals_[parent_key(held.item.event.relative_path)].push_back(std::move(held));
        }
        look_again_below_moved(move->move.old_path, move->move.new_path);
    }
    // Told to the scheduler only: the file list does not change its length.
    cache_.clear();
    (void)writer_.apply({*move});
    if (hooks_.wake) {
        hooks_.wake->notify();
    }
    return true;
}

// A creation whose path is gone by the time it is looked at, with no row: the file may have been
// carried off by a rename of a folder above it whose events are still to come. Timeline: the user
// saves "Projects/Q1/budget.pdf" and renames "Projects" to "Plans" right after; the save's event
// names "Projects/Q1", where nothing is left, and the rename of a folder in place reports nothing
// of what it holds.
void LocalChangeProcessor::note_vanished_creation(const std::string& relative) {
    const auto now = ctx_.clock->steady_now();
    std::erase_if(vanished_creations_, [&](const PendingFolder& p) {
        return expired(p.removed_at, now) || p.relative == relative;
    });
    vanished_creations_.push_back(PendingFolder{relative, now});
}

// A folder renamed in place: the creations that vanished below its old name within the pairing
// window are looked at again under its new name (a file found there with no row is uploaded).
void LocalChangeProcessor::look_again_below_moved(const std::string& old_path,
                                                  const std::string& new_path) {
    const auto steady = ctx_.clock->steady_now();
    const auto due = ctx_.clock->system_now();
    std::erase_if(vanished_creations_, [&](const PendingFolder& p) {
        if (expired(p.removed_at, steady)) {
            return true;
        }
        if (!is_same_or_below(p.relative, old_path) || p.relative == old_path) {
            return false;
        }
        const std::string moved = new_path + p.relative.substr(old_path.size());
        auto& when = rechecks_[moved];
        when = std::max(when, due);
        return true;
    });
}

// Removals held below a top folder that is gone now are a lost local copy, whether or not the
// top folder's own removal was heard.
void LocalChangeProcessor::drop_lost_top_folders(bool all,
                                                 std::chrono::steady_clock::time_point now) {
    std::set<std::string> lost;
    auto look_at = [&](const std::string& relative, std::chrono::steady_clock::time_point since) {
        if (!all && !expired(since, now)) {
            return;
        }
        const std::string top = top_of(relative);
        if (relative != top && is_top_folder_path(top) && top_folder_gone(ctx_.drive_root, top)) {
            lost.insert(top);
        }
    };
    for (const auto& [key, list] : pending_removals_) {
        for (const auto& held : list) {
            look_at(held.item.event.relative_path, held.removed_at);
            if (held.moved_to) {
                look_at(*held.moved_to, held.removed_at);
            }
        }
    }
    for (const auto& pending : pending_untracked_) {
        look_at(pending.relative, pending.removed_at);
    }
    for (const auto& top : lost) {
        top_folder_lost(top);
    }
    // Held before their top folder went (and put back since, or found gone before): dropped.
    if (lost_tops_pending()) {
        for (const auto& top : std::set<std::string>(lost_tops_)) {
            drop_held_below(top);
        }
    }
}

void LocalChangeProcessor::flush(bool all) {
    const auto now = ctx_.clock->steady_now();
    const bool holding =
        !pending_removals_.empty() || !pending_categories_.empty() || !pending_untracked_.empty();
    if (holding && !check_drive()) {
        return; // they were a lost Drive's, and are dropped
    }
    drop_lost_top_folders(all, now);
    const bool send_removals = weigh_held_removals(all, now);
    auto due = [&](const PendingRemoval& held) {
        return send_removals && (all || expired(held.removed_at, now));
    };
    // A removed folder queues the deletes of everything below it itself: removals held below a
    // folder whose own removal is queued in this flush are not queued a second time, and those
    // below a folder still held wait for it.
    std::vector<std::pair<std::string, bool>> removed_folders; // path, due now
    for (const auto& [key, list] : pending_removals_) {
        for (const auto& held : list) {
            if (held.item.row.type == "folder") {
                removed_folders.emplace_back(held.item.event.relative_path, due(held));
            }
        }
    }
    // A file moved to another folder goes as its delete and the upload of its new place: the
    // delete names that place, so that it is taken back should the place be lost first.
    struct Queued {
        WatchEvent event;
        std::optional<std::string> moved_file;
        std::optional<std::string> moved_to;
    };
    std::vector<Queued> to_queue;
    std::erase_if(pending_untracked_, [&](const PendingFolder& pending) {
        const bool pending_due = send_removals && (all || expired(pending.removed_at, now));
        removed_folders.emplace_back(pending.relative, pending_due);
        if (pending_due) {
            to_queue.push_back({WatchEvent{join_path(ctx_.drive_root, pending.relative),
                                           pending.relative, WatchEventKind::Removed},
                                std::nullopt, std::nullopt});
        }
        return pending_due;
    });
    enum class Fate { Queue, Drop, Wait };
    auto fate_of = [&](const PendingRemoval& held) {
        if (!due(held)) {
            return Fate::Wait;
        }
        Fate fate = Fate::Queue;
        for (const auto& [folder, folder_due] : removed_folders) {
            if (held.item.event.relative_path != folder &&
                is_same_or_below(held.item.event.relative_path, folder)) {
                if (folder_due) {
                    return Fate::Drop;
                }
                fate = Fate::Wait;
            }
        }
        return fate;
    };
    for (auto it = pending_removals_.begin(); it != pending_removals_.end();) {
        std::erase_if(it->second, [&](const PendingRemoval& held) {
            switch (fate_of(held)) {
            case Fate::Queue:
                if (held.moved_to && held.item.row.type == "file") {
                    to_queue.push_back({held.item.event, held.item.row.id, held.moved_to});
                } else {
                    to_queue.push_back({held.item.event, std::nullopt, std::nullopt});
                }
                return true;
            case Fate::Drop:
                return true;
            case Fate::Wait:
                break;
            }
            return false;
        });
        it = it->second.empty() ? pending_removals_.erase(it) : std::next(it);
    }
    bool deletes_queued = false;
    for (auto& queued : to_queue) {
        if (ctx_.registry->is_self_write(queued.event.relative_path)) {
            continue;
        }
        auto items = decide_local_change(observe(std::move(queued.event)), DecideStage::Held,
                                         ctx_.clock->system_now());
        if (queued.moved_to) {
            note_move_target(items, *queued.moved_file, *queued.moved_to);
        }
        deletes_queued = deletes_queued || (!queued.moved_to && has_delete(items));
        carry_out(std::move(items));
    }
    if (deletes_queued) {
        // The user deletes again and the deletes go: the word on removals held back earlier
        // has had its day.
        if (auto cleared = clear_removal_notice(*ctx_.db); !cleared) {
            logger().error("Failed to clear the notice of removals not sent: {}",
                           cleared.error().to_string());
        }
    }
    std::vector<PendingFolder> waiting;
    for (auto& pending : pending_categories_) {
        if (!all && !expired(pending.removed_at, now)) {
            waiting.push_back(std::move(pending));
            continue;
        }
        if (stat_node(join_path(ctx_.drive_root, pending.relative)).kind != NodeKind::Missing) {
            continue; // back already (put back by someone else)
        }
        (void)writer_.apply({FolderItem{FolderAction::RestoreFromStore, pending.relative}});
    }
    pending_categories_ = std::move(waiting);
}

bool LocalChangeProcessor::weigh_held_removals(bool all,
                                               std::chrono::steady_clock::time_point now) {
    if (!all && removal_window_.counting(now)) {
        return false;
    }
    // A file moved to another folder of the Drive is no removal of its content: it is not
    // counted, and neither is what a moved folder holds.
    HeldDeletes held;
    for (const auto& [key, list] : pending_removals_) {
        for (const auto& pending : list) {
            if (pending.moved_to) {
                continue;
            }
            if (pending.item.row.type == "folder") {
                held.folders.insert(pending.item.event.relative_path);
            } else {
                held.file_ids.insert(pending.item.row.id);
            }
        }
    }
    for (const auto& pending : pending_untracked_) {
        held.folders.insert(pending.relative);
    }
    const bool deletes = !held.file_ids.empty() || !held.folders.empty();
    // Too few to reach the rule whatever the Drive holds: the store is not read.
    const bool few = held.folders.empty() && removal_window_.lost_top_folders().empty() &&
                     held.file_ids.size() < kMassDeleteMinimum;
    if (deletes && !few) {
        for (const auto& top : removal_window_.lost_top_folders()) {
            held.folders.insert(top);
        }
        const auto count = count_held_removals(*ctx_.db, held);
        if (!count) {
            // Never read as "within the rule": they stay held and are weighed at the next pass.
            logger().error("Failed to count the removals held in {}: {}", ctx_.drive_root,
                           count.error().to_string());
            return false;
        }
        if (beyond_mass_delete_rule(count->removed, count->tracked)) {
            removal_window_.close();
            hold_back_removals(*count);
            return false;
        }
    }
    removal_window_.close();
    return true;
}

// Removals too many to be the user's deletes: none is sent, and the files come back from the
// service as after a Drive found emptied at a start. Removals heard until then are part of the
// same loss.
void LocalChangeProcessor::hold_back_removals(const RemovalCount& count) {
    const std::string message = mass_removal_message(count, ctx_.drive_root);
    logger().warn("{}", message);
    if (auto shown = store_removal_notice(
            *ctx_.db, RemovalNotice{ctx_.drive_root, message,
                                    utils::format_utc_millis(ctx_.clock->system_now())});
        !shown) {
        logger().error("Failed to keep the notice of removals not sent: {}",
                       shown.error().to_string());
    }
    drop_held_below("");
    take_back_lost_edits("");
    if (request_rebuild("most tracked files were removed")) {
        lost_tops_.insert({"Contacts", "Companies", "General"});
    }
}

void LocalChangeProcessor::on_idle() {
    idle_pass();
    if (hooks_.after_idle) {
        hooks_.after_idle();
    }
}

void LocalChangeProcessor::idle_pass() {
    if (drive_lost_) {
        // An unmounted disk coming back makes no event in the folder it was mounted on.
        if (check_drive()) {
            reconcile_tree();
        }
        return;
    }
    flush(false);
    reconcile_suppressed();
    reconcile_rechecks();
    if (walk_once_built_) {
        // Once the sync has built the tree, a file it found there and the service does not have
        // has no row: the walk takes it for the user's new file.
        auto position = ctx_.db->get_setting(database::setting_keys::kLastSyncedAt);
        if (position && *position) {
            reconcile_tree();
        }
    }
}

void LocalChangeProcessor::finish() {
    flush(true);
}

void LocalChangeProcessor::note_suppressed(const std::string& relative) {
    // The first swallowed event of a path is the one closest to our own write, when this watch
    // saw that write at all: after a restart, the first one it sees may be the user's save.
    suppressed_.try_emplace(
        relative,
        SuppressedPath{stat_node(join_path(ctx_.drive_root, relative)),
                       ctx_.registry->is_content_written_since(relative, watching_since_)});
}

void LocalChangeProcessor::reconcile_suppressed() {
    if (suppressed_.empty() || ctx_.registry->pause_active()) {
        return;
    }
    std::vector<std::pair<std::string, RowCompare>> due;
    std::erase_if(suppressed_, [&](const auto& entry) {
        const auto& [relative, suppressed] = entry;
        if (ctx_.registry->is_self_write(relative)) {
            return false;
        }
        // Unchanged since the swallowed event of our own write to it: ours, unless its size is
        // not the one the row records (a user's edit made while we wrote). Its time alone says
        // nothing: our download is newer than the row's local change time. A path only the
        // pause swallowed, or that we only moved (a folder renamed with it), was not written by
        // us: a save of the same size is told by its time.
        const bool unchanged =
            suppressed.marked && stat_node(join_path(ctx_.drive_root, relative)) == suppressed.seen;
        due.emplace_back(relative, unchanged ? RowCompare::Size : RowCompare::LocalTime);
        return true;
    });
    std::sort(due.begin(), due.end());
    // A folder's look covers the folders below it (sorted, they come right after it).
    std::optional<std::string> folder;
    for (const auto& [relative, compare] : due) {
        const bool is_folder =
            stat_node(join_path(ctx_.drive_root, relative)).kind == NodeKind::Folder;
        if (is_folder && folder && is_same_or_below(relative, *folder)) {
            continue;
        }
        if (is_folder) {
            folder = relative;
        }
        reconcile_path(relative, compare);
    }
}

void LocalChangeProcessor::reconcile_rechecks() {
    if (rechecks_.empty()) {
        return;
    }
    const auto now = ctx_.clock->system_now();
    std::vector<std::string> due;
    std::erase_if(rechecks_, [&](const auto& entry) {
        if (entry.second > now) {
            return false;
        }
        due.push_back(entry.first);
        return true;
    });
    std::sort(due.begin(), due.end());
    for (const auto& relative : due) {
        // A save within the window after its sync: written after the sync means edited.
        reconcile_path(relative, RowCompare::LocalSyncTime);
    }
}

// A path whose events were swallowed or put off: what is on disk now is compared with its row,
// and a difference is handled as the event it stands for.
void LocalChangeProcessor::reconcile_path(const std::string& relative, RowCompare compare) {
    const std::string full = join_path(ctx_.drive_root, relative);
    const auto obs = observe(WatchEvent{full, relative, WatchEventKind::Modified});
    if (obs.store_error) {
        carry_out(decide_local_change(obs, DecideStage::Fresh, ctx_.clock->system_now()));
        return;
    }
    const auto& row = obs.row;
    switch (obs.node.kind) {
    case NodeKind::File:
        if (!row) {
            handle(WatchEvent{full, relative, WatchEventKind::Created});
        } else if (row->type == "file" && differs_from_row(*row, obs.node, compare)) {
            handle(WatchEvent{full, relative, WatchEventKind::Modified});
        }
        return;
    case NodeKind::Missing:
        // An untracked path with its upload still waiting is looked at until the upload settles.
        if ((row && ((row->type == "file" && row->is_downloaded) || row->type == "folder")) ||
            (!row && obs.upload_waiting)) {
            handle(WatchEvent{full, relative, WatchEventKind::Removed});
        }
        return;
    case NodeKind::Folder:
        reconcile_files_below(relative);
        return;
    case NodeKind::Unsupported:
        return;
    }
}

// A folder whose own events were swallowed or put off (moved or made by the sync): the files
// already in it made no event under its new place, and those heard under its old place found
// nothing there. Timeline: the cycle leaves a "keep both" copy in "Contacts/Ann Lee", then
// renames the folder to "Contacts/Ann Lee-Smith" for the contact's new name; the copy's event
// names the old folder, where it is gone. So each file below is looked at as it stands.
void LocalChangeProcessor::reconcile_files_below(const std::string& relative) {
    std::vector<std::string> stack{relative};
    std::vector<std::string> files;
    while (!stack.empty()) {
        const std::string dir_rel = std::move(stack.back());
        stack.pop_back();
        for (auto& [rel, node] : watched_entries(ctx_.drive_root, dir_rel)) {
            if (node.kind == NodeKind::Folder) {
                stack.push_back(std::move(rel));
            } else if (node.kind == NodeKind::File) {
                files.push_back(std::move(rel));
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& rel : files) {
        reconcile_path(rel, RowCompare::Size);
    }
}

// The whole Drive folder against the store, once at every start of watching and after events
// were lost or swallowed wholesale: new files are uploaded, files whose size or time differ from
// their row are edits, tracked items that are gone are deletes. The store is read once; only what
// differs is handled as the event it stands for.
void LocalChangeProcessor::reconcile_tree() {
    if (!check_drive()) {
        return;
    }
    // Without a sync position the store does not know this Drive yet: the first sync builds it
    // (and adopts what is there), so nothing here is new or gone.
    auto position = ctx_.db->get_setting(database::setting_keys::kLastSyncedAt);
    if (!position || !*position) {
        if (!position) {
            logger().error("Failed to read the store for a rescan: {}",
                           position.error().to_string());
        }
        walk_once_built_ = true;
        return;
    }
    walk_once_built_ = false;
    // Read a page at a time, so that commands and the sync get the store in between.
    std::vector<database::SyncStateRecord> tracked;
    for (std::string after;;) {
        auto page = ctx_.db->list_tracked_page(after, kReconcilePage);
        if (!page) {
            // Never read as "nothing tracked": that would upload every file again.
            logger().error("Failed to read the store for a rescan: {}", page.error().to_string());
            return;
        }
        const bool last = page->size() < static_cast<std::size_t>(kReconcilePage);
        if (!page->empty()) {
            after = *page->back().local_path;
        }
        std::move(page->begin(), page->end(), std::back_inserter(tracked));
        if (last) {
            break;
        }
    }
    std::unordered_map<std::string_view, const database::SyncStateRecord*> by_path;
    by_path.reserve(tracked.size());
    for (const auto& row : tracked) {
        if (row.local_path && !row.local_path->empty()) {
            by_path.emplace(*row.local_path, &row);
        }
    }

    std::vector<std::string> stack{""};
    while (!stack.empty()) {
        const std::string dir_rel = std::move(stack.back());
        stack.pop_back();
        std::vector<std::pair<std::string, NodeState>> found;
        for (auto& [rel, node] : watched_entries(ctx_.drive_root, dir_rel)) {
            if (node.kind == NodeKind::Folder) {
                // A tracked file replaced by a folder of its name: the file's delete is queued
                // before what the folder holds goes up.
                if (const auto row = by_path.find(rel);
                    row != by_path.end() && row->second->type == "file") {
                    handle(
                        WatchEvent{join_path(ctx_.drive_root, rel), rel, WatchEventKind::Created});
                }
                stack.push_back(std::move(rel)); // symbolic links are not followed
            } else if (node.kind == NodeKind::File) {
                found.emplace_back(std::move(rel), node);
            }
        }
        for (const auto& [rel, node] : found) {
            const auto row = by_path.find(rel);
            if (row == by_path.end()) {
                handle(WatchEvent{join_path(ctx_.drive_root, rel), rel, WatchEventKind::Created});
            } else if (row->second->type == "file" &&
                       differs_from_row(*row->second, node, RowCompare::LocalTime)) {
                handle(WatchEvent{join_path(ctx_.drive_root, rel), rel, WatchEventKind::Modified});
            }
        }
    }

    // Tracked items that are gone. Those below a top folder that is gone as a whole are a lost
    // local copy, and so is a share of the tracked files too large to be the user's deletes.
    std::vector<const database::SyncStateRecord*> gone;
    std::size_t tracked_files = 0;
    std::size_t gone_files = 0;
    std::set<std::string> tops_gone;
    std::map<std::string, bool> top_looked_at; // one look at each top folder
    // Files first, then folders, as the deletes are handled.
    for (const bool files : {true, false}) {
        for (const auto& row : tracked) {
            if ((row.type == "file") != files || !row.local_path || row.local_path->empty() ||
                !(row.type == "folder" || row.is_downloaded)) {
                continue;
            }
            tracked_files += files ? 1 : 0;
            if (stat_node(join_path(ctx_.drive_root, *row.local_path)).kind != NodeKind::Missing) {
                continue;
            }
            const std::string top = top_of(*row.local_path);
            auto looked = top_looked_at.find(top);
            if (looked == top_looked_at.end()) {
                looked = top_looked_at.emplace(top, top_folder_gone(ctx_.drive_root, top)).first;
            }
            if (looked->second) {
                tops_gone.emplace(top);
                continue;
            }
            gone_files += files ? 1 : 0;
            gone.push_back(&row);
        }
    }
    for (const auto& top : tops_gone) {
        take_back_lost_edits(top);
    }
    if (!tops_gone.empty() && request_rebuild("a top folder is missing")) {
        lost_tops_.insert(tops_gone.begin(), tops_gone.end());
    }
    if (beyond_mass_delete_rule(gone_files, tracked_files)) {
        logger().warn("{} of {} tracked files are missing from {}; not deleting them on the "
                      "service",
                      gone_files, tracked_files, ctx_.drive_root);
        take_back_lost_edits("");
        request_rebuild("most tracked files are missing");
        return;
    }
    for (const auto* row : gone) {
        handle(WatchEvent{join_path(ctx_.drive_root, *row->local_path), *row->local_path,
                          WatchEventKind::Removed});
    }
}

bool LocalChangeProcessor::check_drive() {
    const auto presence = drive_presence(*ctx_.db, ctx_.drive_root);
    const bool back = presence == DrivePresence::Present ||
                      (root_missing_seen_ && presence == DrivePresence::LooksUnmounted);
    if (back) {
        if (drive_lost_) {
            drive_lost_ = false;
            logger().info("The Drive folder {} is there again", ctx_.drive_root);
            if (std::exchange(root_missing_seen_, false)) {
                // Re-created by the user: the folders the sync expects are put in it.
                if (presence == DrivePresence::LooksUnmounted) {
                    if (auto made = ensure_drive_structure(ctx_.drive_root); !made) {
                        logger().error("Failed to ensure drive structure: {}",
                                       made.error().message());
                    }
                }
                take_back_lost_edits("");
                if (request_rebuild("the Drive folder was re-created")) {
                    lost_tops_.insert({"Contacts", "Companies", "General"});
                    if (auto forgot =
                            ctx_.db->delete_setting(database::setting_keys::kDriveRootRemoved);
                        !forgot) {
                        logger().error("Failed to note that {} is back: {}", ctx_.drive_root,
                                       forgot.error().to_string());
                    }
                }
            }
        }
        return true;
    }
    if (presence == DrivePresence::RootMissing && !root_missing_seen_) {
        root_missing_seen_ = true;
        // Kept in the store: a restart before the folder's return is handled takes it for the
        // re-created one too.
        if (auto noted =
                ctx_.db->set_setting(database::setting_keys::kDriveRootRemoved, ctx_.drive_root);
            !noted) {
            logger().error("Failed to note that {} was removed: {}", ctx_.drive_root,
                           noted.error().to_string());
        }
    }
    if (!drive_lost_) {
        drive_lost_ = true;
        logger().warn("Drive folder not found: {}", ctx_.drive_root);
        drop_held_below("");
        pending_categories_.clear();
        // A sync now finds the folder missing and puts the error on the dashboard at once,
        // rather than at the scheduler's next turn.
        if (hooks_.wake) {
            hooks_.wake->notify();
        }
    }
    return false;
}

void LocalChangeProcessor::drop_held_below(const std::string& folder) {
    SyncItems restored;
    for (auto it = pending_removals_.begin(); it != pending_removals_.end();) {
        std::erase_if(it->second, [&](const PendingRemoval& held) {
            const auto& rel = held.item.event.relative_path;
            if (!folder.empty() && !is_same_or_below(rel, folder) &&
                !(held.moved_to && is_same_or_below(*held.moved_to, folder))) {
                return false;
            }
            // The hold marked the row modified: it goes back to what it was.
            restored.push_back(ChangeItem{
                rel,
                {database::EntryChange{
                    std::nullopt,
                    database::EntryMark{held.item.row.id,
                                        database::parse_sync_status(held.item.row.sync_status),
                                        std::nullopt}}}});
            return true;
        });
        it = it->second.empty() ? pending_removals_.erase(it) : std::next(it);
    }
    auto below = [&](const PendingFolder& pending) {
        return folder.empty() || is_same_or_below(pending.relative, folder);
    };
    std::erase_if(pending_categories_, below);
    std::erase_if(pending_untracked_, below);
    if (!restored.empty()) {
        (void)writer_.apply(std::move(restored));
    }
}

void LocalChangeProcessor::top_folder_lost(const std::string& relative) {
    if (!check_drive()) {
        return; // the whole Drive is gone: held until it is back
    }
    logger().warn("Top folder {} is missing from {}; nothing it held is deleted on the service",
                  relative, ctx_.drive_root);
    removal_window_.top_folder_lost(relative, ctx_.clock->steady_now());
    drop_held_below(relative);
    take_back_lost_edits(relative);
    if (request_rebuild("a top folder is missing")) {
        lost_tops_.insert(relative);
    }
}

bool LocalChangeProcessor::lost_tops_pending() {
    if (lost_tops_.empty()) {
        return false;
    }
    // A store that cannot be read leaves them lost: nothing is deleted on a guess.
    if (auto position = ctx_.db->get_setting(database::setting_keys::kLastSyncedAt);
        position && *position) {
        lost_tops_.clear(); // rebuilt: what is missing now was removed since
    }
    return !lost_tops_.empty();
}

bool LocalChangeProcessor::below_lost_top(const std::string& relative) {
    const std::string top = top_of(relative);
    return top != relative && lost_tops_pending() && lost_tops_.contains(top);
}

void LocalChangeProcessor::take_back_lost_edits(const std::string& folder) {
    // A removal still held marks its row modified too: that one is the user's, and its hold
    // decides.
    std::set<std::string> held;
    for (const auto& [key, list] : pending_removals_) {
        for (const auto& pending : list) {
            held.insert(pending.item.row.id);
        }
    }
    take_back_lost_moves(folder, held);
    auto edited = ctx_.db->list_sync_states_by_status("modified");
    if (!edited) {
        logger().error("Failed to read the edits waiting below {}: {}",
                       folder.empty() ? ctx_.drive_root : folder, edited.error().to_string());
        return;
    }
    for (const auto& row : *edited) {
        if (row.type != "file" || !row.local_path || held.contains(row.id) ||
            (!folder.empty() && !is_same_or_below(*row.local_path, folder)) ||
            stat_node(join_path(ctx_.drive_root, *row.local_path)).kind != NodeKind::Missing) {
            continue;
        }
        auto taken = database::take_back_lost_edit(*ctx_.db, row.id);
        if (!taken) {
            logger().error("Failed to take back the service's version of {}: {}", *row.local_path,
                           taken.error().to_string());
        } else if (*taken) {
            logger().warn("The local edit of {} was lost with its folder; the service's version "
                          "comes back",
                          *row.local_path);
        }
    }
}

// A file moved to another folder whose new place was lost before its upload went: the delete
// of its old place is not sent, and the service's version comes back.
void LocalChangeProcessor::take_back_lost_moves(const std::string& folder,
                                                const std::set<std::string>& held) {
    auto queued = ctx_.db->list_pending_changes();
    if (!queued) {
        logger().error("Failed to read the changes waiting below {}: {}",
                       folder.empty() ? ctx_.drive_root : folder, queued.error().to_string());
        return;
    }
    for (const auto& entry : *queued) {
        if (entry.operation != database::ChangeOperation::Delete || !entry.entity_id ||
            !entry.payload_json || held.contains(*entry.entity_id)) {
            continue;
        }
        const auto payload = nlohmann::json::parse(*entry.payload_json, nullptr, false);
        const auto target = payload.is_object() ? payload.find(kMovedToKey) : payload.end();
        if (!payload.is_object() || target == payload.end() || !target->is_string()) {
            continue;
        }
        const auto moved_to = target->get<std::string>();
        if ((!folder.empty() && !is_same_or_below(moved_to, folder)) ||
            stat_node(join_path(ctx_.drive_root, moved_to)).kind != NodeKind::Missing) {
            continue;
        }
        // Uploaded already: the service holds the file at its new place, and the delete stands.
        auto uploaded = ctx_.db->get_sync_state_by_path(moved_to);
        if (!uploaded) {
            logger().error("Failed to read the store for {}: {}", moved_to,
                           uploaded.error().to_string());
            continue;
        }
        if (*uploaded) {
            continue;
        }
        auto taken = database::take_back_lost_move(*ctx_.db, entry.id, *entry.entity_id);
        if (!taken) {
            logger().error("Failed to take back the move of {}: {}", moved_to,
                           taken.error().to_string());
        } else if (*taken) {
            logger().warn("{} was lost with its folder before its move was sent; the service's "
                          "version comes back",
                          moved_to);
        }
    }
}

bool LocalChangeProcessor::request_rebuild(std::string_view why) {
    if (auto cleared = ctx_.db->delete_setting(database::setting_keys::kLastSyncedAt); !cleared) {
        logger().error("Failed to ask for a rebuild of {} from the service: {}", ctx_.drive_root,
                       cleared.error().to_string());
        return false;
    }
    logger().warn("Rebuilding {} from the service at the next sync ({})", ctx_.drive_root, why);
    if (hooks_.wake) {
        hooks_.wake->notify();
    }
    return true;
}

void LocalChangeProcessor::handle_burst(WatchEvent first, WatchChannel& channel) {
    std::vector<WatchEvent> events;
    events.push_back(std::move(first));
    handle_burst(std::move(events), channel);
}

void LocalChangeProcessor::handle_burst(std::vector<WatchEvent> events, WatchChannel& channel) {
    writer_.set_batching(true);
    in_burst_ = true;
    std::size_t handled = 0;
    while (!events.empty()) {
        batch_reads_ = true;
        for (auto& event : events) {
            handle(std::move(event));
        }
        batch_reads_ = false;
        release_store(); // other threads get the store between batches
        handled += events.size();
        events.clear();
        if (handled >= kBurstLimit) {
            break;
        }
        (void)channel.try_recv_many(events, kWatchChannelCapacity);
    }
    if (writer_.flush_uploads().queued > 0) {
        queued_in_burst_ = true;
    }
    writer_.set_batching(false);
    cache_.clear(); // the store moves on between bursts
    in_burst_ = false;
    if (std::exchange(queued_in_burst_, false)) {
        after_queued();
    }
}

void process_local_changes(LocalChangeProcessor& processor, WatchChannel& channel,
                           std::stop_token stop) {
    std::vector<WatchEvent> events;
    while (true) {
        events.clear();
        if (channel.recv_many(events, kWatchChannelCapacity, processor.idle_wait(), stop) > 0) {
            processor.handle_burst(std::move(events), channel);
            events = {};
            continue;
        }
        if (stop.stop_requested()) {
            while (auto event = channel.try_recv()) {
                processor.handle(std::move(*event));
            }
            break;
        }
        if (channel.closed() && channel.size() == 0) {
            break;
        }
        processor.on_idle();
    }
    processor.finish();
}

LocalChangeTask::LocalChangeTask(LocalChangeContext ctx, LocalChangeHooks hooks,
                                 std::shared_ptr<WatchChannel> channel)
    : channel_(std::move(channel)),
      processor_(std::make_unique<LocalChangeProcessor>(std::move(ctx), std::move(hooks))) {
    thread_ = std::jthread(
        [this](std::stop_token stop) { process_local_changes(*processor_, *channel_, stop); });
}

void LocalChangeTask::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

LocalChangeTask::~LocalChangeTask() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

} // namespace vantel::sync
